// How much processor time a 7-second delayMs wait costs (a spinning loop would use 100%).
#include "bench_common.h"
#include "util/utils.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Some unrelated event traffic, as a window would have: a 100 ms timer like the poll.
    QTimer poll;
    poll.start(100);
    auto measure = [](const char* what, auto wait) {
        const double cpu0 = bench::cpuSeconds(), wall0 = bench::wallSeconds();
        wait();
        const double cpu = bench::cpuSeconds() - cpu0, wall = bench::wallSeconds() - wall0;
        std::printf("%-24s %.2f s wall, %.3f s CPU = %.2f%% of one core (target < 5%%)\n", what,
                    wall, cpu, 100.0 * cpu / wall);
    };
    measure("delayMs(7000):", [] { Utils::delayMs(7000); });
    measure("70 x delayMs(100):", [] {
        for (int i = 0; i < 70; ++i)
            Utils::delayMs(100);
    });
    return 0;
}
