// What every benchmark shares: one report line per figure, and the readings of the process's own
// resources. A line is tab-separated so that ./scripts/bench can print it as a column table or as
// the README's Markdown table:
//   name, figure, goal, ratio (figure / goal: at most 1 meets the goal), control, note
// `control` is the same measurement without the thing measured (or the floor it is held against),
// so that a reader sees how much of a figure is the machine's and how much the program's.
#pragma once

#include <QFile>
#include <QtGlobal>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace tev::bench {

// The platform the caller chose (QT_QPA_PLATFORM), offscreen otherwise; before the application.
inline void offscreenUnlessChosen() {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline std::string format(double value, const char* unit, int decimals = 2) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f %s", decimals, value, unit);
    return buf;
}

inline void report(const std::string& name, double figure, double goal, const char* unit,
                   const std::string& control = "", const std::string& note = "", int decimals = 2) {
    std::printf("%s\t%s\t%s\t%.3f\t%s\t%s\n", name.c_str(), format(figure, unit, decimals).c_str(),
                format(goal, unit, decimals).c_str(), goal > 0 ? figure / goal : 0.0, control.c_str(),
                note.c_str());
    std::fflush(stdout);
}

// A line for a figure taken but too uncertain for a verdict (no ratio), with the reason.
inline void notResolved(const std::string& name, double figure, double goal, const char* unit,
                        const std::string& control, const std::string& why, int decimals = 2) {
    std::printf("%s\t%s\t%s\t-\t%s\tnot resolved: %s\n", name.c_str(), format(figure, unit, decimals).c_str(),
                format(goal, unit, decimals).c_str(), control.c_str(), why.c_str());
    std::fflush(stdout);
}

// Figures found below the least they can take: the measurement or its floor is wrong, and the
// benchmark's run fails (its exit status), after its other lines are printed.
inline int& figuresBelowFloor() {
    static int n = 0;
    return n;
}

// False, with a line on the error output, when `figure` is below `floor` by more than `noise`.
inline bool checkFloor(const std::string& name, double figure, double floor, double noise, const char* unit) {
    if (figure >= floor - noise)
        return true;
    std::fprintf(stderr, "FAILED: %s: %.2f %s is below its floor of %.2f %s by %.2f %s, more than the noise (%.2f %s)\n",
                 name.c_str(), figure, unit, floor, unit, floor - figure, unit, noise, unit);
    ++figuresBelowFloor();
    return false;
}

inline int exitStatus() { return figuresBelowFloor() > 0 ? 1 : 0; }

// A line for a figure that could not be taken, with the reason.
inline void skipped(const std::string& name, const std::string& why) {
    std::printf("%s\t-\t-\t-\t-\tskipped: %s\n", name.c_str(), why.c_str());
    std::fflush(stdout);
}

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

// The standard error of the mean of `v` (its spread over the square root of its count).
inline double standardError(const std::vector<double>& v) {
    if (v.size() < 2)
        return 0;
    double sum = 0;
    for (double x : v)
        sum += x;
    const double mean = sum / double(v.size());
    double squares = 0;
    for (double x : v)
        squares += (x - mean) * (x - mean);
    return std::sqrt(squares / double(v.size() - 1) / double(v.size()));
}

inline double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident memory of a process (this one by default), in MB.
inline double residentMb(const QString& pid = QStringLiteral("self")) {
    QFile f(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> w = f.readAll().split(' ');
    return w.size() > 1 ? double(w[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// CPU seconds (user + system) a process has used so far: from its CPU clock, to the nanosecond (a
// process that takes less than a clock tick in a window, such as a bare client, reads as nothing in
// /proc's tick counts), or from /proc when the clock cannot be read.
inline double processCpuSeconds(qint64 pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid_t(pid), &clock) == 0 && clock_gettime(clock, &t) == 0)
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> w = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (w.size() < 13)
        return 0;
    return double(w[11].toLongLong() + w[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace tev::bench
