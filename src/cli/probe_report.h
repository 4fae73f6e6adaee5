// The probe's outputs: a readable table, one JSON object, JUnit XML and TAP.
#pragma once

#include "cli/probe.h"

#include <string>
#include <vector>

namespace Cli {

struct ProbeTarget {
    std::string where;   // "host:port"
    std::string service;
    std::string user;
    bool keyed = false;
};

// The line above the table, one table row per case, and the summary below it.
std::string tableHead(const ProbeTarget& t);
std::string tableRow(const ProbeCase& c);
std::string tableFoot(const std::vector<ProbeCase>& cases, double seconds);

std::string probeJson(const ProbeTarget& t, const std::vector<ProbeCase>& cases, double seconds);
// One testsuite "quillon-probe", a testcase per case: FAIL as failure, SKIP as skipped, WARN
// as a passing case whose system-out holds the warning.
std::string probeJunit(const ProbeTarget& t, const std::vector<ProbeCase>& cases, double seconds);
std::string probeTap(const std::vector<ProbeCase>& cases);

} // namespace Cli
