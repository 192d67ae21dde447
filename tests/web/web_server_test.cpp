// The web server as a client on the network sees it: every endpoint, the password, the archive's
// bounds, and clients that misbehave.
// (Before OpenSSL's headers, which take back the names that Windows' own define.)
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "http_client.h"
#include "test_tls_files.h"
#include "support/temp_dir.h"

#include "base/clock.h"
#include "web/web_auth.h"
#include "web/web_server.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "web/zlib_header.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <cmath>
#include <cstdio>
#include <thread>

namespace tev {
namespace {

using test::Fetch;
using test::Get;
using test::HttpAnswer;
using test::RawClient;

// How long a wait for the server to settle may last before the case counts as failed.
constexpr int kSettleMs = 30000;

// The offset is written into the instant, so it stays +02:00 whatever zone the machine is in. That
// is why the status test can compare the last scan with a literal string.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2024-05-06T10:20:30+02:00"), Qt::ISODate);

WebUpdatePtr SampleUpdate(const QString& archiveDir, double emc = 12.3) {
    auto u = std::make_shared<WebUpdate>();
    WebStatus& s = u->status;
    s.channel = 1;
    s.caption = QStringLiteral("Sušara 2");
    s.moduleLabel = QStringLiteral("TEV-RF: 7.05");
    s.moduleType = QStringLiteral("TEV-RF");
    s.moduleVersion = QStringLiteral("7.05");
    s.scanning = true;
    s.linkOpen = true;
    s.linkText = QStringLiteral("...");
    s.lastRx = kNow;
    s.lastScan = kNow;
    s.limitWood = 30.0;
    s.columns = {QStringLiteral("%"), QStringLiteral("°C"), QStringLiteral("V"), QStringLiteral("RSSI")};
    s.time = kNow;
    for (int n = 1; n <= 14; ++n) {
        WebProbe p;
        p.slot = n;
        p.label = (n <= 4 ? QStringLiteral("A %1").arg(n) : QStringLiteral("D %1").arg(n - 4));
        p.name = (n <= 4 ? QStringLiteral("T/EMC %1").arg(n) : QStringLiteral("Drvo %1").arg(n - 4));
        s.probes.push_back(p);
    }
    WebProbe& air = s.probes[0];
    air.kind = QStringLiteral("EMC");
    air.address = QStringLiteral("1 2 3 33");
    air.serialNumber = QStringLiteral("001 002 003 033");
    air.status = ReadingStatus::Ok;
    air.cells = {QString::asprintf("%4.1f", emc), QStringLiteral("21.6"), QStringLiteral("3.6"), QStringLiteral(" -70")};
    air.value1 = emc;
    air.value2 = 21.6;
    air.battery = 3.6;
    air.rssi = -70;
    air.lastHeard = kNow;
    WebProbe& wood = s.probes[4];
    wood.status = ReadingStatus::Ok;
    wood.cells = {QStringLiteral("30.1"), QStringLiteral("24.0"), QStringLiteral("3.6"), QStringLiteral(" -60")};
    wood.limitMark = 2;
    wood.value1 = 30.1;
    wood.estimate = QStringLiteral("14 h (±3 h)");
    s.alarms.push_back({QStringLiteral("high.drvo"), QStringLiteral("Drvo 1"),
                        QStringLiteral("Drvo 1: vlaga drveta 30.1 % iznad granice 30.0 %"), kNow.addSecs(-600), true,
                        QStringLiteral("Pera"), kNow.addSecs(-300)});
    s.probes[5].status = ReadingStatus::Out;
    s.probes[5].cells = {QStringLiteral("out"), QStringLiteral("out"), QStringLiteral("3.5"), QStringLiteral(" -80")};
    for (int i = 0; i < 19; ++i)
        s.series.push_back({QStringLiteral("S%1").arg(i), QStringLiteral("#112233"), 1});
    const double t0 = double(kNow.toSecsSinceEpoch());
    u->newPoints[0] = {{t0 - 7200, 11.0}, {t0 - 3600, std::nan("")}, {t0 - 60, emc}};
    u->newLogLines = {QStringLiteral("Start session: 06.05.2024 10:00:00"), QStringLiteral("Detect:TEV-RF, ver=7.05"),
                      QStringLiteral("Senzor: 3 - učitan")};
    u->archive.dir = archiveDir;
    u->archive.namePattern = QStringLiteral("Baza_1_%1.txt");
    u->archive.delimiter = QLatin1Char('\t');
    return u;
}

// A body that is not JSON gives an empty object, so a wrong answer shows up as failed comparisons
// in the caller and not as a crash.
QJsonObject JsonOf(const HttpAnswer& a) { return QJsonDocument::fromJson(a.body).object(); }

class WebServerTest : public test::TempDirTest {
protected:
    void SetUp() override {
        QDir().mkpath(path(QStringLiteral("Baza")));
        writeAll(path(QStringLiteral("Baza/Baza_1_2024.txt")),
                 "Datum   \tVreme   \tE1\tT1\t\r\n06.05.2024\t10:00:00\t12.3\t21,6\t\r\n");
        writeAll(path(QStringLiteral("secret.txt")), "not for the web\r\n");
        // A year file that is a link out of the archive folder (on Windows a symbolic link, not
        // the shell's shortcut file that QFile::link makes there).
#ifdef _WIN32
        CreateSymbolicLinkW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path(QStringLiteral("Baza/Baza_1_2023.txt"))).utf16()),
                            reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path(QStringLiteral("secret.txt"))).utf16()),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
#else
        QFile::link(path(QStringLiteral("secret.txt")), path(QStringLiteral("Baza/Baza_1_2023.txt")));
#endif
        config.limits.requestTimeoutMs = 1500;
    }

    quint16 start() {
        QString error;
        EXPECT_TRUE(server.start(config, &error)) << error.toStdString();
        server.publish(SampleUpdate(path(QStringLiteral("Baza"))));
        // The update is handed over, not waited for: the first answer shows when it is in (the
        // bound is for a server that never takes it, not a verdict on speed).
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kSettleMs) {
            const int status = Fetch(server.port(), Get("/api/v1/status")).status;
            if (status == 200 || status == 401)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return server.port();
    }

    WebServerConfig config;
    WebServer server;
};

