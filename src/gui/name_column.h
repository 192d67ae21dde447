#pragma once

class QTableWidget;

namespace tev {

// The name column of a two-column parameter list made wide enough for its longest name in the
// font of this system (never narrower than `minWidth`); the window grows by what the column
// gained, so the value column keeps its width.
void FitNameColumn(QTableWidget* grid, int minWidth);

} // namespace tev
