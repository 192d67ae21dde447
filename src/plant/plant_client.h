#pragma once

#include "plant/plant_queue.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

struct mosquitto;

namespace tev {

// The copy's client of the plant's MQTT broker, on a thread of its own. The calls that hand it
// messages only take a lock long enough to append to a list, so the scan never waits for the
// broker; the client thread writes them to the disk queue and sends them in order.
class PlantClient {
public:
    struct Config {
        QString host = QStringLiteral("localhost");
        int port = 1883;
        QString clientId;
        QString user;
        QString password;
        QString caFile;
        QString certificate;
        QString key;
        QString statusTopic;   // "online" / "offline", retained, the last will
        QString queueFolder;
        size_t queueReadings = PlantQueue::kDayOfReadings;
        // Pauses between attempts: from the shortest, doubled after each failure, up to the longest.
        int reconnectMinMs = 1000;
        int reconnectMaxMs = 60000;
        // An attempt whose broker has not answered by then is given up.
        int connectTimeoutMs = 10000;
        int keepAliveS = 30;
        // Messages sent and not yet acknowledged at any time.
        int window = 32;
        // A connection lost sooner than this after it was made did not hold; two such in a row are
        // the broker handing the client id to another client, each time the other comes back.
        int stableMs = 120000;
    };
    // `problem`: the operator must hear of it whatever the log switch says.
    using LogFn = std::function<void(const QString& line, bool problem)>;

    // `log` is called on the client thread.
    PlantClient(Config config, LogFn log);
    ~PlantClient();
    PlantClient(const PlantClient&) = delete;
    PlantClient& operator=(const PlantClient&) = delete;

    void start();
    // Sends "offline" (retained) when connected, disconnects and ends the thread; the queue stays.
    void stop();

    // A reading or an alarm: queued on disk, sent in order with QoS 1. While the disk takes no more
    // (full, or the queue's folder unusable) the messages wait in memory instead and go to the
    // broker from there: the newest readings up to kHeldReadings, every alarm, which also goes on
    // to the disk as soon as it takes it again.
    void publishQueued(PlantQueue::Kind kind, const QString& topic, const QByteArray& payload);
    // The latest state under `topic`, retained at the broker and sent again at each connection;
    // an empty payload removes the topic's retained message.
    void publishRetained(const QString& topic, const QByteArray& payload);

    static constexpr size_t kHeldReadings = 4096;

    bool connected() const { return connected_.load(); }
    // Connection attempts begun (each failure counts once).
    int attempts() const { return attempts_.load(); }
    // Messages the broker acknowledged, and those waiting in the queue.
    uint64_t delivered() const { return delivered_.load(); }
    size_t waiting() const { return waiting_.load(); }
    const Config& config() const { return config_; }

private:
    enum class Failure { None, Unreachable, Refused, BadLogin, NotAuthorised, Tls, Timeout, Lost, TakenOver };
    struct Inbox {
        bool retained;
        PlantQueue::Kind kind;
        QString topic;
        QByteArray payload;
    };

    void run();
    void drainInbox();
    // Messages the disk did not take, in order after everything on it.
    struct Held {
        uint64_t id;
        PlantQueue::Kind kind;
        QString topic;
        QByteArray payload;
        bool inFlight = false;
    };
    void hold(PlantQueue::Kind kind, const QString& topic, const QByteArray& payload);
    void keepHeldBound();
    // Moves what waits in memory to the disk once it takes it again; true when nothing waits there.
    bool settleHeld();
    void diskRefused(const QString& error);
    void diskTakes();
    bool attempt();
    void failed(Failure f, const QString& detail);
    void connectedNow();
    void lost(int rc);
    // The connection has lasted long enough to count as held.
    void held();
    void sendRetained();
    void sendQueued();
    void acked(int mid);
    void dropConnection();
    void say(const QString& line, bool problem = true) {
        if (log_)
            log_(line, problem);
    }
    QString where() const;
    QString address() const;

    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);

    Config config_;
    LogFn log_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Inbox> inbox_;
    bool stopping_ = false;

    // Client thread only.
    mosquitto* mosq_ = nullptr;
    PlantQueue queue_;
    enum class State { Idle, Connecting, Connected } state_ = State::Idle;
    qint64 connectStartedMs_ = 0;
    qint64 nextAttemptMs_ = 0;
    int pauseMs_ = 0;
    Failure outage_ = Failure::None;  // what the log last said about the running outage
    bool everConnected_ = false;
    qint64 connectedAtMs_ = 0;
    int shortConnections_ = 0;  // connections in a row that were lost before they held
    int connackRc_ = -1;
    int goodbyeMid_ = 0;
    std::map<QString, QByteArray> retained_;
    std::map<QString, bool> retainedDirty_;
    std::deque<Held> held_;
    uint64_t nextHeldId_ = 1;
    uint64_t heldDropped_ = 0;  // readings the memory could not keep in this spell
    bool diskRefusing_ = false;  // a spell in which the disk takes no messages
    qint64 nextDiskTryMs_ = 0;
    struct InFlight {
        int mid;
        uint64_t seq;  // on the disk; 0 for one held in memory
        bool done;
        uint64_t heldId = 0;
    };
    std::deque<InFlight> inFlight_;
    uint64_t nextSend_ = 0;  // the seq from which the next message to send is looked for
    bool droppedSaid_ = false;

    std::atomic<bool> connected_{false};
    std::atomic<int> attempts_{0};
    std::atomic<uint64_t> delivered_{0};
    std::atomic<size_t> waiting_{0};
};

} // namespace tev
