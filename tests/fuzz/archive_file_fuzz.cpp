// Year archive files as the viewer reads them.
#include "services/archive_files.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QChar d = data[0] % 3 == 0 ? QLatin1Char(',') : data[0] % 3 == 1 ? QLatin1Char('\t') : QLatin1Char(' ');
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const tev::ArchiveLoad load = tev::ParseYear(text, d);
    if (load.records.size() > size_t(tev::kArchiveCapacity))
        __builtin_trap();
    // A skipped line is a line of the file: never more than there are, never a reason to give up.
    if (!load.ok || load.skipped < 0 || load.skipped > text.count('\n') + 1)
        __builtin_trap();
    for (const tev::TMereno& m : load.records)
        if (m.Value.size() != 18)
            __builtin_trap();
    return 0;
}
