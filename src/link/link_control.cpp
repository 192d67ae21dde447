#include "link_control.h"

#include "link/link_status.h"
#include "link/visible_text.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace tev {

namespace {

int roundHalfEven16(double v) {
    const double r = std::nearbyint(v);  // the default rounding mode: to nearest, halves to even
    return int(std::clamp(r, 0.0, 65535.0));
}

} // namespace

Link::Link(TCommSetup& settings, const TransportFactory& make) : setup_(settings) {
    // The callback looks up the sleeper at each pause, so one set after construction still takes
    // effect. It captures this link, which must outlive its transports' use of it.
    for (int k = 0; k < kTransportKinds; ++k)
        transports_[size_t(k)] = make(TransportKind(k), [this](int ms) { pause(ms); });
}

void Link::pause(int ms) const {
    if (sleep_)
        sleep_(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint8_t Link::EffectiveRetries() const { return line().attempts(setup_); }

LinkResult Link::result() const { return {state_.Status, state_.Message}; }

LinkResult Link::LinkOpen() {
    const Use use(*this);
    const TransportStep step = line().open(setup_, state_.GatewayUser);
    state_.Message = (step.ok() ? QStringLiteral("Open: ") : QStringLiteral("Error: ")) + step.text;
    state_.Status = step.status;
    setup_.RetryLeft = EffectiveRetries();
    return result();
}

LinkResult Link::LinkClose() {
    const Use use(*this);
    Transport& active = line();
    // A line left open from before a change of link type is not kept either.
    for (const auto& other : transports_)
        if (other.get() != &active)
            other->drop();
    const std::optional<int> closed = active.close();
    if (!closed)
        return {};  // nothing was open: the record keeps its last step
    state_.Status = *closed;
    state_.Message = (*closed == StatusOk ? QStringLiteral("Close: ") : QStringLiteral("Error close: ")) +
                     active.description(setup_);
    return result();
}

LinkResult Link::LinkSetup() {
    const Use use(*this);
    state_.CharTime = CharTimeMs(BaudValueOf(setup_.Baud), ParityCodeOf(setup_.Parity), StopBitsCodeOf(setup_.StopBits),
                                 DataBitsCodeOf(setup_.DataBits));
    const TransportStep step = line().setUp(setup_);
    state_.Status = step.status;
    if (step.ok()) {
        // The four texts may be the gateway's own words.
        state_.Message = QStringLiteral("Setup port: ") + VisibleText(setup_.Baud) + QLatin1Char(',') +
                         VisibleText(setup_.DataBits) + QLatin1Char(',') + VisibleText(setup_.Parity) +
                         QLatin1Char(',') + VisibleText(setup_.StopBits) + QLatin1Char(',') +
                         QString::number(setup_.Retrying);
    } else {
        state_.Message = QStringLiteral("Error setup port");
    }
    if (!step.text.isEmpty())
        state_.Message += QStringLiteral(" - ") + step.text;
    return result();
}

LinkResult Link::LinkTimeouts(int answerChars, int requestChars) {
    const Use use(*this);
    state_.Message.clear();
    if (setup_.TimeOut != 0) {
        answerChars = 0;
        requestChars = 0;
    }
    const int mult = setup_.EnableRedirect ? 3 : 1;
    int r = roundHalfEven16(answerChars * mult * state_.CharTime);
    int t = roundHalfEven16(requestChars * state_.CharTime);
    if (r == 0)
        r = std::min(setup_.TimeOut * mult, 65535);
    if (t == 0)
        t = setup_.TimeOut;
    const TransportStep step = line().setTimeouts(r, t, setup_);
    state_.Status = step.status;
    if (!step.ok()) {
        state_.Message = QStringLiteral("Error setup timeout - ") + step.text;
        return result();
    }
    receiveMs_ = r;
    transmitMs_ = t;
    state_.Message = QStringLiteral("TimeOutRec=%1, TimeOutTrans=%2").arg(r).arg(t);
    return result();
}

LinkResult Link::LinkSendText(const QByteArray& text) {
    const Use use(*this);
    state_.Status = line().send(text, setup_);
    return {state_.Status, {}};
}

LinkResult Link::LinkReceiveText(QByteArray& text) {
    const Use use(*this);
    text.clear();
    state_.Status = line().receive(text, setup_);
    return {state_.Status, {}};
}

} // namespace tev
