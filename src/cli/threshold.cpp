// Parsing and applying the monitoring plugins' ranges.
#include "cli/threshold.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Cli {

namespace {

// A whole decimal number, finite, with nothing after it.
bool parseNumber(const std::string& text, double& out) {
    // Rejects a leading space or '+', which strtod would accept; errno catches overflow, and *end
    // any trailing text.
    if (text.empty() || text.front() == ' ' || text.front() == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno || *end || !std::isfinite(v))
        return false;
    // strtod takes hexadecimal and exponents; a threshold is written in plain decimals.
    for (char c : text)
        if (!(c == '-' || c == '.' || (c >= '0' && c <= '9')))
            return false;
    out = v;
    return true;
}

} // namespace

// The ends belong to the range: "10" is [0, 10], so 10 raises nothing while 10.5 or -1 alerts;
// with '@' the test is reversed.
bool Threshold::alerts(double value) const {
    if (!set)
        return false;
    const bool within = value >= low && value <= high;
    return inside ? within : !within;
}

bool Threshold::plainUpperBound() const {
    // "0:10" has the same bounds as "10" but contains a colon, so it is reported as a range.
    return set && !inside && low == 0 && text.find(':') == std::string::npos;
}

bool parseThreshold(const std::string& text, Threshold& out) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Threshold t;
    t.set = true;
    t.text = text;
    std::string body = text;
    if (!body.empty() && body.front() == '@') {
        t.inside = true;
        body.erase(0, 1);
    }
    const size_t colon = body.find(':');
    if (colon == std::string::npos) {
        if (!parseNumber(body, t.high))
            return false;
    } else {
        const std::string start = body.substr(0, colon);
        const std::string end = body.substr(colon + 1);
        // "~" opens the low end; an empty start keeps low at 0, so ":5" is [0, 5]; an empty end
        // makes high infinite, and ":" alone is refused.
        if (start == "~")
            t.low = -inf;
        else if (!start.empty() && !parseNumber(start, t.low))
            return false;
        if (end.empty())
            t.high = inf;
        else if (!parseNumber(end, t.high))
            return false;
        if (start.empty() && end.empty())
            return false;
    }
    // Refuses reversed bounds such as "20:10"; out is assigned only on success.
    if (t.low > t.high)
        return false;
    out = t;
    return true;
}

} // namespace Cli
