#include "plant_queue.h"

#include "plant/queue_files.h"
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
// The head file holds a decimal number and a line end.
constexpr qsizetype kHeadBytes = 32;
// Sequence numbers far from the end of their type, so none ever wraps.
constexpr uint64_t kMaxSeq = uint64_t(1) << 62;
// "0000000000000001.q"
constexpr qsizetype kSegmentNameChars = 18;
const QString kHeadFile = QStringLiteral("head");
const QString kSegmentSuffix = QStringLiteral(".q");

// The common reflected CRC-32, one table lookup per byte, with the start value and the result both
// inverted. The text "123456789" gives 0xCBF43926. Stored segments depend on it: with another
// polynomial or start value, open() would take every existing record for a torn tail and cut it
// off.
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

// Sixteen hex digits with leading zeros, so sorting by name is sorting by number, which open()
// relies on. A segment starting at 1025 is named 0000000000000401.q.
QString SegmentName(uint64_t first) {
    return QStringLiteral("%1").arg(qulonglong(first), 16, 16, QLatin1Char('0')) + kSegmentSuffix;
}

} // namespace

// The payload length is not stored; the parser gets it as the body length less 11 and the topic
// length. A 5-byte topic with a 20-byte payload makes a body of 36 bytes and a record of 48. The
// checksum covers the body only, while the magic and the length are checked on their own.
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

