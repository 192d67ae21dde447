#pragma once

#include "base/queued_calls.h"
#include "plant/plant_client.h"
#include "plant/plant_payloads.h"
#include "plant/plant_settings.h"
#include "protocol/sensor_store.h"
#include "services/alarm_event.h"
#include "session/read_model.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <memory>

namespace tev {

class Session;

// The copy's link to the plant: reads the session's read model (the probes, the module, the
// link) on the user-interface thread and hands it to the MQTT client, which runs on its own
// thread. Every call made on the scan's behalf only builds a small text and appends it to a list.
class PlantLink : public QObject {
    Q_OBJECT
public:
    // The longest a change of the module or the link waits, so a burst of them is one message.
    static constexpr int kCoalesceMs = 200;

    explicit PlantLink(Session& session, QObject* parent = nullptr);
    ~PlantLink() override;

    // Reads the options from the channel file and starts, restarts or stops the client.
    void reload();
    // Starts with these options (tests and the benchmark give them directly).
    void startWith(const TPlantOptions& options, const PlantClient::Config& tuning = {});
    void stop();
    PlantClient* client() { return client_.get(); }
    const QString& prefix() const { return prefix_; }
    // Where the messages wait for the broker: "MqttQueue_<channel>" in the working folder.
    QString queueFolder() const;

public slots:
    // One change of an alarm (raised, acknowledged, cleared): sent with QoS 1, never dropped.
    void alarmChanged(const tev::AlarmChange& change);

private:
    void readingStored(int slot);
    void publishState();
    // Brings Home Assistant's sensors in line with the probes the slots hold now; `again` sends
    // those already there once more (the device they belong to changed).
    void updateDiscovery(bool again = false);
    DiscoveryDevice device() const;
    // The client id (or the discovery prefix) changed: the device announced under the old one goes.
    void forgetDevice(const DiscoveryDevice& old);

    Session& s_;
    QueuedCalls calls_{this};  // the client thread's log lines; goes after the client
    std::unique_ptr<PlantClient> client_;
    TPlantOptions options_;
    QString prefix_;
    QString nodeId_;
    QTimer stateTimer_;
    // What the link said last: the closing message goes out when the session's model may be gone.
    LinkCondition linkCondition_ = LinkCondition::NotTold;
    QByteArray sentModule_, sentLink_;
    // What this client told Home Assistant of each slot's sensors [1..14]: nothing yet, that they
    // are gone, or that they are there.
    enum class Announced { Nothing, Removed, Sensors };
    std::array<Announced, kProbeSlots + 1> announced_{};
    // The slot's last stored reading found no probe in it [1..14].
    std::array<bool, kProbeSlots + 1> noProbe_{};
};

// Gives the session its plant link (a child of it), started once the event loop runs. Logs what
// it does in the session's log.
PlantLink* AttachPlantLink(Session& session);

} // namespace tev
