#pragma once

#include <QByteArray>

#include <memory>

namespace tev {

// One gzip stream, flushed after every piece handed to it: each event reaches the browser whole
// at once, while what repeats from one event to the next (the names, the unchanged texts) costs
// next to nothing. A small window keeps a stream's memory to some 24 KiB.
class StreamDeflate {
public:
    StreamDeflate();
    ~StreamDeflate();
    StreamDeflate(const StreamDeflate&) = delete;
    StreamDeflate& operator=(const StreamDeflate&) = delete;

    // False when zlib could not start (then nothing is compressed).
    bool ok() const { return state_ != nullptr; }
    // The compressed bytes of `piece`, to be sent as they are; empty on a failure.
    QByteArray pack(const QByteArray& piece);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tev
