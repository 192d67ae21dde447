#include "stream_deflate.h"

#include "web/zlib_header.h"

namespace tev {

namespace {

constexpr int kLevel = 6;
constexpr int kWindowBits = 12;  // a 4 KiB window: a few events back
constexpr int kGzip = 16;        // added to the window bits: a gzip header and trailer
constexpr int kMemLevel = 4;

} // namespace

struct StreamDeflate::State {
    z_stream z{};
};

StreamDeflate::StreamDeflate() : state_(std::make_unique<State>()) {
    if (deflateInit2(&state_->z, kLevel, Z_DEFLATED, kGzip + kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        state_.reset();
}

StreamDeflate::~StreamDeflate() {
    if (state_)
        deflateEnd(&state_->z);
}

QByteArray StreamDeflate::pack(const QByteArray& piece) {
    if (!state_)
        return {};
    z_stream& z = state_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
    z.avail_in = uInt(piece.size());
    QByteArray out;
    char buf[16384];
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        if (deflate(&z, Z_SYNC_FLUSH) == Z_STREAM_ERROR)
            return {};
        out.append(buf, qsizetype(sizeof buf - z.avail_out));
    } while (z.avail_out == 0);
    return out;
}

} // namespace tev
