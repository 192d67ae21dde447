// Answer lines of the TCP gateway.
#include "link/gateway_protocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    const tev::GatewayAnswer a = tev::ParseGatewayAnswer(line);
    // A failed answer must not carry a frame as well.
    if (a.status != 0 && !a.frame.isEmpty())
        __builtin_trap();
    for (const char* key : {"USER=", "BAUD=", "PARITY=", "DATAB=", "STOPB=", "RET=", "TOUT=", "TOUTT="})
        (void)tev::KeyValue(line, key);
    qsizetype pos = 0;
    QByteArray v;
    // FieldValue moves pos forward, so each call resumes after the last field; the bound catches a
    // position that runs off the line.
    while (tev::FieldValue(line, "ANSWER=", "END", pos, v))
        if (pos > line.size() + 4)
            __builtin_trap();
    return 0;
}
