#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tev {

// The messages that wait for the broker, on disk, in order. Each message is one record appended
// to a segment file in one write, framed with its length and a checksum, and counts as queued only
// once it is on the disk (its data synced, and the folder's entry of a new segment), so a kill or a
// power cut at any moment leaves every record queued before it whole and at most a torn tail, which
// the next open cuts off. What the broker has taken is remembered by the sequence number in the
// file "head" (replaced atomically). Bounded by the number of readings: when more are waiting, the
// oldest segment loses its readings; alarms are never dropped. Nothing in the folder is followed or
// waited for: a link, a FIFO or anything but a regular file where a file of the queue belongs is
// left alone and said.
class PlantQueue {
public:
    enum class Kind : uint8_t { Reading = 1, Alarm = 2 };
    struct Message {
        uint64_t seq = 0;
        Kind kind = Kind::Reading;
        QString topic;
        QByteArray payload;
    };

    // At the default scan period (a slot every 2 s) a day of readings.
    static constexpr size_t kDayOfReadings = 43200;
    static constexpr size_t kSegmentRecords = 1024;
    // The largest record a segment may hold; a length above it is a torn or foreign record.
    static constexpr uint32_t kMaxRecordBytes = 1u << 20;

    explicit PlantQueue(QString folder, size_t readingCapacity = kDayOfReadings,
                        size_t segmentRecords = kSegmentRecords);
    ~PlantQueue();
    PlantQueue(const PlantQueue&) = delete;
    PlantQueue& operator=(const PlantQueue&) = delete;

    // Creates the folder (0700) or reads what an earlier run left; a torn tail is cut off. False
    // when the folder cannot be used at all (a link in its place, say); what was found amiss in
    // it goes to notes().
    bool open(QString* error = nullptr);
    bool isOpen() const { return open_; }
    // Lines for the log about what an open found amiss (a segment that is not ours, a head past
    // the last message, a file that is a link or a FIFO); taking them empties the list.
    QStringList takeNotes() { return std::exchange(notes_, {}); }

    // Appends one message and makes it durable; false when it could not be (the error says why,
    // with the system's reason).
    bool push(Kind kind, const QString& topic, const QByteArray& payload, QString* error = nullptr);
    // The same for many at once, the disk forced once for all: append() writes a message (false:
    // not written, nor will the next ones be until the commit), commit() makes what was appended
    // since the last commit durable and returns how many of those now count as queued, the first
    // ones in the order appended; the others are gone from the disk again.
    bool append(Kind kind, const QString& topic, const QByteArray& payload, QString* error = nullptr);
    size_t commit(QString* error = nullptr);

    // Waiting messages, the oldest first; index 0 is the next to send.
    size_t size() const { return index_.size(); }
    size_t readings() const { return readings_; }
    size_t alarms() const { return index_.size() - readings_; }
    std::optional<Message> at(size_t i);
    // The index of the first waiting message whose seq is `seq` or later (size() when none).
    size_t indexFrom(uint64_t seq) const;
    uint64_t seqAt(size_t i) const { return i < index_.size() ? index_[i].seq : 0; }
    // The messages up to and including `seq` have reached the broker.
    void taken(uint64_t seq);
    // Writes the head now (also done by taken() at most once a second, and by close()).
    void sync();
    void close();

    // Readings dropped to keep the bound since the last call.
    uint64_t takeDropped();
    // Bytes of the segment files and of the index in memory.
    qint64 diskBytes() const;
    size_t memoryBytes() const;
    const QString& folder() const { return folder_; }

private:
    struct Segment {
        uint64_t first = 0;  // its name
        QString path;
        size_t records = 0;  // written to it, also those taken or dropped since
    };
    struct Entry {
        uint64_t seq;
        uint32_t offset;
        uint32_t size;
        uint64_t segment;  // the first seq of its segment (the segment's name)
        Kind kind;
    };

    struct Found {
        Segment segment;
        std::vector<Entry> entries;
    };
    void readHead();
    bool loadSegment(Found& f);
    bool startSegment(QString* error);
    bool syncTail(QString* error);
    bool commitPending(QString* error);
    void closeTail();
    void cutPending();
    void note(const QString& line) { notes_ << line; }
    bool dropOldestReadings();
    void removeTakenSegments();
    void writeHead();
    Segment* segmentOf(uint64_t first);

    QString folder_;
    size_t capacity_;
    size_t segmentRecords_;
    bool open_ = false;
    std::deque<Segment> segments_;
    std::deque<Entry> index_;
    size_t readings_ = 0;
    uint64_t nextSeq_ = 1;
    uint64_t head_ = 1;  // the first seq not yet taken
    uint64_t headWritten_ = 1;
    qint64 headWrittenAtMs_ = 0;
    uint64_t dropped_ = 0;
    int tail_ = -1;        // the descriptor of the segment being written
    qint64 tailSize_ = 0;  // its bytes, the pending records included
    // Written since the last commit, not yet counted; where the first of them begins in the tail,
    // and how many were counted by a commit at a change of segment in between.
    std::vector<Entry> pending_;
    qint64 pendingFrom_ = 0;
    size_t committedEarly_ = 0;
    bool folderDirty_ = false;  // a segment was created since the folder was last synced
    QStringList notes_;
    std::unique_ptr<QFile> reader_;
    uint64_t readerSegment_ = 0;
};

// The record framing, for the reader and the fuzz target: parses the records of one segment
// file's bytes, stopping at the first that is not whole and sound; returns the bytes they take.
struct PlantRecord {
    uint64_t seq;
    PlantQueue::Kind kind;
    QString topic;
    QByteArray payload;
    uint32_t offset;
    uint32_t size;
};
qsizetype ParsePlantRecords(const QByteArray& bytes, std::deque<PlantRecord>* out);
QByteArray EncodePlantRecord(uint64_t seq, PlantQueue::Kind kind, const QString& topic, const QByteArray& payload);

} // namespace tev
