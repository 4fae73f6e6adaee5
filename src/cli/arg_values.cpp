/*
 * Parses option values strictly, requiring the whole text to be a number inside a bounded range,
 * and holds the shared end of every command's getopt_long switch.
 */
#include "cli/arg_values.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Cli {

bool decimalArg(const char* text, double low, double high, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // A trailing unit, as in "1.5s", leaves end on 's' and fails. NaN and infinity fail before the
    // range test.
    if (!end || end == text || *end != '\0' || !std::isfinite(v) || !(v >= low && v <= high))
        return false;
    out = v;
    return true;
}

bool wholeArg(const char* text, long low, long high, long& out) {
    // strtol would accept a sign, so checking the first character rejects "-5", "+5" and empty
    // text.
    if (!*text || *text == '-' || *text == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // errno catches overflow (ERANGE) before the range test.
    if (errno || *end || v < low || v > high)
        return false;
    out = v;
    return true;
}

int optionSwitchEnd(int c, const std::string& name, const char* help,
                    const std::function<int(const std::string&)>& usage) {
    if (c == 'h') {
        std::fputs(help, stdout);
        return 0;
    }
    if (c == ':')
        return usage("option " + name + " needs a value");
    return usage("unknown option " + name);
}

} // namespace Cli
