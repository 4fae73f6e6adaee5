// Progress lines, the monitoring-plugin status line and the JSON report.
#include "cli/report.h"

#include "cli/clock.h"
#include "protocol/safe_text.h"

#include <cstdio>
#include <unistd.h>

namespace Cli {

// Warnings are stored like messages but are shown even at level 0, where message() only stores
// them.
void Progress::warning(const std::string& text) {
    m_messages.push_back(text);
    show(text);
}

void Progress::message(const std::string& text) {
    m_messages.push_back(text);
    if (m_level > 0)
        show(text);
}

// Builds the whole line first, with the milliseconds since m_startUs at level 2: 42,300 µs elapsed
// gives "[42 ms] ".
void Progress::show(const std::string& text) const {
    std::string line;
    if (m_level >= 2) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "[%lld ms] ",
                      (long long)((monoUs() - m_startUs) / 1000));
        line = prefix;
    }
    // Host text in a message (a reply, a failure) reaches a terminal: escaped, never raw.
    line += Protocol::safeText(text);
    line += '\n';
    // One write per line, so lines from a trace on the same stream never interleave mid-line.
    const char* p = line.data();
    size_t left = line.size();
    // A short write sends only the remainder again, and a zero or failed write drops the rest of
    // the line.
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            break; // standard error gone: nothing better to do than carry on quietly
        p += n;
        left -= size_t(n);
    }
}

// Maps the plugin exit codes 0 to 2 to their names; 3 and any other value give "UNKNOWN".
const char* stateName(int state) {
    switch (state) {
    case 0:
        return "OK";
    case 1:
        return "WARNING";
    case 2:
        return "CRITICAL";
    default:
        return "UNKNOWN";
    }
}

namespace {

// " (0.012 s, above the warning 0.010 s)", or for a range " (0.012 s, outside the critical
// range 0.5:1)" / "inside the warning range @0:0.5".
std::string thresholdNote(double total, const Threshold& t, const char* name) {
    char buf[160];
    // Only the bare "N" form is described as an upper bound; "0:10" has the same bounds but is
    // shown as a range, its text passed through oneLine.
    if (t.plainUpperBound())
        std::snprintf(buf, sizeof buf, " (%.3f s, above the %s %.3f s)", total, name, t.high);
    else
        std::snprintf(buf, sizeof buf, " (%.3f s, %s the %s range %s)", total,
                      t.inside ? "inside" : "outside", name, oneLine(t.text).c_str());
    return buf;
}

} // namespace

// Critical is tested first, so a total that raises both thresholds ends CRITICAL with only the
// critical note; a total of 0.012 with -w 0.010 and -c 0.020 gives state 1 and " (0.012 s, above
// the warning 0.010 s)".
void applyThresholds(CheckOutcome& o) {
    if (o.crit.alerts(o.total)) {
        o.state = 2;
        o.summary += thresholdNote(o.total, o.crit, "critical");
    } else if (o.warn.alerts(o.total)) {
        o.state = 1;
        o.summary += thresholdNote(o.total, o.warn, "warning");
    } else {
        o.state = 0;
        char buf[48];
        std::snprintf(buf, sizeof buf, " (%.3f s)", o.total);
        o.summary += buf;
    }
}

// Escapes first, then turns each '|' into '/', since a '|' in the summary would be read as the
// start of the performance data.
std::string oneLine(const std::string& text) {
    std::string out = Protocol::safeText(text);
    for (char& c : out)
        if (c == '|')
            c = '/';
    return out;
}

namespace {

// One performance value; the thresholds go in as given, in the same range format.
void perf(std::string& out, const char* name, double value, const Threshold* warn = nullptr,
          const Threshold* crit = nullptr) {
    // A negative time means the step was not reached, so it leaves no field at all rather than a
    // zero.
    if (value < 0)
        return;
    char buf[64];
    // Only the first field goes without a leading space; a total of 0.004 with -w 1 and -c 2 gives
    // "total=0.004000s;1;2;;", and unset thresholds leave their slots empty.
    std::snprintf(buf, sizeof buf, "%s%s=%.6fs;", out.empty() ? "" : " ", name, value);
    out += buf;
    if (warn && warn->set)
        out += warn->text;
    out += ';';
    if (crit && crit->set)
        out += crit->text;
    out += ";;";
}

void jsonThreshold(std::string& out, const char* name, const Threshold& t) {
    out += '"';
    out += name;
    out += "\":";
    if (t.set)
        appendJsonString(out, t.text);
    else
        out += "null";
}

// Negative times become JSON null, as they are left out of the performance data.
void jsonNumber(std::string& out, const char* name, double v) {
    char buf[64];
    if (v < 0)
        std::snprintf(buf, sizeof buf, "\"%s\":null", name);
    else
        std::snprintf(buf, sizeof buf, "\"%s\":%.6f", name, v);
    out += buf;
}

void jsonField(std::string& out, const char* name, const std::string& value) {
    out += '"';
    out += name;
    out += "\":";
    appendJsonString(out, value);
}

} // namespace

std::string statusLine(const CheckOutcome& o) {
    std::string perfData;
    perf(perfData, "connect", o.connect);
    perf(perfData, "service", o.service);
    perf(perfData, "keydelta", o.keyDelta);
    perf(perfData, "login", o.login);
    perf(perfData, "expect", o.expect);
    perf(perfData, "total", o.total, &o.warn, &o.crit);
    // When no time is known the " | " separator is left out.
    std::string line = std::string("QUILLON ") + stateName(o.state) + " - " + oneLine(o.summary);
    if (!perfData.empty())
        line += " | " + perfData;
    return line;
}

void appendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += ch;
        } else if (u < 32 || u == 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else if (u < 128) {
            out += ch;
        } else { // Latin-1 to UTF-8
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        }
    }
    out += '"';
}

// Written in a fixed key order, with every string passed through appendJsonString; exit_code
// repeats the state as a number.
std::string jsonReport(const CheckOutcome& o, const std::vector<std::string>& messages) {
    std::string out = "{";
    jsonField(out, "status", stateName(o.state));
    out += ",\"exit_code\":" + std::to_string(o.state) + ",";
    jsonField(out, "summary", o.summary);
    out += ",";
    jsonField(out, "failure", o.failure);
    out += ",";
    jsonField(out, "host", o.host);
    out += ",";
    jsonField(out, "port", o.port);
    out += ",";
    jsonField(out, "service", o.service_name);
    out += ",";
    jsonField(out, "user", o.user);
    out += std::string(",\"encrypted\":") + (o.encrypted ? "true" : "false") + ",";
    jsonField(out, "login_reply", o.loginReply);
    out += ",\"times\":{";
    jsonNumber(out, "connect", o.connect);
    out += ",";
    jsonNumber(out, "service", o.service);
    out += ",";
    jsonNumber(out, "keydelta", o.keyDelta);
    out += ",";
    jsonNumber(out, "login", o.login);
    out += ",";
    jsonNumber(out, "expect", o.expect);
    out += ",";
    jsonNumber(out, "total", o.total);
    out += "},\"thresholds\":{";
    jsonThreshold(out, "warning", o.warn);
    out += ",";
    jsonThreshold(out, "critical", o.crit);
    out += "},\"messages\":[";
    // Messages keep the order they were recorded in, with commas only between them.
    for (size_t i = 0; i < messages.size(); ++i) {
        if (i)
            out += ",";
        appendJsonString(out, messages[i]);
    }
    out += "]}";
    return out;
}

} // namespace Cli
