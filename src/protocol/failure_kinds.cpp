#include "protocol/failure_kinds.h"

#include <cstdio>

namespace Protocol {

// Each row sits at its kind's own number.
static_assert([] {
    for (int i = 0; i < int(sizeof failureKinds / sizeof failureKinds[0]); ++i)
        if (int(failureKinds[i].kind) != i)
            return false;
    return true;
}());

const char* failureKindName(FailureKind kind) {
    return isFailureKind(int(kind)) ? failureKindRow(kind).name : "unknown";
}

namespace {

// Seconds as the tools print them: three significant digits, no trailing zeros.
std::string seconds(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", value);
    return buf;
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

} // namespace

std::string loginTimeoutText(double s) {
    return "Timed out after " + seconds(s) + " seconds during the login";
}

std::string expectTimeoutText(std::string_view wanted, double s) {
    return quoted(wanted) + " not received within " + seconds(s) + " seconds";
}

std::string expectClosedText(std::string_view wanted) {
    return quoted(wanted) + " not received before the host closed the connection";
}

} // namespace Protocol