// With a null `out` it only measures. The result is the offset just past the last good record, so
// a file of two 48-byte records and 10 stray bytes gives 96, which loadSegment() uses as the new
// file size.
qsizetype ParsePlantRecords(const QByteArray& bytes, std::deque<PlantRecord>* out) {
    qsizetype at = 0;
    uint64_t lastSeq = 0;
    while (bytes.size() - at >= kFrameBytes) {
        const char* p = bytes.constData() + at;
        if (qFromLittleEndian<quint32>(p) != kMagic)
            break;
        const quint32 len = qFromLittleEndian<quint32>(p + 4);
        // The length is held against the bytes really there before the checksum reads them, so a
        // damaged length cannot lead past the end of the buffer.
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

// At least 4 readings, so that a quarter of the capacity is never 0 and the clamp has a valid
// range. The default 43200 allows segments of up to 10800 records, so 1024 stands; a capacity of 4
// gives one record per segment. capacity_ must stay declared before segmentRecords_, which is
// computed from it.
PlantQueue::PlantQueue(QString folder, size_t readingCapacity, size_t segmentRecords)
    : folder_(std::move(folder)), capacity_(std::max<size_t>(readingCapacity, 4)),
      // Dropping works a segment at a time, so several segments must fit within the bound.
      segmentRecords_(std::clamp<size_t>(segmentRecords, 1, capacity_ / 4)) {}

PlantQueue::~PlantQueue() { close(); }

void PlantQueue::readHead() {
    head_ = 1;
    const QString path = QDir(folder_).filePath(kHeadFile);
    if (!QFileInfo::exists(path) && queue_files::OddKind(path).isEmpty())
        return;
    QString why;
    const int fd = queue_files::OpenRegular(path, O_RDONLY, &why);
    if (fd < 0) {
        note(QStringLiteral("%1: %2, ne čita se; šalju se sve poruke iz reda").arg(path, why));
        return;
    }
    QByteArray text(kHeadBytes, Qt::Uninitialized);
    const auto n = ::read(fd, text.data(), unsigned(text.size()));
    ::close(fd);
    text.resize(std::max<qsizetype>(n, 0));
    bool ok = false;
    const qulonglong v = text.trimmed().toULongLong(&ok);
    if (ok && v > 0 && v < kMaxSeq)
        head_ = v;
    else
        note(QStringLiteral("%1: \"%2\" nije redni broj poruke; šalju se sve poruke iz reda")
                 .arg(path, QString::fromLatin1(text.trimmed().left(kHeadBytes).toPercentEncoding(" "))));
}

bool PlantQueue::open(QString* error) {
    close();
    notes_.clear();
    QString why;
    if (!queue_files::PrivateFolder(folder_, &why)) {
        if (error)
            *error = QStringLiteral("%1: %2, ne koristi se").arg(folder_, why);
        return false;
    }
    readHead();
    // The head as the file holds it; a head the file does not hold (no number, not a file) is
    // written anew once the folder is read.
    headWritten_ = notes_.isEmpty() ? head_ : 0;
    const QDir dir(folder_);
    std::vector<Found> found;
    uint64_t named = 0;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!name.endsWith(kSegmentSuffix))
            continue;
        bool ok = false;
        const uint64_t first = name.chopped(kSegmentSuffix.size()).toULongLong(&ok, 16);
        if (!ok || name.size() != kSegmentNameChars)
            continue;  // not a name this queue gives
        Found f{{first, dir.filePath(name), 0}, {}};
        // New segments are named past it, whatever it is: a name taken by a link or a FIFO
        // would refuse every message.
        if (first < kMaxSeq)
            named = std::max(named, first);
        if (const QString odd = queue_files::OddKind(f.segment.path); !odd.isEmpty()) {
            note(QStringLiteral("%1: %2, preskočen").arg(f.segment.path, odd));
            continue;
        }
        if (loadSegment(f))
            found.push_back(std::move(f));
    }
    uint64_t last = 0;
    for (const Found& f : found)
        if (!f.entries.empty())
            last = std::max(last, f.entries.back().seq);
    // A head past every message would drop them all unsent; one that is not ours sends them again.
    if (last > 0 && head_ > last + 1) {
        note(QStringLiteral("%1: %2 je iza poslednje poruke u redu (%3); šalju se sve poruke iz reda")
                 .arg(dir.filePath(kHeadFile))
                 .arg(qulonglong(head_))
                 .arg(qulonglong(last)));
        head_ = 1;
        headWritten_ = 0;  // the file says otherwise: written again below
    }
    nextSeq_ = std::max({head_, last + 1, named + 1});
    for (Found& f : found) {
        for (const Entry& e : f.entries) {
            if (e.seq < head_ || (!index_.empty() && e.seq <= index_.back().seq))
                continue;
            index_.push_back(e);
            if (e.kind == Kind::Reading)
                ++readings_;
        }
        const bool waiting = !index_.empty() && index_.back().segment == f.segment.first;
        if (waiting)
            segments_.push_back(f.segment);
        else
            QFile::remove(f.segment.path);  // all of it taken, or empty
    }
    open_ = true;
    // A head that was put right goes to the disk now: the next start must not drop what this one
    // keeps.
    if (headWritten_ != head_ && QFileInfo::exists(dir.filePath(kHeadFile)))
        writeHead();
    while (readings_ > capacity_ && dropOldestReadings()) {
    }
    return true;
}

