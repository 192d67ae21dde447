// The MQTT queue's folder as a start finds it: segments whole, torn or foreign, a head of any
// text, and links, FIFOs and folders where a file of the queue belongs. The start never waits,
// never touches the file a link names, gives the waiting messages readable and in order, and
// takes new ones after it; a second start finds the same messages and the new one.
#include "plant/plant_queue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Thing { Segment, Head, Link, Fifo, Folder, OddName, kMaxValue = OddName };

QString SegmentName(uint64_t first) {
    return QStringLiteral("%1.q").arg(qulonglong(first), 16, 16, QLatin1Char('0'));
}

// A regular file in place of whatever was there (a FIFO there would hold this open).
void Write(const QString& path, const QByteArray& bytes) {
    QFile::remove(path);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/queue");
    const QString victim = root.path() + QStringLiteral("/victim.txt");
    QDir(folder).removeRecursively();
    QFile::remove(folder);
    QDir().mkpath(folder);
    const QByteArray victimBytes("not the queue's");
    Write(victim, victimBytes);
    ::chmod(QFile::encodeName(victim).constData(), 0644);
    // Where a linked queue folder points: it must keep its mode.
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);

    FuzzedDataProvider in(data, size);
    // Numbers near the end of the range, which no queue reaches in a lifetime, only have to do no
    // harm: the queue need not go on numbering past them.
    constexpr uint64_t kFar = uint64_t(1) << 60;
    bool farNumbers = false;
    const int things = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < things; ++i) {
        const Thing what = in.ConsumeEnum<Thing>();
        const bool atHead = in.ConsumeBool();
        // Now and then a number at the end of the range, which no queue reaches.
        const uint64_t first = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(1, 64) : in.ConsumeIntegral<uint64_t>();
        farNumbers = farNumbers || first > kFar;
        const QString name = atHead ? QStringLiteral("head") : SegmentName(first);
        const QString path = folder + QLatin1Char('/') + name;
        switch (what) {
        case Thing::Segment: {
            QByteArray bytes;
            const int records = in.ConsumeIntegralInRange(0, 8);
            for (int r = 0; r < records; ++r) {
                const auto kind = in.ConsumeBool() ? tev::PlantQueue::Kind::Alarm : tev::PlantQueue::Kind::Reading;
                bytes += tev::EncodePlantRecord(first + uint64_t(r) == 0 ? 1 : first + uint64_t(r), kind, QStringLiteral("t"), QByteArray::number(r));
            }
            const std::string tail = in.ConsumeRandomLengthString(64);
            bytes += QByteArray(tail.data(), qsizetype(tail.size()));
            Write(folder + QLatin1Char('/') + SegmentName(first), bytes);
            break;
        }
        case Thing::Head: {
            const std::string text = in.ConsumeRandomLengthString(40);
            Write(folder + QStringLiteral("/head"), QByteArray(text.data(), qsizetype(text.size())));
            break;
        }
        case Thing::Link:
            QFile::remove(path);
            QFile::link(victim, path);
            break;
        case Thing::Fifo:
            QFile::remove(path);
            ::mkfifo(QFile::encodeName(path).constData(), 0600);
            break;
        case Thing::Folder:
            QFile::remove(path);
            QDir().mkpath(path);
            break;
        case Thing::OddName:
            Write(folder + QStringLiteral("/") + QString::number(first) + QStringLiteral(".q"), "x");
            break;
        }
    }
    if (in.ConsumeBool() && in.ConsumeBool() && in.ConsumeBool()) {
        // The folder itself a link to somewhere else.
        QDir(folder).removeRecursively();
        QFile::link(root.path(), folder);
    }

    size_t waiting = 0;
    {
        tev::PlantQueue q(folder, 1000000, 4);
        if (!q.open()) {
            if (!QFileInfo(folder).isSymLink())
                __builtin_trap();  // a real folder is always usable
        } else {
            uint64_t last = 0;
            for (size_t i = 0; i < q.size(); ++i) {
                const auto m = q.at(i);
                if (!m || m->seq <= last)
                    __builtin_trap();
                last = m->seq;
            }
            QString error;
            if (!q.push(tev::PlantQueue::Kind::Alarm, QStringLiteral("t"), "new", &error) || q.at(q.size() - 1)->payload != "new") {
                std::fprintf(stderr, "push: %s\n", qPrintable(error));
                for (const QString& n : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                    std::fprintf(stderr, "  %s %s\n", qPrintable(n), qPrintable(QFileInfo(folder + "/" + n).isSymLink() ? "link" : ""));
                __builtin_trap();
            }
            waiting = q.size();
            if (std::getenv("FUZZ_SAY")) {
                for (const QString& line : q.takeNotes())
                    std::fprintf(stderr, "first: %s\n", qPrintable(line));
                for (size_t i = 0; i < q.size(); ++i)
                    std::fprintf(stderr, "  seq %llu\n", static_cast<unsigned long long>(q.seqAt(i)));
                for (const QFileInfo& e : QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                    std::fprintf(stderr, "  %s %lld %s\n", qPrintable(e.fileName()), e.size(), e.isSymLink() ? "link" : "");
            }
        }
    }
    if (waiting > 0 && !farNumbers) {
        tev::PlantQueue again(folder, 1000000, 4);
        if (!again.open() || again.size() != waiting || again.at(again.size() - 1)->payload != "new") {
            std::fprintf(stderr, "second start: %zu waiting of %zu\n", again.size(), waiting);
            for (const QString& line : again.takeNotes())
                std::fprintf(stderr, "  %s\n", qPrintable(line));
            __builtin_trap();
        }
    }
    struct stat st {};
    if (QFile(victim).size() != victimBytes.size() || ::stat(QFile::encodeName(victim).constData(), &st) != 0 ||
        (st.st_mode & 0777) != 0644)
        __builtin_trap();
    QFile f(victim);
    if (!f.open(QIODevice::ReadOnly) || f.readAll() != victimBytes)
        __builtin_trap();
    struct stat rootStat {};
    if (::stat(QFile::encodeName(root.path()).constData(), &rootStat) != 0 || (rootStat.st_mode & 0777) != 0755)
        __builtin_trap();  // a linked folder's target was made private
    return 0;
}