// One table drives all the requests: the loop at the end fetches each target, compares status and
// content type, and runs the case's own check if it has one.
TEST_F(WebServerTest, EveryEndpointAnswersWithItsContent) {
    const quint16 port = start();
    // The type is compared as a prefix, so a charset may follow it. The empty type of the favicon
    // case matches whatever the header holds.
    struct Case {
        QByteArray target;
        int status;
        QByteArray type;
        // Error cases pass nullptr, which makes an empty function. The loop has to test for that,
        // since calling an empty std::function throws.
        std::function<void(const HttpAnswer&)> check;
    };
    const std::vector<Case> cases = {
        {"/", 200, "text/html", [](const HttpAnswer& a) { EXPECT_TRUE(a.body.contains("Merenje")); }},
        {"/app.js", 200, "text/javascript", [](const HttpAnswer& a) { EXPECT_TRUE(a.body.contains("EventSource")); }},
        {"/style.css", 200, "text/css", [](const HttpAnswer& a) { EXPECT_FALSE(a.body.isEmpty()); }},
        {"/api/v1/status", 200, "application/json", [](const HttpAnswer& a) {
             const QJsonObject o = JsonOf(a);
             EXPECT_EQ(o["channel"].toInt(), 1);
             EXPECT_EQ(o["module"]["label"].toString(), QStringLiteral("TEV-RF: 7.05"));
             EXPECT_EQ(o["link"]["scanning"].toBool(), true);
             EXPECT_EQ(o["scan"]["last"].toString(), QStringLiteral("2024-05-06T10:20:30+02:00"));
             const QJsonArray probes = o["probes"].toArray();
             // ASSERT leaves the lambda at once, which keeps the indexing below within the array.
             // The loop over the cases still goes on with the next target.
             ASSERT_EQ(probes.size(), 14);
             const QJsonObject air = probes[0].toObject();
             EXPECT_EQ(air["slot"].toInt(), 1);
             EXPECT_EQ(air["kind"].toString(), QStringLiteral("EMC"));
             EXPECT_EQ(air["address"].toString(), QStringLiteral("1 2 3 33"));
             EXPECT_EQ(air["serialNumber"].toString(), QStringLiteral("001 002 003 033"));
             // A missing key would give an undefined value, for which isNull() is false. The key
             // must therefore be present and hold null.
             EXPECT_TRUE(probes[5].toObject().value("address").isNull());
             EXPECT_TRUE(probes[5].toObject().value("serialNumber").isNull());
             // The reading has to be a JSON number. The text form of the same value is in the
             // cells.
             EXPECT_TRUE(air["readings"]["emc"].isDouble());
             EXPECT_DOUBLE_EQ(air["readings"]["emc"].toDouble(), 12.3);
             EXPECT_EQ(air["readings"]["rssi"].toInt(), -70);
             EXPECT_EQ(air["cells"][3].toString(), QStringLiteral(" -70"));
             EXPECT_EQ(air["lastHeard"].toString(), QStringLiteral("2024-05-06T10:20:30+02:00"));
             EXPECT_EQ(probes[4].toObject()["limit"].toString(), QStringLiteral("over"));
             // The cells of slot 6 say "out", and the sample sets no number for it, so the client
             // must find null here and not a zero that looks like a measurement.
             EXPECT_TRUE(probes[5].toObject().value("readings").toObject().value("moisture").isNull());
             EXPECT_EQ(probes[5].toObject()["status"].toString(), QStringLiteral("out"));
             EXPECT_EQ(probes[4].toObject()["estimate"].toString(), QStringLiteral("14 h (±3 h)"));
             EXPECT_EQ(o["alarms"].toArray().size(), 1);
         }},
        {"/api/v1/readings?since=2024-05-06T09:00:00%2B02:00", 200, "application/json", [](const HttpAnswer& a) {
             // The plus sign of the offset is sent as %2B, because a bare plus in a query can be
             // read as a space and the time would then not parse.
             const QJsonArray series = JsonOf(a)["series"].toArray();
             // Series without points are listed too: the sample has points for the first one
             // alone, yet all 19 must come back in their places.
             ASSERT_EQ(series.size(), 19);
             const QJsonArray pts = series[0].toObject()["points"].toArray();
             ASSERT_EQ(pts.size(), 2);  // the point of 08:20 is before `since`
             EXPECT_TRUE(pts[0].toArray()[1].isNull());  // a gap stays a gap
             // Times carry the offset of the machine's own clock.
             EXPECT_EQ(pts[1].toArray()[0].toString(), IsoText(kNow.addSecs(-60).toLocalTime()));
             // QDateTime compares instants, so this holds whichever offset the text was written
             // with, while the line before checks the text itself.
             EXPECT_EQ(QDateTime::fromString(pts[1].toArray()[0].toString(), Qt::ISODate), kNow.addSecs(-60));
             EXPECT_DOUBLE_EQ(pts[1].toArray()[1].toDouble(), 12.3);
         }},
        {"/api/v1/readings", 200, "application/json", [](const HttpAnswer& a) {
             // Without a start time all three points come back, the gap among them.
             EXPECT_EQ(JsonOf(a)["series"][0]["points"].toArray().size(), 3);
         }},
        {"/api/v1/log?lines=2", 200, "application/json", [](const HttpAnswer& a) {
             // The sample has three log lines and two are asked for, so the oldest falls away and
             // the last entry is the newest line.
             const QJsonArray lines = JsonOf(a)["lines"].toArray();
             ASSERT_EQ(lines.size(), 2);
             EXPECT_EQ(lines[1].toString(), QStringLiteral("Senzor: 3 - učitan"));
         }},
        {"/api/v1/archive/2024", 200, "text/csv", [](const HttpAnswer& a) {
             // The empty column after the last tab is gone, "Datum   " has lost its padding, and
             // "21,6" is quoted because the comma is now the separator.
             EXPECT_EQ(a.body, "Datum,Vreme,E1,T1\r\n06.05.2024,10:00:00,12.3,\"21,6\"\r\n");
         }},
        {"/api/v1/archive", 200, "application/json", [](const HttpAnswer& a) {
             // Only what is served: not the linked year, whose content is refused below.
             EXPECT_EQ(JsonOf(a)["years"].toArray(), (QJsonArray{2024}));
         }},
        {"/api/v1/peers", 200, "application/json", [](const HttpAnswer& a) { EXPECT_TRUE(JsonOf(a)["peers"].isArray()); }},
        {"/api/v1/alarms", 200, "application/json", [](const HttpAnswer& a) {
             const QJsonArray alarms = JsonOf(a)["alarms"].toArray();
             ASSERT_EQ(alarms.size(), 1);
             const QJsonObject o = alarms[0].toObject();
             EXPECT_EQ(o["rule"].toString(), QStringLiteral("high.drvo"));
             EXPECT_EQ(o["source"].toString(), QStringLiteral("Drvo 1"));
             EXPECT_EQ(o["text"].toString(), QStringLiteral("Drvo 1: vlaga drveta 30.1 % iznad granice 30.0 %"));
             EXPECT_EQ(o["acknowledged"].toBool(), true);
             EXPECT_EQ(o["by"].toString(), QStringLiteral("Pera"));
             EXPECT_EQ(QDateTime::fromString(o["raised"].toString(), Qt::ISODate), kNow.addSecs(-600));
         }},
        {"/api/v1/log?lines=many", 400, "application/json", nullptr},
        {"/api/v1/log?lines=-1", 400, "application/json", nullptr},
        {"/api/v1/log?lines=501", 400, "application/json", nullptr},
        {"/api/v1/log?lines=500", 200, "application/json", [](const HttpAnswer& a) {
             // 500 is the largest count accepted, as 501 is refused above. Asking for more lines
             // than exist gives what there is, here three.
             EXPECT_EQ(JsonOf(a)["lines"].toArray().size(), 3);
         }},
        {"/favicon.ico", 204, "", [](const HttpAnswer& a) { EXPECT_TRUE(a.body.isEmpty()); }},
        {"/api/v1/readings?since=yesterday", 400, "application/json", nullptr},
        {"/api/v1/nothing", 404, "text/plain", nullptr},
        {"/api/v1/archive/1999", 404, "text/plain", nullptr},
    };
    for (const Case& c : cases) {
        // Names the target in each failure message, as all cases share the same expectations.
        SCOPED_TRACE(c.target.toStdString());
        const HttpAnswer a = Fetch(port, Get(c.target));
        EXPECT_EQ(a.status, c.status);
        EXPECT_TRUE(a.header("content-type").startsWith(c.type)) << a.header("content-type").toStdString();
        // This is expected of errors as well as of good answers, so neither readings nor a refusal
        // are kept in a cache.
        EXPECT_EQ(a.header("cache-control"), "no-store");
        if (c.check)
            c.check(a);
    }
    // HEAD: the same head, no body.
    RawClient head(port);
    // The request does not ask for the connection to be closed, so the end of the answer has to be
    // found by the blank line and the silence after it.
    head.send("HEAD /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray h;
    // Reads in steps of up to 100 ms and stops at the blank line or after 20 steps, so a server
    // that stays silent fails the test and does not hang it.
    for (int i = 0; i < 20 && !h.contains("\r\n\r\n"); ++i)
        h += head.readSome(100);
    EXPECT_TRUE(h.startsWith("HTTP/1.1 200 OK\r\n"));
    // Nothing may follow the blank line in what has been read, and the next check waits another
    // 200 ms to see that no body comes later.
    EXPECT_TRUE(h.endsWith("\r\n\r\n"));
    EXPECT_TRUE(head.readSome(200).isEmpty());
}

TEST_F(WebServerTest, NoFileOutsideTheArchiveFolderIsServed) {
    const quint16 port = start();
    // 2023 is a proper year, so the request gets as far as the file and is refused with 403
    // because the link leads out. The others do not name a year: dots plain or encoded, a zero
    // byte after the digits, a doubled slash, five digits. They get 404.
    const std::vector<std::pair<QByteArray, int>> cases = {
        {"/api/v1/archive/2023", 403},                       // a link out of the folder
        {"/api/v1/archive/../../secret.txt", 404},
        {"/api/v1/archive/%2e%2e%2fsecret.txt", 404},
        {"/api/v1/archive/..%2f..%2fsecret.txt", 404},
        {"/api/v1/archive/2024%00", 404},
        {"/api/v1/archive//etc/passwd", 404},
        {"/../../secret.txt", 404},
        {"/api/v1/archive/20240", 404},
    };
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(target.toStdString());
        const HttpAnswer a = Fetch(port, Get(target));
        EXPECT_EQ(a.status, status);
        // Checked apart from the status, so a refusal that carried the file's text would fail as
        // well.
        EXPECT_FALSE(a.body.contains("not for the web"));
    }
}

