// The process's limit on open files, which bounds how many clients the host can hold: each
// client takes one descriptor, and the host keeps a few of its own.
#pragma once

#include <QtGlobal>

namespace RefHost {

constexpr int kOwnDescriptors = 16; // standard streams, the listener, the event loop's own

struct DescriptorLimit {
    qint64 soft = 0; // the limit in force after raising (-1: none)
    qint64 hard = 0;
    qint64 before = 0; // the soft limit found at start-up
};

// Raises the soft limit on open files to the hard limit where it is lower, and returns the
// limits in force.
DescriptorLimit raiseDescriptorLimit();

// Clients the host can hold at once within a soft limit (-1: no limit).
qint64 clientsWithin(qint64 softLimit);

} // namespace RefHost
