/*
 * Makes the transport for a kind of line from a constant table that pairs each kind with its maker
 * function.
 */
#include "transport.h"

#include "link/gateway_transport.h"
#include "link/serial_transport.h"

namespace tev {

namespace {

struct Backend {
    TransportKind kind;
    std::unique_ptr<Transport> (*make)(Transport::Pause pause);
};

// One row per kind of line, in the order of TransportKind.
constexpr Backend kBackends[kTransportKinds] = {
    {TransportKind::Serial, [](Transport::Pause pause) -> std::unique_ptr<Transport> {
         return std::make_unique<SerialTransport>(std::move(pause));
     }},
    {TransportKind::Gateway, [](Transport::Pause) -> std::unique_ptr<Transport> {
         return std::make_unique<GatewayTransport>();
     }},
};

// MakeTransport uses the kind's number as the row index, so a misplaced row would build the wrong
// line; these checks stop the build instead.
static_assert(kBackends[size_t(TransportKind::Serial)].kind == TransportKind::Serial);
static_assert(kBackends[size_t(TransportKind::Gateway)].kind == TransportKind::Gateway);

} // namespace

// The kind is not range-checked and must be below kTransportKinds.
std::unique_ptr<Transport> MakeTransport(TransportKind kind, Transport::Pause pause) {
    return kBackends[size_t(kind)].make(std::move(pause));
}

} // namespace tev
