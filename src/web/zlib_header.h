#pragma once

// zlib: Debian's on Linux; on Windows Qt's own copy (its names prefixed), inside the static Qt Core.
#ifdef _WIN32
#include <QtZlib/zlib.h>
#else
#include <zlib.h>
#endif
