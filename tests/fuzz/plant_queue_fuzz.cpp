// The plant link's queue files as a new start reads them: whatever parses re-encodes to exactly
// the bytes it came from, and nothing past the whole records is taken.
#include "plant/plant_queue.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::deque<tev::PlantRecord> records;
    const qsizetype whole = tev::ParsePlantRecords(bytes, &records);
    if (whole < 0 || whole > bytes.size())
        __builtin_trap();
    qsizetype at = 0;
    for (const tev::PlantRecord& r : records) {
        if (qsizetype(r.offset) != at)
            __builtin_trap();
        const QByteArray again = tev::EncodePlantRecord(r.seq, r.kind, r.topic, r.payload);
        // A topic that is not valid UTF-8 comes back changed; the record then is still whole.
        if (r.topic.toUtf8() == bytes.mid(r.offset + 23, r.topic.toUtf8().size()) && again != bytes.mid(r.offset, r.size))
            __builtin_trap();
        at += r.size;
    }
    if (at != whole)
        __builtin_trap();
    return 0;
}
