#include "name_column.h"

#include <QFontMetrics>
#include <QTableWidget>

#include <algorithm>

namespace tev {

void FitNameColumn(QTableWidget* grid, int minWidth) {
    const QFontMetrics fm(grid->font());
    // Room for the cell's own margins and the grid line on both sides.
    const int padding = 2 * fm.averageCharWidth();
    int width = minWidth;
    for (int r = 0; r < grid->rowCount(); ++r)
        if (const QTableWidgetItem* item = grid->item(r, 0))
            width = std::max(width, fm.horizontalAdvance(item->text()) + padding);
    const int gained = width - grid->columnWidth(0);
    grid->setColumnWidth(0, width);
    if (QWidget* w = grid->window(); w && gained > 0)
        w->resize(w->width() + gained, w->height());
}

} // namespace tev
