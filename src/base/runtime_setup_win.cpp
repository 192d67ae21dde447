#include "base/runtime_setup.h"

#include <QByteArray>
#include <QtGlobal>

namespace tev {

// A thread that has matched a regular expression keeps Qt's JIT stack for it in a thread_local
// object. With mingw-w64's runtime that object's storage is freed before its destructor runs when
// the thread ends: the destructor reads freed memory and faults inside the thread's exit, while it
// holds winpthreads' lock of the thread keys. The thread is gone, the lock is never released, and
// the process never ends: the C++ runtime's own clean-up at exit waits for that lock for ever (seen
// after the web server's thread ended, the program and its tests alike). Without the JIT no such
// object is made; the program's patterns are small and few, interpreted matching costs nothing
// that shows.
void PrepareRuntime() { qputenv("QT_ENABLE_REGEXP_JIT", QByteArrayLiteral("0")); }

} // namespace tev
