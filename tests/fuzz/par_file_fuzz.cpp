// ".par" files as the sensor-parameter dialog loads them: the values reach the grid, the grid's texts
// become a parameter block, and values saved again read back as they were.
#include "engine/sensor_params.h"
#include "base/ini_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QStringList labels = tev::SensorParamLabels(data[0] % 5);
    const QString name = QStringLiteral("RFS_010_002_003_004_20261215.par");
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // Under the operator's own name the file's only probe section is taken; what is loaded then must
    // be what the serial-number name loads from that section.
    const tev::ParFileLoad renamed = tev::ParseParText(text, QStringLiteral("sušara.par"), labels);
    if (renamed.loaded() && (renamed.values.size() != labels.size() || !renamed.sections.contains(renamed.section)))
        __builtin_trap();
    if (renamed.loaded() &&
        tev::ParseParText(text, QStringLiteral("RFS_") + renamed.section + QStringLiteral("_20261215.par"), labels)
                .values != renamed.values)
        __builtin_trap();
    const tev::ParFileLoad load = tev::ParseParText(text, name, labels);
    if (!load.loaded())
        return 0;
    const QStringList values = load.values;
    if (values.size() != labels.size())
        __builtin_trap();

    tev::TParamBlock block{};
    block[20] = 0x5A5A;
    int badRow = 0;
    if (tev::RowsToBlock(values, block, &badRow)) {
        if (block[20] != 0x5A5A)
            __builtin_trap();
        tev::TParamBlock again = block;
        if (!tev::RowsToBlock(tev::BlockToRows(block), again) || again != block)
            __builtin_trap();
    } else if (badRow < 1 || badRow > tev::kParamWords) {
        __builtin_trap();
    }

    tev::IniFile saved(QString{});
    for (int r = 0; r < labels.size(); ++r)
        saved.writeString(name.mid(4, 15), labels[r], values[r]);
    const QStringList back = tev::ParseParText(saved.serialize(), name, labels).values;
    for (int r = 0; r < labels.size(); ++r) {
        QString expected = values[r];
        expected.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (back[r] != expected)
            __builtin_trap();
    }
    return 0;
}
