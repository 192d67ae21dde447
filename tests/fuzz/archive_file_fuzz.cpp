// Year archive files as the viewer reads them. The viewer's compact store must give back, record for
// record, the times and texts that the reader which made every text at once gave, and the chart the
// numbers of those texts.
#include "services/archive_files.h"

#include "../support/archive_reference.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QChar d = data[0] % 3 == 0 ? QLatin1Char(',') : data[0] % 3 == 1 ? QLatin1Char('\t') : QLatin1Char(' ');
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const tev::ArchiveYear year = tev::ReadYear(text, d);
    if (year.size() > size_t(tev::kArchiveCapacity))
        __builtin_trap();
    // A skipped line is a line of the file: never more than there are, never a reason to give up.
    if (!year.ok || year.skipped < 0 || year.skipped > text.count('\n') + 1)
        __builtin_trap();
    const tev::ArchiveLoad was = tev::reference::ParseYear(text, d);
    if (was.ok != year.ok || was.skipped != year.skipped || was.truncated != year.truncated ||
        was.records.size() != year.size())
        __builtin_trap();
    std::array<bool, tev::kMeasuredSeries> held{};
    for (size_t i = 0; i < year.size(); ++i) {
        const tev::TMereno& m = was.records[i];
        if (year.time(i) != m.Vreme || year.texts(i) != m.Value)
            __builtin_trap();
        for (int j = 0; j < tev::kMeasuredSeries; ++j) {
            const double want = tev::ArchiveValue(m.Value[j]), got = year.value(i, j);
            if (std::isnan(want) != std::isnan(got) ||
                (!std::isnan(want) && (want != got || std::signbit(want) != std::signbit(got))))
                __builtin_trap();
            held[size_t(j)] = held[size_t(j)] || !m.Value[j].isEmpty();
        }
    }
    for (int j = 0; j < tev::kMeasuredSeries; ++j)
        if (year.held(j) != held[size_t(j)])
            __builtin_trap();
    return 0;
}
