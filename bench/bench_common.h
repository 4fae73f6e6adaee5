// Small helpers shared by the benchmarks: process CPU time and resident memory.
#pragma once

#include "posix/clock.h"

#include <QByteArray>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

namespace bench {

// CPU seconds (user + system) used by this process so far.
inline double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Wall-clock seconds on the program's monotonic clock.
inline double wallSeconds() {
    return double(Posix::monoNs()) / 1e9;
}

// Resident memory of this process in MiB, from /proc/self/status (VmRSS).
inline double residentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// 80-column host output, `size` bytes of it: numbered lines of 78 printable characters, CR, LF.
inline QByteArray hostText(qsizetype size) {
    QByteArray text;
    text.reserve(size);
    for (int n = 0; text.size() < size; ++n) {
        QByteArray line = "line " + QByteArray::number(n) + ": ";
        for (int k = 0; line.size() < 78; ++k)
            line.append(char(33 + (n + k) % 94));
        text += line + "\r\n";
    }
    text.truncate(size);
    return text;
}

} // namespace bench
