#pragma once

#include <QByteArray>

namespace tev {

// The first look at a request's head (request line and header lines, up to the empty line), before
// the HTTP parser sees it, so that a malformed or unwanted request gets a plain error answer.
struct HeadCheck {
    enum Result { Incomplete, Valid, Invalid };
    Result result = Incomplete;
    int status = 0;          // the error answer's status when Invalid
    qsizetype headEnd = 0;   // bytes up to and including the empty line when Valid
    bool keepAlive = true;   // HTTP/1.1 without "Connection: close"
};

// `maxHead` bounds the head; a longer one is Invalid with 431 (414 while still in the request line).
HeadCheck CheckRequestHead(const QByteArray& data, qsizetype maxHead);

} // namespace tev
