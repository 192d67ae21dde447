#include "base/runtime_setup.h"

namespace tev {

// Nothing here needs it.
void PrepareRuntime() {}

} // namespace tev
