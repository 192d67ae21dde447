#pragma once

namespace tev {

// Link status codes, shared by the link control and the frame layer.
enum LinkStatusCode : int {
    StatusOk = 0,
    StatusNoEnd = 2,
    StatusCheckByte = 3,
    StatusSize = 4,
    StatusRedirect = 5,
    StatusAddress = 7,
    StatusNoStart = 8,
    StatusProtocolError = 10,
    StatusNoAnswer = 11,
    StatusPortFailure = 13,
    StatusTcpFailure = 14,
};

// 11, 13 and 14: the failures the communication thread counts.
constexpr bool IsLinkFailure(int status) {
    return status == StatusNoAnswer || status == StatusPortFailure || status == StatusTcpFailure;
}

} // namespace tev