TEST_F(WebServerTest, BadRequestsGetAPlainErrorAndTheServerGoesOn) {
    const quint16 port = start();
    const std::vector<std::pair<QByteArray, int>> cases = {
        {"POST /api/v1/status HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"GET /api/v1/events HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET /\r\n\r\n", 400},
        {"GARBAGE\r\n\r\n", 400},
        {"GET / HTTP/1.1\nHost: x\n\n", 400},
        {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: a\x01b\r\n\r\n", 400},
        {"GET /a b HTTP/1.1\r\n\r\n", 400},
        {"GET /api/v1/status HTTP/1.1\r\n\r\n", 400},  // HTTP/1.1 without a host
        {"GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: kiln.example.com\r\n\r\n", 400},
        {"GET /api/v1/status HTTP/1.0\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX: " + QByteArray(20000, 'a') + "\r\n\r\n", 431},
        {"GET /" + QByteArray(20000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400},  // TLS to a plain server
    };
    for (const auto& [request, status] : cases) {
        // Cuts the text to 60 bytes, which keeps the requests of 20000 bytes out of the failure
        // messages.
        SCOPED_TRACE(request.left(60).toStdString());
        RawClient c(port);
        c.send(request);
        const HttpAnswer a = c.read();
        EXPECT_EQ(a.status, status);
        EXPECT_TRUE(a.header("content-type").startsWith("text/plain"));
        // The server must hang up after the error and not wait for more, since after a malformed
        // head it is unclear where a next request would begin.
        EXPECT_TRUE(c.closedByServer(3000));
    }
    // An ordinary request after all the bad ones shows that none of them brought the server down.
    EXPECT_EQ(Fetch(port, Get("/api/v1/status")).status, 200);
}

TEST_F(WebServerTest, SlowAndOversizedClientsNeitherStallOthersNorStay) {
    // Set before start(), which hands config to the server. At a byte a second about three bytes
    // get through in this time, far fewer than the request has.
    config.limits.requestTimeoutMs = 3000;
    const quint16 port = start();
    RawClient stream(port);
    stream.send(Get("/api/v1/events"));
    // Waiting for the first event makes sure the stream is established before the misbehaving
    // clients arrive.
    ASSERT_TRUE(stream.readSome(2000).contains("event: status"));

    // A head that never ends, and one byte a second (its own thread: it blocks between bytes).
    RawClient big(port);
    big.send("GET / HTTP/1.1\r\n");
    // Each line is 1010 bytes, so 40 of them make 40400 bytes without the blank line that would
    // end the head.
    for (int i = 0; i < 40; ++i)
        big.send("X-Fill: " + QByteArray(1000, 'b') + "\r\n");
    // Written by the thread and read here after join(), which is why it needs no lock.
    HttpAnswer late;
    // The client is created inside the thread because a Qt socket belongs to the thread that made
    // it.
    std::thread dribble([&] {
        RawClient slow(port);
        const QByteArray request = Get("/api/v1/status");
        for (int i = 0; i < request.size() && slow.socket().state() == QAbstractSocket::ConnectedState; ++i) {
            slow.socket().write(request.mid(i, 1));
            slow.socket().waitForBytesWritten(1000);
            // Waits up to a second for an answer, which also sets the pace of the dribble. If the
            // server answers early, there is no point in sending the rest.
            if (slow.socket().waitForReadyRead(1000))
                break;
        }
        late = slow.read(8000);
    });
    // Meanwhile the others are served and the stream gets what is published.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Fetch(port, Get("/api/v1/log?lines=1")).status, 200);
    // Published while both bad clients are still connected. The stream has seen 12.3 so far, so
    // 17.5 can come from this update alone.
    server.publish(SampleUpdate(path(QStringLiteral("Baza")), 17.5));
    QByteArray got;
    for (int i = 0; i < 50 && !got.contains("17.5"); ++i)
        got += stream.readSome(100);
    EXPECT_TRUE(got.contains("\"emc\":17.5"));

    const HttpAnswer tooBig = big.read();
    EXPECT_EQ(tooBig.status, 431);
    // Has to come before late is read, and before the fixture goes, because the thread uses the
    // port and the local variable.
    dribble.join();
    // The dribbling client is cut once its time for a whole request is up.
    EXPECT_EQ(late.status, 408);
}

TEST_F(WebServerTest, ConnectionsBeyondTheBoundAreTurnedAway) {
    config.limits.maxConnections = 3;
    const quint16 port = start();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(port));
        held.back()->send(Get("/api/v1/events"));
        held.back()->readSome(1000);
    }
    EXPECT_EQ(Fetch(port, Get("/api/v1/status")).status, 503);
    held.pop_back();
    HttpAnswer after;
    QElapsedTimer t;
    t.start();
    while (after.status != 200 && t.elapsed() < kSettleMs) {
        after = Fetch(port, Get("/api/v1/status"));
        if (after.status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(after.status, 200);
}

TEST_F(WebServerTest, EveryRequestNeedsThePasswordWhenOneIsSet) {
    config.passwordVerifier = MakePasswordVerifier(QStringLiteral("kiln-Ø-7"), 2000);
    const quint16 port = start();
    // The verifier is made from a QString, while the header carries bytes: the letter Ø travels as
    // its UTF-8 pair C3 98. The user name plays no part, and other tests use other names with
    // success.
    const QByteArray good = "Authorization: Basic " + QByteArray("x:kiln-\xc3\x98-7").toBase64() + "\r\n";
    const QByteArray wrong = "Authorization: Basic " + QByteArray("x:kiln-0-7").toBase64() + "\r\n";
    // No header, a wrong password, another scheme and text that is not base64 all have to end in
    // the same 401. The event stream is among the targets because it carries the same data as the
    // status.
    const std::vector<std::tuple<QByteArray, QByteArray, int>> cases = {
        {"/", "", 401},
        {"/api/v1/status", "", 401},
        {"/api/v1/events", "", 401},
        {"/api/v1/archive/2024", wrong, 401},
        {"/api/v1/status", "Authorization: Bearer abc\r\n", 401},
        {"/api/v1/status", "Authorization: Basic !!!\r\n", 401},
        {"/api/v1/status", good, 200},
        {"/api/v1/archive/2024", good, 200},
        {"/", good, 200},
    };
    for (const auto& [target, auth, status] : cases) {
        SCOPED_TRACE((target + " " + auth).toStdString());
        const HttpAnswer a = Fetch(port, Get(target, auth));
        EXPECT_EQ(a.status, status);
        if (status == 401) {
            // Without this header a browser does not ask the user for the password.
            EXPECT_TRUE(a.header("www-authenticate").startsWith("Basic"));
            // The caption stands for all the data: a refusal must not contain it.
            EXPECT_FALSE(a.body.contains("Sušara"));
        }
    }
}

// All requests go to the same loopback port and differ in the Host line alone. Accepted are
// localhost in any case or with a final dot, 127.x addresses and [::1], with or without a port.
TEST_F(WebServerTest, OnLoopbackWithoutAPasswordOnlyLoopbackHostNamesAreAnswered) {
    const quint16 port = start();
    const QByteArray p = QByteArray::number(port);
    // Takes the whole Host line, so each case can shape it freely. The refused ones look almost
    // right: a loopback name as the start of a longer one, a port with a letter in it, text after
    // the bracket.
    const auto request = [](const QByteArray& target, const QByteArray& hostLine) {
        return "GET " + target + " HTTP/1.1\r\n" + hostLine + "Connection: close\r\n\r\n";
    };
    // A page from elsewhere that makes its own name resolve to this machine sends that name.
    const std::vector<std::tuple<QByteArray, QByteArray, int>> cases = {
        {"/api/v1/status", "Host: 127.0.0.1:" + p + "\r\n", 200},
        {"/api/v1/status", "Host: localhost:" + p + "\r\n", 200},
        {"/api/v1/status", "Host: LocalHost\r\n", 200},
        {"/api/v1/status", "Host: localhost.:" + p + "\r\n", 200},
        {"/api/v1/status", "Host: 127.0.0.2:" + p + "\r\n", 200},
        {"/api/v1/status", "Host: [::1]:" + p + "\r\n", 200},
        {"/api/v1/status", "Host: kiln.example.com:" + p + "\r\n", 403},
        {"/api/v1/status", "Host: localhost.example.com\r\n", 403},
        {"/api/v1/status", "Host: 127.0.0.1.example.com:" + p + "\r\n", 403},
        {"/api/v1/status", "Host: 192.168.1.20:" + p + "\r\n", 403},
        {"/api/v1/status", "Host: localhost:80x\r\n", 403},
        {"/api/v1/status", "Host: [::1]junk\r\n", 403},
        {"/", "Host: rebound.example.net\r\n", 403},
        {"/api/v1/events", "Host: rebound.example.net\r\n", 403},
        {"/api/v1/archive/2024", "Host: rebound.example.net\r\n", 403},
    };
    for (const auto& [target, host, status] : cases) {
        SCOPED_TRACE((target + " " + host).toStdString());
        const HttpAnswer a = Fetch(port, request(target, host));
        EXPECT_EQ(a.status, status);
        if (status != 200) {
            EXPECT_FALSE(a.body.contains("Sušara"));
        }
    }
    // Without a Host line at all (an old client) there is no name to trust either.
    EXPECT_EQ(Fetch(port, "GET /api/v1/status HTTP/1.0\r\n\r\n").status, 403);
}

// The name used here is refused with 403 in the test before this one. Once a password is set, the
// password decides and not the name.
TEST_F(WebServerTest, WithAPasswordAnyHostNameMayAsk) {
    config.passwordVerifier = MakePasswordVerifier(QStringLiteral("kiln"), 2000);
    const quint16 port = start();
    const QByteArray good = "Authorization: Basic " + QByteArray("x:kiln").toBase64() + "\r\n";
    EXPECT_EQ(Fetch(port, "GET /api/v1/status HTTP/1.1\r\nHost: kiln.example.com\r\n" + good + "\r\n").status, 200);
}

// The server's clock for one test: it moves only when told. The server's thread reads it, so the
// server ends before the clock goes.
class ClockForTest {
public:
    ClockForTest(const QDateTime& start, WebServer& server) : clock(start), server_(server) {
        Clock::setInstance(&clock);
    }
    ~ClockForTest() {
        server_.stop();
        Clock::setInstance(nullptr);
    }
    ManualClock clock;

private:
    WebServer& server_;
};

TEST_F(WebServerTest, WrongPasswordsMakeTheirAddressWaitWhileOtherClientsAreServed) {
    ClockForTest time(kNow, server);
    config.passwordVerifier = MakePasswordVerifier(QStringLiteral("kiln"), 2000);
    const quint16 port = start();
    const QHostAddress guesser(QStringLiteral("127.0.0.1"));
    const QHostAddress other(QStringLiteral("127.0.0.2"));
    const auto auth = [](const QByteArray& user, const QByteArray& password) {
        return "Authorization: Basic " + (user + ':' + password).toBase64() + "\r\n";
    };
    const auto ask = [&](const QHostAddress& from, const QByteArray& authLine) {
        return Fetch(port, Get("/api/v1/status", authLine), false, from);
    };
    for (int i = 0; i < LoginThrottle::kFreeMisses; ++i)
        EXPECT_EQ(ask(guesser, auth("a", "guess" + QByteArray::number(i))).status, 401) << i;
    // Now the guesser waits: told so at once, its password not even checked, the right one neither.
    HttpAnswer a = ask(guesser, auth("a", "guess"));
    EXPECT_EQ(a.status, 429);
    EXPECT_EQ(a.header("retry-after"), "1");
    EXPECT_EQ(ask(guesser, auth("a", "kiln")).status, 429);
    // Another client is served meanwhile, with the right password and without one.
    EXPECT_EQ(ask(other, auth("b", "kiln")).status, 200);
    EXPECT_EQ(ask(other, "").status, 401);
    // After the wait one more try is checked; a miss doubles the wait.
    time.clock.advanceMs(1000);
    EXPECT_EQ(ask(guesser, auth("a", "guess")).status, 401);
    a = ask(guesser, auth("a", "guess"));
    EXPECT_EQ(a.status, 429);
    EXPECT_EQ(a.header("retry-after"), "2");
    time.clock.advanceMs(1000);
    EXPECT_EQ(ask(guesser, auth("a", "kiln")).status, 429);
    time.clock.advanceMs(1000);
    // The right password ends it: the address starts again from nothing.
    EXPECT_EQ(ask(guesser, auth("a", "kiln")).status, 200);
    for (int i = 0; i < LoginThrottle::kFreeMisses; ++i)
        EXPECT_EQ(ask(guesser, auth("c", "guess")).status, 401) << i;
}

// The refusal must come with a message about the password and leave the server stopped. The same
// object can then be started with a verifier set.
TEST(WebServerStart, AnyAddressButLoopbackNeedsAPassword) {
    WebServer server;
    WebServerConfig c;
    c.address = QHostAddress(QHostAddress::AnyIPv4);
    QString error;
    EXPECT_FALSE(server.start(c, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("lozinka")));
    EXPECT_FALSE(server.running());
    c.passwordVerifier = MakePasswordVerifier(QStringLiteral("secret"), 2000);
    ASSERT_TRUE(server.start(c, &error)) << error.toStdString();
    // Nothing has been published to this server, yet the answer is 401: the password is asked for
    // before there is any content to give.
    EXPECT_EQ(Fetch(server.port(), Get("/api/v1/status")).status, 401);
}

TEST_F(WebServerTest, ServesOverTlsWhenGivenACertificateAndKey) {
    ASSERT_TRUE(test::WriteCertificate(path(QStringLiteral("cert.pem")), path(QStringLiteral("key.pem"))));
    config.certificateFile = path(QStringLiteral("cert.pem"));
    config.keyFile = path(QStringLiteral("key.pem"));
    QString error;
    ASSERT_TRUE(server.start(config, &error)) << error.toStdString();
    EXPECT_TRUE(server.tls());
    server.publish(SampleUpdate(path(QStringLiteral("Baza"))));
    HttpAnswer a;
    for (int i = 0; i < 100 && a.status != 200; ++i)
        a = Fetch(server.port(), Get("/api/v1/status"), true);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(JsonOf(a)["caption"].toString(), QStringLiteral("Sušara 2"));
    // Plain text to the TLS port gets no answer in the clear.
    EXPECT_EQ(Fetch(server.port(), Get("/api/v1/status")).status, 0);

    config.keyFile = path(QStringLiteral("missing.pem"));
    EXPECT_FALSE(server.start(config, &error));
}

TEST_F(WebServerTest, TheEventStreamCarriesEachUpdate) {
    const quint16 port = start();
    RawClient c(port);
    c.send(Get("/api/v1/events"));
    const QByteArray first = c.readSome(2000);
    EXPECT_TRUE(first.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(first.contains("Content-Type: text/event-stream"));
    EXPECT_TRUE(first.contains("retry: "));
    // A new listener gets the current state at once and does not have to wait for the next update.
    EXPECT_TRUE(first.contains("event: status\ndata: {"));
    // Works on a copy of the sample, so its fields can be changed before it is published. After
    // that the object is shared with the server and left alone.
    auto u = std::make_shared<WebUpdate>(*SampleUpdate(path(QStringLiteral("Baza")), 19.9));
    u->newPoints[0] = {{double(kNow.toSecsSinceEpoch()) + 60, 19.9}};
    u->newLogLines = {QStringLiteral("Senzor: 4 - učitan")};
    server.publish(u);
    QByteArray got;
    // The loop stops at the log event, so the status and chart events are expected to have come
    // before it.
    for (int i = 0; i < 50 && !got.contains("event: log"); ++i)
        got += c.readSome(100);
    EXPECT_TRUE(got.contains("\"emc\":19.9"));
    EXPECT_TRUE(got.contains("event: chart\ndata: {"));
    // A point is a pair of time text and bare number. This one lies a minute after kNow, later
    // than any point in the sample.
    EXPECT_TRUE(got.contains("[\"" + IsoText(kNow.addSecs(60).toLocalTime()).toUtf8() + "\",19.9]"));
    // Decoded from UTF-8 first, so that the comparison covers the letter č as a character.
    EXPECT_TRUE(QString::fromUtf8(got).contains(QStringLiteral("Senzor: 4 - učitan")));
}

// The page asks for changes only: after the whole status at the start, each update brings what
// differs from the one before (the probes that changed, by their place in the list).
TEST_F(WebServerTest, AStreamOfChangesCarriesOnlyWhatChanged) {
    const quint16 port = start();
    RawClient changes(port), whole(port);
    changes.send(Get("/api/v1/events?changes=1"));
    whole.send(Get("/api/v1/events"));
    ASSERT_TRUE(changes.readSome(2000).contains("event: status\ndata: {"));
    ASSERT_TRUE(whole.readSome(2000).contains("event: status\ndata: {"));
    auto u = std::make_shared<WebUpdate>(*SampleUpdate(path(QStringLiteral("Baza")), 19.9));
    u->newPoints = {};
    u->newLogLines = {};
    u->status.time = kNow.addSecs(2);
    server.publish(u);
    const auto next = [](RawClient& c) {
        QByteArray got;
        for (int i = 0; i < 50 && !got.endsWith("\n\n"); ++i)
            got += c.readSome(100);
        return got;
    };
    const QByteArray patch = next(changes);
    const QByteArray full = next(whole);
    ASSERT_TRUE(patch.startsWith("event: patch\ndata: ")) << patch.toStdString();
    ASSERT_TRUE(full.startsWith("event: status\ndata: ")) << full.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(patch.mid(patch.indexOf("data: ") + 6).trimmed()).object();
    EXPECT_EQ(o["set"].toObject().keys(), QStringList{QStringLiteral("time")});
    EXPECT_EQ(o["set"]["time"].toString(), IsoText(kNow.addSecs(2)));
    const QJsonObject probes = o["probes"].toObject();
    ASSERT_EQ(probes.keys(), QStringList{QStringLiteral("0")});
    EXPECT_DOUBLE_EQ(probes["0"]["readings"]["emc"].toDouble(), 19.9);
    EXPECT_EQ(probes["0"]["cells"][0].toString(), QStringLiteral("19.9"));
    EXPECT_TRUE(probes["0"].toObject().value("serialNumber").isString());  // the probe whole
    std::printf("[ figure ] one probe's change: %lld bytes as a change, %lld as the whole status\n",
                static_cast<long long>(patch.size()), static_cast<long long>(full.size()));
    std::fflush(stdout);
    EXPECT_LT(patch.size() * 4, full.size());
    // Nothing changed: nothing sent.
    server.publish(u);
    EXPECT_TRUE(changes.readSome(500).isEmpty());
}

// A browser that takes gzip gets the stream compressed, each event whole as soon as it is sent.
TEST_F(WebServerTest, AStreamIsCompressedWhenTheBrowserTakesIt) {
    const quint16 port = start();
    RawClient c(port);
    c.send(Get("/api/v1/events?changes=1", "Accept-Encoding: gzip, deflate, br\r\n"));
    QByteArray got;
    for (int i = 0; i < 50 && !got.contains("\r\n\r\n"); ++i)
        got += c.readSome(100);
    const qsizetype end = got.indexOf("\r\n\r\n");
    ASSERT_GE(end, 0);
    EXPECT_TRUE(got.left(end).contains("\r\nContent-Encoding: gzip")) << got.left(end).toStdString();
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    qint64 wire = 0;
    QByteArray plain;
    const auto inflateSome = [&](const QByteArray& in) {
        wire += in.size();
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.avail_in = uInt(in.size());
        char buf[65536];
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            ASSERT_NE(inflate(&z, Z_SYNC_FLUSH), Z_STREAM_ERROR);
            plain.append(buf, qsizetype(sizeof buf - z.avail_out));
        } while (z.avail_out == 0);
    };
    inflateSome(got.mid(end + 4));
    for (int i = 0; i < 20 && !plain.contains("event: status"); ++i)
        inflateSome(c.readSome(100));
    EXPECT_TRUE(plain.contains("event: status\ndata: {")) << plain.left(200).toStdString();
    for (int n = 0; n < 5; ++n) {
        auto u = std::make_shared<WebUpdate>(*SampleUpdate(path(QStringLiteral("Baza")), 20.0 + n));
        u->newPoints = {};
        u->newLogLines = {};
        server.publish(u);
        const QByteArray want = "\"emc\":" + QByteArray::number(20 + n);
        for (int i = 0; i < 20 && !plain.contains(want); ++i)
            inflateSome(c.readSome(100));
        EXPECT_TRUE(plain.contains(want)) << n;
    }
    inflateEnd(&z);
    std::printf("[ figure ] the stream compressed: %lld bytes on the wire for %lld of events\n",
                static_cast<long long>(wire), static_cast<long long>(plain.size()));
    std::fflush(stdout);
    EXPECT_LT(wire * 2, plain.size());
}

TEST_F(WebServerTest, ATimeWithoutPointsIsABreakInTheReadingsAndInTheStream) {
    const quint16 port = start();
    RawClient stream(port);
    stream.send(Get("/api/v1/events"));
    ASSERT_TRUE(stream.readSome(2000).contains("event: status"));
    const double t0 = double(kNow.toSecsSinceEpoch());
    // A minute's steps (as the chart's timer makes them, a little uneven), then the link was down
    // for five minutes: across one update and within one.
    auto u = std::make_shared<WebUpdate>(*SampleUpdate(path(QStringLiteral("Baza"))));
    // The copy brought the sample's points along, and without this they would be sent a second
    // time.
    u->newPoints = {};
    // The steps here are 76 and 60 seconds, uneven but no break. Series 2 jumps from 120 to 420
    // within this update, and series 0 jumps from 136 here to 440 in the next one.
    u->newPoints[0] = {{t0 + 60, 20.0}, {t0 + 136, 20.5}};
    u->newPoints[2] = {{t0 + 60, 30.0}, {t0 + 120, 30.5}, {t0 + 420, 31.0}};
    server.publish(u);
    // A fresh copy, because the object published before is now shared with the server and must not
    // change.
    u = std::make_shared<WebUpdate>(*u);
    u->newPoints = {};
    u->newPoints[0] = {{t0 + 440, 21.0}};
    server.publish(u);
    QByteArray got;
    for (int i = 0; i < 50 && got.count("event: chart") < 2; ++i)
        got += stream.readSome(100);
    // The stream's second chart event opens with the break before the point after the outage.
    const QByteArray second = got.mid(got.lastIndexOf("event: chart"));
    // The break is placed a minute after the last point, 136 + 60 = 196, and carries null. The
    // point at 440 follows it, with 21.0 written as 21.
    EXPECT_TRUE(second.contains("[[\"" + IsoText(t0 + 196).toUtf8() + "\",null],[\"" + IsoText(t0 + 440).toUtf8() +
                                "\",21]]"))
        << second.toStdString();

    // Asks from one second after t0, which leaves out the sample's points, the latest of them a
    // minute before t0. What remains is what this test published.
    const auto points = [&](int series) {
        const QJsonArray all = JsonOf(Fetch(port, Get("/api/v1/readings?since=" +
                                                      QUrl::toPercentEncoding(IsoText(t0 + 1)))))["series"][series]["points"]
                                   .toArray();
        QStringList values;
        for (const QJsonValue& p : all)
            values << (p[1].isNull() ? QStringLiteral("null") : QString::number(p[1].toDouble()));
        return values;
    };
    // With the sample's three points before them, these four entries make the seven counted at the
    // end.
    EXPECT_EQ(points(0), (QStringList{"20", "20.5", "null", "21"}));
    EXPECT_EQ(points(2), (QStringList{"30", "30.5", "null", "31"}));
    // The earlier gap (a null the program sent) is not doubled, and steady points get none.
    EXPECT_EQ(JsonOf(Fetch(port, Get("/api/v1/readings")))["series"][0]["points"].toArray().size(), 7);
}

TEST_F(WebServerTest, AClientThatHalfClosesAfterItsRequestIsAnsweredThenClosed) {
    const quint16 port = start();
    constexpr int kTries = 30;
    const QByteArray request = "GET /api/v1/status HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (int i = 0; i < kTries; ++i) {
        SCOPED_TRACE(i);
        // As `printf ... | nc -N`: the request, then the client's end of the stream.
#ifdef _WIN32
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(fd, INVALID_SOCKET);
#else
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
#endif
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        QByteArray answer;
        char buf[4096];
#ifdef _WIN32
        ASSERT_EQ(::send(fd, request.constData(), int(request.size()), 0), request.size());
        ::shutdown(fd, SD_SEND);
        const DWORD waitMs = 10000;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
        int n = 0;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            answer.append(buf, qsizetype(n));
        ::closesocket(fd);
#else
        ASSERT_EQ(::write(fd, request.constData(), size_t(request.size())), request.size());
        ::shutdown(fd, SHUT_WR);
        timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ssize_t n = 0;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            answer.append(buf, qsizetype(n));
        ::close(fd);
#endif
        EXPECT_EQ(n, 0);  // the server closed its end after the answer
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.left(80).toStdString();
        EXPECT_TRUE(answer.contains("Sušara 2"));
    }
}

// A peer with an address of its own is listed as it is. One on loopback is listed if the page was
// opened over loopback. One that listens on all addresses is given the host the asker used, if its
// address family fits.
TEST_F(WebServerTest, PeersAreListedOnlyWhereTheirPageCanBeReachedFromTheAsker) {
    config.peers = [] {
        const auto peer = [](int channel, const char* address, bool tls = false) {
            // The port tells the peers apart in the expected links: 8083 is channel 3, the one
            // peer with https.
            return QJsonObject{{"channel", channel}, {"address", address}, {"port", 8080 + channel}, {"tls", tls}};
        };
        return QJsonArray{peer(2, "127.0.0.1"), peer(3, "0.0.0.0", true), peer(4, "::"), peer(5, "192.0.2.7"),
                          peer(6, "*"), peer(7, "::1")};
    };
    // Without a password the foreign host names below would be answered with 403 and no list at
    // all.
    config.passwordVerifier = MakePasswordVerifier(QStringLiteral("kiln"), 2000);
    const quint16 port = start();
    const QByteArray auth = "Authorization: Basic " + QByteArray("x:kiln").toBase64() + "\r\n";
    // By the Host the page was opened with: the tabs' addresses.
    const std::vector<std::pair<QByteArray, QStringList>> cases = {
        {"192.0.2.2:9000",
         {"https://192.0.2.2:8083/", "http://192.0.2.7:8085/", "http://192.0.2.2:8086/"}},
        {"[2001:db8::2]:9000", {"http://[2001:db8::2]:8084/", "http://192.0.2.7:8085/", "http://[2001:db8::2]:8086/"}},
        {"127.0.0.1:9000",
         {"http://127.0.0.1:8082/", "https://127.0.0.1:8083/", "http://[::1]:8084/", "http://192.0.2.7:8085/",
          "http://127.0.0.1:8086/", "http://[::1]:8087/"}},
        {"[::1]:9000",
         {"http://127.0.0.1:8082/", "https://127.0.0.1:8083/", "http://[::1]:8084/", "http://192.0.2.7:8085/",
          "http://[::1]:8086/", "http://[::1]:8087/"}},
        {"localhost:9000",
         {"http://127.0.0.1:8082/", "https://127.0.0.1:8083/", "http://[::1]:8084/", "http://192.0.2.7:8085/",
          "http://localhost:8086/", "http://[::1]:8087/"}},
        {"kiln-pc.example",
         {"https://kiln-pc.example:8083/", "http://kiln-pc.example:8084/", "http://192.0.2.7:8085/",
          "http://kiln-pc.example:8086/"}},
        // A name that is no host name is not put into a link.
        {"kiln-pc/x@evil.example", {}},
        {"a\"b", {}},
    };
    for (const auto& [host, urls] : cases) {
        SCOPED_TRACE(host.toStdString());
        const HttpAnswer a =
            Fetch(port, "GET /api/v1/peers HTTP/1.1\r\nHost: " + host + "\r\n" + auth + "Connection: close\r\n\r\n");
        // The request succeeds even for the unusable host names. The list is then empty, without
        // even the peer at 192.0.2.7.
        ASSERT_EQ(a.status, 200);
        QStringList got;
        for (const QJsonValue& p : JsonOf(a)["peers"].toArray())
            got << p["url"].toString();
        EXPECT_EQ(got, urls);
    }
}

TEST(WebAuth, PasswordsCheckAgainstTheirVerifier) {
    // The tests below rely on the verifier being text with parts separated by dollar signs, from
    // which the password cannot be read.
    const QByteArray v = MakePasswordVerifier(QStringLiteral("pass word"), 2000);
    EXPECT_FALSE(v.contains("pass"));
    EXPECT_TRUE(CheckPassword(v, "pass word"));
    EXPECT_FALSE(CheckPassword(v, "pass wore"));
    EXPECT_FALSE(CheckPassword(v, ""));
    EXPECT_NE(MakePasswordVerifier(QStringLiteral("pass word"), 2000), v);  // salted
    // A verifier that cannot be used must match nothing. The empty password is tried because
    // missing fields might otherwise compare equal to it.
    for (const QByteArray& bad : {QByteArray(), QByteArray("plain"), QByteArray("pbkdf2-sha256$1$AA==$AA=="),
                                  QByteArray("pbkdf2-sha256$2000$$"), QByteArray("md5$2000$AA==$AA==")})
        EXPECT_FALSE(CheckPassword(bad, "")) << bad.toStdString();
    // The split is at the first colon, so a password may contain colons itself: "u:p:q" gives
    // "p:q".
    EXPECT_EQ(BasicPassword("Basic " + QByteArray("u:p:q").toBase64()), QByteArray("p:q"));
    // The scheme is matched without regard to case. An empty password is a value of its own here,
    // unlike the two cases below, which give none.
    EXPECT_EQ(BasicPassword("basic " + QByteArray(":").toBase64()), QByteArray(""));
    EXPECT_FALSE(BasicPassword("Basic " + QByteArray("nocolon").toBase64()));
    EXPECT_FALSE(BasicPassword("Digest abc"));
}

TEST(WebAuth, TheThrottleForgetsAQuietAddressAndKeepsItsBound) {
    // The throttle takes the time as an argument, so it can be tried without a server and without
    // waiting.
    LoginThrottle t;
    const QHostAddress a(QStringLiteral("10.0.0.1"));
    qint64 now = 1000000;
    for (int i = 0; i < LoginThrottle::kFreeMisses; ++i)
        t.missed(a, now);
    // The last of the free misses is the one that starts the first wait.
    EXPECT_EQ(t.waitMs(a, now), LoginThrottle::kFirstWaitMs);
    // The same client through an IPv6 socket.
    EXPECT_EQ(t.waitMs(QHostAddress(QStringLiteral("::ffff:10.0.0.1")), now), LoginThrottle::kFirstWaitMs);
    // Thirty further misses would double the wait far beyond any use, so it has to stop at the
    // longest one.
    for (int i = 0; i < 30; ++i)
        t.missed(a, now);
    EXPECT_EQ(t.waitMs(a, now), LoginThrottle::kLongestWaitMs);
    // One millisecond past the time after which an address is forgotten. The next miss then counts
    // as the first and brings no wait.
    now += LoginThrottle::kForgetMs + 1;
    t.missed(a, now);
    EXPECT_EQ(t.waitMs(a, now), 0);
    // A flood of addresses never grows the table past its bound, and the newest are the ones kept.
    for (quint32 i = 0; i < quint32(LoginThrottle::kMaxAddresses) + 10; ++i)
        for (int k = 0; k < LoginThrottle::kFreeMisses; ++k)
            t.missed(QHostAddress(0x0b000000u + i), now + i);
    EXPECT_GT(t.waitMs(QHostAddress(0x0b000000u + quint32(LoginThrottle::kMaxAddresses) + 9), now), 0);
    EXPECT_EQ(t.waitMs(QHostAddress(0x0b000000u), now), 0);
}

} // namespace
} // namespace tev
