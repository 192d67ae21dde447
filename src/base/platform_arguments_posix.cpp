#include "platform_arguments.h"

namespace tev {

bool RunsUnderWine() { return false; }

} // namespace tev
