#include "port_list.h"

namespace tev {

QString PortStateText(PortState state) {
    switch (state) {
    case PortState::Disabled: return QStringLiteral("disabled");
    case PortState::Free: return QStringLiteral("free");
    case PortState::Used: return QStringLiteral("used");
    case PortState::Disconnected: return QStringLiteral("disconnected");
    case PortState::Unknown: break;
    }
    return QStringLiteral("---");
}

} // namespace tev
