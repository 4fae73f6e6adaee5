/*
 * Reads the open-file limit, lifts the soft limit to the hard one, and turns the limits into
 * counts.
 */
#include "fd_limit.h"

#include <limits>
#include <sys/resource.h>

namespace RefHost {

namespace {
qint64 asCount(rlim_t v) {
    return v == RLIM_INFINITY ? -1
                              : qint64(qMin<rlim_t>(v, rlim_t(std::numeric_limits<qint64>::max())));
}
} // namespace

DescriptorLimit raiseDescriptorLimit() {
    DescriptorLimit out;
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return {-1, -1, -1};
    out.before = asCount(lim.rlim_cur);
    // If setrlimit fails, lim keeps the old values, so soft stays equal to before.
    if (lim.rlim_cur != lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    out.soft = asCount(lim.rlim_cur);
    out.hard = asCount(lim.rlim_max);
    return out;
}

qint64 clientsWithin(qint64 softLimit) {
    if (softLimit < 0)
        return -1;
    // Example: a soft limit of 1024 leaves 1008 clients; one of 10 leaves 0.
    return qMax<qint64>(0, softLimit - kOwnDescriptors);
}

} // namespace RefHost
