// Thresholds of `check` in the monitoring plugins' range format: "10" (0 to 10), "10:" (10 or
// more), "~:10" (10 or less), "10:20" (10 to 20) and "@10:20" (alert inside 10 to 20 instead of
// outside). A value outside the range (inside, with '@') raises the alert; the ends belong to
// the range.
#pragma once

#include <string>

namespace Cli {

struct Threshold {
    bool set = false;
    bool inside = false; // '@': alert when the value is within [low, high]
    double low = 0;      // -infinity for '~'
    double high = 0;     // +infinity when the end is left out
    std::string text;    // as given, for the performance data

    // True when the value raises this threshold's alert (never when it is not set).
    bool alerts(double value) const;
    // True for the plain "N" form: alert above N.
    bool plainUpperBound() const;
};

// Parses a range; false (out untouched) when the text is not one or its start is above its end.
bool parseThreshold(const std::string& text, Threshold& out);

} // namespace Cli
