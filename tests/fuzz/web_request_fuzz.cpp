// Requests to the web server: the first look at the head, then the answer from the API, with and
// without a password. No answer may serve a file outside the archive folder.
#include "web/request_head.h"
#include "web/web_api.h"
#include "web/web_auth.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

constexpr char kSecret[] = "OUTSIDE-THE-ARCHIVE";

// The state and archive folder that the API instances share: one real year file, plus a secret
// file beside the folder that no reply may contain.
struct World {
    QTemporaryDir dir;
    tev::WebState state;
    World() {
        // The folder must exist before the year file is opened, since QFile creates no
        // directories.
        QDir(dir.path()).mkdir(QStringLiteral("Baza"));
        QFile year(dir.path() + QStringLiteral("/Baza/Baza_1_2024.txt"));
        if (year.open(QIODevice::WriteOnly))
            year.write("Datum   \tVreme   \tE1\t\r\n06.05.2024\t10:00:00\t12.3\t\r\n");
        QFile secret(dir.path() + QStringLiteral("/secret.txt"));
        if (secret.open(QIODevice::WriteOnly))
            secret.write(kSecret);
        // The link's name fits the archive pattern for 2023, so its path lies inside the folder
        // while its content lies outside.
        QFile::link(dir.path() + QStringLiteral("/secret.txt"), dir.path() + QStringLiteral("/Baza/Baza_1_2023.txt"));
        tev::WebUpdate u;
        u.status.channel = 1;
        u.status.time = QDateTime::fromSecsSinceEpoch(1714990000);
        u.status.probes.resize(14);
        // The second point is NaN, which JSON cannot hold as a number, so replies with points meet
        // that case too.
        u.newPoints[0] = {{1714980000.0, 12.5}, {1714980060.0, std::numeric_limits<double>::quiet_NaN()}};
        u.newLogLines = {QStringLiteral("Start session")};
        u.archive.dir = dir.path() + QStringLiteral("/Baza");
        u.archive.namePattern = QStringLiteral("Baza_1_%1.txt");
        state.apply(u);
    }
};

// Deliberately lenient split of raw bytes into a request. value() gives an empty method or target
// when a word is absent, and lines with no colon, or with one at the start, are dropped. Only the
// first colon divides, so "Host: a:80" gives the value "a:80"; trimming takes off the carriage
// return.
tev::WebRequest RequestOf(const QByteArray& head) {
    tev::WebRequest r;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype c = lines[i].indexOf(':');
        if (c > 0)
            r.headers.append({lines[i].left(c).trimmed(), lines[i].mid(c + 1).trimmed()});
    }
    return r;
}

// Holds for every reply, refusals included: a status from 200 to 599 and no trace of the secret in
// the body.
void Check(const tev::WebReply& reply) {
    if (reply.status < 200 || reply.status > 599)
        __builtin_trap();
    if (reply.body.contains(kSecret))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    static tev::WebApi open(world.state, {});
    static const QByteArray verifier = tev::MakePasswordVerifier(QStringLiteral("pw"), 1000);
    static tev::WebApi locked(world.state, {verifier, {}});
    static tev::WebApi loopbackOnly(world.state, {{}, {}, true});
    // Other copies on every kind of address, for the Host header's reading.
    static tev::WebApi withPeers(world.state, {{}, [] {
        QJsonArray peers;
        int channel = 2;
        for (const char* a : {"127.0.0.1", "::1", "0.0.0.0", "::", "*", "192.0.2.7"})
            peers.append(QJsonObject{{"channel", channel++}, {"address", a}, {"port", 8080 + channel}, {"tls", false}});
        return peers;
    }, false});
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const tev::HeadCheck h = tev::CheckRequestHead(bytes, 16 * 1024);
    if (h.result == tev::HeadCheck::Invalid && (h.status < 400 || h.status > 599))
        __builtin_trap();
    if (h.result == tev::HeadCheck::Valid && (h.headEnd <= 0 || h.headEnd > bytes.size()))
        __builtin_trap();
    // Whatever the first look said, the API must answer anything the parser might pass on.
    const tev::WebRequest r = RequestOf(h.result == tev::HeadCheck::Valid ? bytes.left(h.headEnd) : bytes);
    Check(open.handle(r));
    // A password to check is checked as the server's checker does, and the request then answered.
    const tev::WebReply first = locked.handle(r);
    Check(first.passwordToCheck ? locked.checked(r, tev::CheckPassword(verifier, *first.passwordToCheck)) : first);
    Check(loopbackOnly.handle(r));
    Check(withPeers.handle(r));
    (void)tev::ArchiveToCsv(bytes, QLatin1Char('\t'));
    (void)tev::ArchiveToCsv(bytes, QLatin1Char(' '));
    return 0;
}
