#pragma once

#include <QByteArray>

#include <cstdlib>
#include <ctime>

namespace tev::test {

// Puts the process in a time zone (the TZ variable) for the guard's life: the clock's summer-time
// changes as a kiln PC in that zone sees them.
class LocalZone {
public:
    explicit LocalZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~LocalZone() {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    bool had_;
    QByteArray old_;
};

} // namespace tev::test
