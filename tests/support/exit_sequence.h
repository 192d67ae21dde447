#pragma once

#include "session/session.h"
#include "support/wait.h"

#include <QObject>
#include <QString>

namespace tev::test {

// The session's exit sequence, served to its end; whether it went well (false also when it did
// not end within `ms`).
inline bool RunExitSequence(Session& s, int left, int top, int height, int width, QString* error = nullptr,
                            int ms = 60000) {
    bool done = false, ok = false;
    QString why;
    const QMetaObject::Connection c = QObject::connect(&s, &Session::exited, [&](bool o, const QString& e) {
        done = true;
        ok = o;
        why = e;
    });
    s.ExitSequence(left, top, height, width);
    waitUntil([&] { return done; }, ms);
    QObject::disconnect(c);
    if (error)
        *error = why;
    return done && ok;
}

} // namespace tev::test