bool PlantQueue::loadSegment(Found& f) {
    QString why;
    const int fd = queue_files::OpenRegular(f.segment.path, O_RDWR, &why);
    if (fd < 0) {
        note(QStringLiteral("%1: %2, preskočen").arg(f.segment.path, why));
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const QByteArray bytes = file.readAll();
    std::deque<PlantRecord> records;
    qsizetype whole = ParsePlantRecords(bytes, &records);
    // Numbers this queue never reaches: not its records, and they would leave it none to give.
    const auto beyond = std::find_if(records.begin(), records.end(), [](const PlantRecord& r) { return r.seq >= kMaxSeq; });
    if (beyond != records.end()) {
        whole = beyond->offset;
        records.erase(beyond, records.end());
    }
    if (records.empty() && !bytes.isEmpty()) {
        // Not one record of ours: kept aside for whoever wants to look, out of the queue's way.
        file.close();
        const QString aside = f.segment.path + QStringLiteral(".bad");
        QFile::remove(aside);
        const bool moved = QFile::rename(f.segment.path, aside);
        note(QStringLiteral("%1: %2 bajtova bez ijedne poruke reda; %3")
                 .arg(f.segment.path)
                 .arg(bytes.size())
                 .arg(moved ? QStringLiteral("premešten u ") + aside : QStringLiteral("ostavljen, preskočen")));
        return false;
    }
    if (whole < bytes.size()) {
        // The torn tail of a write a kill or a power cut cut short, or bytes that are not ours.
        file.resize(whole);
        note(QStringLiteral("%1: odsečeno %2 bajtova posle poslednje cele poruke (%3)")
                 .arg(f.segment.path)
                 .arg(bytes.size() - whole)
                 .arg(records.size()));
    }
    f.segment.records = records.size();
    f.entries.reserve(records.size());
    for (const PlantRecord& r : records)
        f.entries.push_back({r.seq, r.offset, r.size, f.segment.first, r.kind});
    return true;
}

bool PlantQueue::startSegment(QString* error) {
    if (tail_ >= 0) {
        // What the old tail holds counts before the new one begins.
        const size_t n = pending_.size();
        if (!commitPending(error))
            return false;
        committedEarly_ += n;
        closeTail();
    }
    Segment s{nextSeq_, QDir(folder_).filePath(SegmentName(nextSeq_)), 0};
    QString why;
    const int fd = queue_files::OpenRegular(s.path, O_WRONLY | O_CREAT | O_APPEND, &why);
    if (fd < 0) {
        if (error)
            *error = s.path + QStringLiteral(": ") + why;
        return false;
    }
    struct stat st {};
    tailSize_ = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
    segments_.push_back(s);
    tail_ = fd;
    folderDirty_ = true;
    return true;
}

bool PlantQueue::append(Kind kind, const QString& topic, const QByteArray& payload, QString* error) {
    if (!open_) {
        if (error)
            *error = QStringLiteral("red nije otvoren");
        return false;
    }
    const uint64_t seq = nextSeq_ + pending_.size();
    const QByteArray record = EncodePlantRecord(seq, kind, topic, payload);
    if (record.size() > qsizetype(kMaxRecordBytes)) {
        if (error)
            *error = QStringLiteral("poruka je prevelika");
        return false;
    }
    const size_t inTail = (segments_.empty() ? 0 : segments_.back().records) + pending_.size();
    if ((tail_ < 0 || segments_.empty() || inTail >= segmentRecords_) && !startSegment(error))
        return false;
    if (pending_.empty())
        pendingFrom_ = tailSize_;
    qsizetype done = 0;
    while (done < record.size()) {
        const auto n = ::write(tail_, record.constData() + done, unsigned(record.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : ENOSPC;
            // No torn record in front of the next one: what cannot be cut off ends the segment.
            if (::ftruncate(tail_, tailSize_) != 0) {
                commitPending(nullptr);
                closeTail();
            }
            if (error)
                *error = segments_.back().path + QStringLiteral(": ") + queue_files::ErrorText(e);
            return false;
        }
        done += n;
    }
    pending_.push_back({seq, uint32_t(tailSize_), uint32_t(record.size()), segments_.back().first, kind});
    tailSize_ += record.size();
    return true;
}

bool PlantQueue::syncTail(QString* error) {
    if (tail_ >= 0 && ::fdatasync(tail_) != 0) {
        if (error)
            *error = segments_.back().path + QStringLiteral(": ") + queue_files::ErrorText(errno);
        return false;
    }
    // A new segment's name must be on the disk as well, or its records go with it in a power cut.
    if (folderDirty_) {
        if (!queue_files::SyncFolder(folder_)) {
            if (error)
                *error = folder_ + QStringLiteral(": ") + queue_files::ErrorText(errno);
            return false;
        }
        folderDirty_ = false;
    }
    return true;
}

void PlantQueue::cutPending() {
    if (pending_.empty())
        return;
    pending_.clear();
    if (tail_ >= 0 && ::ftruncate(tail_, pendingFrom_) == 0)
        tailSize_ = pendingFrom_;
    else
        closeTail();
}

void PlantQueue::closeTail() {
    if (tail_ >= 0)
        ::close(tail_);
    tail_ = -1;
    tailSize_ = 0;
}

size_t PlantQueue::commit(QString* error) {
    const size_t n = pending_.size();
    const bool ok = commitPending(error);
    return std::exchange(committedEarly_, 0) + (ok ? n : 0);
}

bool PlantQueue::commitPending(QString* error) {
    if (pending_.empty())
        return true;
    if (!syncTail(error)) {
        cutPending();
        return false;
    }
    nextSeq_ += pending_.size();
    Segment& s = segments_.back();
    for (const Entry& e : pending_) {
        ++s.records;
        index_.push_back(e);
        if (e.kind == Kind::Reading)
            ++readings_;
    }
    pending_.clear();
    while (readings_ > capacity_ && dropOldestReadings()) {
    }
    return true;
}

bool PlantQueue::push(Kind kind, const QString& topic, const QByteArray& payload, QString* error) {
    if (!append(kind, topic, payload, error)) {
        commit();
        return false;
    }
    return commit(error) == 1;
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
        QString why;
        const int fd = queue_files::OpenRegular(s->path, O_RDONLY, &why);
        reader_ = std::make_unique<QFile>();
        if (fd < 0 || !reader_->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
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

// Numbers may have gaps where readings were dropped. With 5, 6 and 9 waiting, 7 gives index 2 and
// 10 gives 3, which is size().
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
    // The head never moves back, so a late call with a smaller number does no harm. After
    // taken(41) it is at least 42.
    head_ = std::max(head_, seq + 1);
    removeTakenSegments();
    if (SteadyMs() - headWrittenAtMs_ >= kHeadWriteMs)
        writeHead();
}

void PlantQueue::removeTakenSegments() {
    while (!segments_.empty()) {
        const Segment& s = segments_.front();
        const bool isTail = tail_ >= 0 && segments_.size() == 1;
        const bool waiting = !index_.empty() && index_.front().segment == s.first;
        if (waiting || (isTail && (s.records < segmentRecords_ || !pending_.empty())))
            break;
        // The head goes first, so a kill in between never finds waiting messages in a lost file.
        writeHead();
        if (isTail)
            closeTail();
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
    if (seg == segments_.end() || (tail_ >= 0 && seg + 1 == segments_.end()))
        return false;
    const auto begin = std::find_if(index_.begin(), index_.end(), [target](const Entry& e) { return e.segment == target; });
    const auto end = std::find_if(begin, index_.end(), [target](const Entry& e) { return e.segment != target; });
    std::vector<Entry> kept;
    QByteArray bytes;
    size_t dropped = 0;
    {
        QString why;
        const int fd = queue_files::OpenRegular(seg->path, O_RDONLY, &why);
        QFile f;
        const bool readable = fd >= 0 && f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        if (fd >= 0 && !readable)
            ::close(fd);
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
    const QString path = QDir(folder_).filePath(kHeadFile);
    // The head is replaced, never what a link in its place names (the replace would follow it).
    if (queue_files::OddKind(path) == queue_files::kLink)
        QFile::remove(path);
    if (writeFileAtomically(path, QByteArray::number(qulonglong(head_)) + '\n'))
        headWritten_ = head_;
}

void PlantQueue::sync() {
    commit();
    syncTail(nullptr);
    writeHead();
}

void PlantQueue::close() {
    if (!open_)
        return;
    sync();
    closeTail();
    reader_.reset();
    segments_.clear();
    index_.clear();
    readings_ = 0;
    open_ = false;
}

uint64_t PlantQueue::takeDropped() { return std::exchange(dropped_, 0); }

// Asks the file system for each segment's size; the head file is not counted.
qint64 PlantQueue::diskBytes() const {
    qint64 total = 0;
    for (const Segment& s : segments_)
        total += QFileInfo(s.path).size();
    return total;
}

// An estimate: the index entries plus, per segment, its path at two bytes a character.
size_t PlantQueue::memoryBytes() const {
    return index_.size() * sizeof(Entry) + segments_.size() * (sizeof(Segment) + size_t(folder_.size()) * 2 + 64);
}

} // namespace tev
