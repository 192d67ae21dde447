#include "plant_queue.h"

#include "plant/steady_time.h"

#include "base/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <array>

#include "base/posix_io.h"

namespace tev {

namespace {

constexpr uint32_t kMagic = 0x31515454;  // "TTQ1" little-endian
constexpr qsizetype kFrameBytes = 12;    // magic, body length, checksum
constexpr qsizetype kBodyFixedBytes = 11;  // seq, kind, topic length
// The head is written at most this often while messages are taken; a kill in between sends at most
// that much again.
constexpr qint64 kHeadWriteMs = 1000;
// The tail segment is forced to disk at most this often (a kill loses nothing written; this is for
// a power cut).
constexpr qint64 kSyncMs = 1000;
const QString kHeadFile = QStringLiteral("head");
const QString kSegmentSuffix = QStringLiteral(".q");

uint32_t Crc32(const char* data, qsizetype size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        c = table[(c ^ uint8_t(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QString SegmentName(uint64_t first) {
    return QStringLiteral("%1").arg(qulonglong(first), 16, 16, QLatin1Char('0')) + kSegmentSuffix;
}

} // namespace

QByteArray EncodePlantRecord(uint64_t seq, PlantQueue::Kind kind, const QString& topic, const QByteArray& payload) {
    const QByteArray t = topic.toUtf8();
    QByteArray body(kBodyFixedBytes, Qt::Uninitialized);
    qToLittleEndian<quint64>(seq, body.data());
    body[8] = char(kind);
    qToLittleEndian<quint16>(quint16(t.size()), body.data() + 9);
    body += t;
    body += payload;
    QByteArray out(kFrameBytes, Qt::Uninitialized);
    qToLittleEndian<quint32>(kMagic, out.data());
    qToLittleEndian<quint32>(quint32(body.size()), out.data() + 4);
    qToLittleEndian<quint32>(Crc32(body.constData(), body.size()), out.data() + 8);
    return out + body;
}

qsizetype ParsePlantRecords(const QByteArray& bytes, std::deque<PlantRecord>* out) {
    qsizetype at = 0;
    uint64_t lastSeq = 0;
    while (bytes.size() - at >= kFrameBytes) {
        const char* p = bytes.constData() + at;
        if (qFromLittleEndian<quint32>(p) != kMagic)
            break;
        const quint32 len = qFromLittleEndian<quint32>(p + 4);
        if (len < kBodyFixedBytes || len > PlantQueue::kMaxRecordBytes || bytes.size() - at - kFrameBytes < qsizetype(len))
            break;
        const char* body = p + kFrameBytes;
        if (qFromLittleEndian<quint32>(p + 8) != Crc32(body, len))
            break;
        const uint64_t seq = qFromLittleEndian<quint64>(body);
        const uint8_t kind = uint8_t(body[8]);
        const quint16 topicLen = qFromLittleEndian<quint16>(body + 9);
        // Sequence numbers only grow within a file; anything else is not one of ours.
        if ((kind != uint8_t(PlantQueue::Kind::Reading) && kind != uint8_t(PlantQueue::Kind::Alarm)) ||
            kBodyFixedBytes + topicLen > qsizetype(len) || seq == 0 || seq <= lastSeq)
            break;
        lastSeq = seq;
        if (out)
            out->push_back({seq, PlantQueue::Kind(kind), QString::fromUtf8(body + kBodyFixedBytes, topicLen),
                            QByteArray(body + kBodyFixedBytes + topicLen, qsizetype(len) - kBodyFixedBytes - topicLen),
                            uint32_t(at), uint32_t(kFrameBytes + len)});
        at += kFrameBytes + len;
    }
    return at;
}

PlantQueue::PlantQueue(QString folder, size_t readingCapacity, size_t segmentRecords)
    : folder_(std::move(folder)), capacity_(std::max<size_t>(readingCapacity, 4)),
      // Dropping works a segment at a time, so several segments must fit within the bound.
      segmentRecords_(std::clamp<size_t>(segmentRecords, 1, capacity_ / 4)) {}

PlantQueue::~PlantQueue() { close(); }

bool PlantQueue::open(QString* error) {
    close();
    QDir dir(folder_);
    if (!dir.exists() && !QDir().mkpath(folder_)) {
        if (error)
            *error = QStringLiteral("ne može da se napravi folder ") + folder_;
        return false;
    }
    QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    head_ = 1;
    {
        QFile h(dir.filePath(kHeadFile));
        if (h.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const qulonglong v = h.read(32).trimmed().toULongLong(&ok);
            if (ok && v > 0)
                head_ = v;
        }
    }
    headWritten_ = head_;
    nextSeq_ = head_;
    const QStringList names = dir.entryList({QStringLiteral("*") + kSegmentSuffix}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        bool ok = false;
        const uint64_t first = name.chopped(kSegmentSuffix.size()).toULongLong(&ok, 16);
        if (!ok)
            continue;
        Segment s{first, dir.filePath(name), 0};
        if (!loadSegment(s, error))
            return false;
        const bool waiting = !index_.empty() && index_.back().segment == s.first;
        if (!waiting) {
            QFile::remove(s.path);
            continue;
        }
        segments_.push_back(s);
    }
    open_ = true;
    while (readings_ > capacity_ && dropOldestReadings()) {
    }
    return true;
}

bool PlantQueue::loadSegment(Segment& s, QString* error) {
    QFile f(s.path);
    if (!f.open(QIODevice::ReadWrite)) {
        if (error)
            *error = f.fileName() + QStringLiteral(": ") + f.errorString();
        return false;
    }
    const QByteArray bytes = f.readAll();
    std::deque<PlantRecord> records;
    const qsizetype whole = ParsePlantRecords(bytes, &records);
    if (whole < bytes.size())
        f.resize(whole);  // the torn tail of a write a kill cut short
    s.records = records.size();
    for (const PlantRecord& r : records) {
        nextSeq_ = std::max(nextSeq_, r.seq + 1);
        if (r.seq < head_ || (!index_.empty() && r.seq <= index_.back().seq))
            continue;
        index_.push_back({r.seq, r.offset, r.size, s.first, r.kind});
        if (r.kind == Kind::Reading)
            ++readings_;
    }
    return true;
}

bool PlantQueue::startSegment(QString* error) {
    tail_.reset();
    Segment s{nextSeq_, QDir(folder_).filePath(SegmentName(nextSeq_)), 0};
    auto f = std::make_unique<QFile>(s.path);
    if (!f->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error)
            *error = f->fileName() + QStringLiteral(": ") + f->errorString();
        return false;
    }
    f->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    segments_.push_back(s);
    tail_ = std::move(f);
    return true;
}

bool PlantQueue::push(Kind kind, const QString& topic, const QByteArray& payload, QString* error) {
    if (!open_) {
        if (error)
            *error = QStringLiteral("red nije otvoren");
        return false;
    }
    if ((!tail_ || segments_.empty() || segments_.back().records >= segmentRecords_) && !startSegment(error))
        return false;
    const uint64_t seq = nextSeq_;
    const QByteArray record = EncodePlantRecord(seq, kind, topic, payload);
    if (record.size() > qsizetype(kMaxRecordBytes)) {
        if (error)
            *error = QStringLiteral("poruka je prevelika");
        return false;
    }
    const qint64 offset = tail_->size();
    if (tail_->write(record) != record.size()) {
        if (error)
            *error = tail_->fileName() + QStringLiteral(": ") + tail_->errorString();
        tail_->resize(offset);  // no torn record in front of the next one
        return false;
    }
    ++nextSeq_;
    Segment& s = segments_.back();
    ++s.records;
    index_.push_back({seq, uint32_t(offset), uint32_t(record.size()), s.first, kind});
    if (kind == Kind::Reading)
        ++readings_;
    if (SteadyMs() - syncedAtMs_ >= kSyncMs) {
        ::fdatasync(tail_->handle());
        syncedAtMs_ = SteadyMs();
    }
    while (readings_ > capacity_ && dropOldestReadings()) {
    }
    return true;
}

PlantQueue::Segment* PlantQueue::segmentOf(uint64_t first) {
    for (Segment& s : segments_)
        if (s.first == first)
            return &s;
    return nullptr;
}

std::optional<PlantQueue::Message> PlantQueue::at(size_t i) {
    if (i >= index_.size())
        return std::nullopt;
    const Entry& e = index_[i];
    if (!reader_ || readerSegment_ != e.segment) {
        const Segment* s = segmentOf(e.segment);
        if (!s)
            return std::nullopt;
        reader_ = std::make_unique<QFile>(s->path);
        if (!reader_->open(QIODevice::ReadOnly)) {
            reader_.reset();
            return std::nullopt;
        }
        readerSegment_ = e.segment;
    }
    if (!reader_->seek(e.offset))
        return std::nullopt;
    std::deque<PlantRecord> one;
    if (ParsePlantRecords(reader_->read(e.size), &one) != qsizetype(e.size) || one.size() != 1 || one.front().seq != e.seq)
        return std::nullopt;
    return Message{e.seq, e.kind, one.front().topic, one.front().payload};
}

size_t PlantQueue::indexFrom(uint64_t seq) const {
    return size_t(std::lower_bound(index_.begin(), index_.end(), seq, [](const Entry& e, uint64_t s) { return e.seq < s; }) -
                  index_.begin());
}

void PlantQueue::taken(uint64_t seq) {
    while (!index_.empty() && index_.front().seq <= seq) {
        if (index_.front().kind == Kind::Reading)
            --readings_;
        index_.pop_front();
    }
    head_ = std::max(head_, seq + 1);
    removeTakenSegments();
    if (SteadyMs() - headWrittenAtMs_ >= kHeadWriteMs)
        writeHead();
}

void PlantQueue::removeTakenSegments() {
    while (!segments_.empty()) {
        const Segment& s = segments_.front();
        const bool isTail = tail_ && segments_.size() == 1;
        const bool waiting = !index_.empty() && index_.front().segment == s.first;
        if (waiting || (isTail && s.records < segmentRecords_))
            break;
        // The head goes first, so a kill in between never finds waiting messages in a lost file.
        writeHead();
        if (isTail)
            tail_.reset();
        if (readerSegment_ == s.first)
            reader_.reset();
        QFile::remove(s.path);
        segments_.pop_front();
    }
}

bool PlantQueue::dropOldestReadings() {
    // The segment of the oldest waiting reading: older segments hold only alarms by now.
    const auto firstReading = std::find_if(index_.begin(), index_.end(), [](const Entry& e) { return e.kind == Kind::Reading; });
    if (firstReading == index_.end())
        return false;
    const uint64_t target = firstReading->segment;
    const auto seg = std::find_if(segments_.begin(), segments_.end(), [target](const Segment& s) { return s.first == target; });
    // The segment being written is never rewritten; the bound leaves room for several others.
    if (seg == segments_.end() || (tail_ && seg + 1 == segments_.end()))
        return false;
    const auto begin = std::find_if(index_.begin(), index_.end(), [target](const Entry& e) { return e.segment == target; });
    const auto end = std::find_if(begin, index_.end(), [target](const Entry& e) { return e.segment != target; });
    std::vector<Entry> kept;
    QByteArray bytes;
    size_t dropped = 0;
    {
        QFile f(seg->path);
        const bool readable = f.open(QIODevice::ReadOnly);
        for (auto it = begin; it != end; ++it) {
            Entry e = *it;
            if (e.kind == Kind::Reading) {
                ++dropped;
                continue;
            }
            std::deque<PlantRecord> one;
            if (!readable || !f.seek(e.offset) || ParsePlantRecords(f.read(e.size), &one) != qsizetype(e.size))
                continue;
            e.offset = uint32_t(bytes.size());
            bytes += f.isOpen() ? EncodePlantRecord(e.seq, e.kind, one.front().topic, one.front().payload) : QByteArray();
            e.size = uint32_t(bytes.size()) - e.offset;
            kept.push_back(e);
        }
    }
    if (readerSegment_ == target)
        reader_.reset();
    if (kept.empty() ? !QFile::remove(seg->path) && QFileInfo::exists(seg->path)
                     : !writeFileAtomically(seg->path, bytes))
        return false;  // left as it was; the bound is kept again at the next message
    const auto at = index_.erase(begin, end);
    index_.insert(at, kept.begin(), kept.end());
    readings_ -= dropped;
    dropped_ += dropped;
    if (kept.empty())
        segments_.erase(seg);
    else
        seg->records = kept.size();
    return true;
}

void PlantQueue::writeHead() {
    headWrittenAtMs_ = SteadyMs();
    if (head_ == headWritten_ || !open_)
        return;
    if (writeFileAtomically(QDir(folder_).filePath(kHeadFile), QByteArray::number(qulonglong(head_)) + '\n'))
        headWritten_ = head_;
}

void PlantQueue::sync() {
    if (tail_)
        ::fdatasync(tail_->handle());
    writeHead();
}

void PlantQueue::close() {
    if (!open_)
        return;
    sync();
    tail_.reset();
    reader_.reset();
    segments_.clear();
    index_.clear();
    readings_ = 0;
    open_ = false;
}

uint64_t PlantQueue::takeDropped() { return std::exchange(dropped_, 0); }

qint64 PlantQueue::diskBytes() const {
    qint64 total = 0;
    for (const Segment& s : segments_)
        total += QFileInfo(s.path).size();
    return total;
}

size_t PlantQueue::memoryBytes() const {
    return index_.size() * sizeof(Entry) + segments_.size() * (sizeof(Segment) + size_t(folder_.size()) * 2 + 64);
}

} // namespace tev
