// Writing the probe's results.
#include "cli/probe_report.h"

#include "cli/report.h"

#include <cstdio>

namespace Cli {

namespace {

int count(const std::vector<ProbeCase>& cases, ProbeVerdict v) {
    int n = 0;
    for (const ProbeCase& c : cases)
        n += c.verdict == v;
    return n;
}

std::string number(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6f", v);
    // Fixed six decimals for the JSON and JUnit times, e.g. 1.5 becomes "1.500000" and 0.25
    // becomes "0.250000".
    return b;
}

// Text for an XML attribute or element: 8-bit text read as Latin-1, written as UTF-8, with
// the characters XML 1.0 cannot carry shown as '?'.
std::string xml(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        // Only the four markup characters are escaped; an apostrophe passes as is, which holds
        // because every attribute this file writes is in double quotes.
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control characters other than tab and LF, CR among them, become '?'.
            if (c < 0x20 && c != '\t' && c != '\n')
                out += '?';
            else if (c >= 0x80) {
                // A byte of 0x80 or more is one Latin-1 character, so two UTF-8 bytes always
                // suffice, e.g. 0xE9: 0xE9>>6 is 3, giving 0xC3, and 0xE9&0x3f is 0x29, giving
                // 0xA9.
                out += char(0xc0 | (c >> 6));
                out += char(0x80 | (c & 0x3f));
            } else
                out += char(c);
        }
    }
    return out;
}

std::string withFigures(const ProbeCase& c) {
    // The figures go in parentheses behind the reason, e.g. why "slow" and figures "2.1 s" give
    // "slow (2.1 s)"; with no figures the reason stands alone.
    return c.figures.empty() ? c.why : c.why + " (" + c.figures + ")";
}

} // namespace

std::string tableHead(const ProbeTarget& t) {
    return "quillon-cli probe: " + t.where + ", service '" + t.service + "', user '" + t.user +
           "', " + (t.keyed ? "with a key" : "no key") + "\n\n" + "CASE                 VERDICT  WHY\n";
}

std::string tableRow(const ProbeCase& c) {
    char head[48];
    // Name left-aligned in 20 columns and verdict in 7; a longer name is not cut to 20 and pushes
    // the WHY column right.
    std::snprintf(head, sizeof head, "%-20s %-7s  ", c.name.c_str(), verdictName(c.verdict));
    return head + withFigures(c) + "\n";
}

std::string tableFoot(const std::vector<ProbeCase>& cases, double seconds) {
    char b[160];
    // The four verdict counts add up to the case count only because count is taken once per
    // verdict kind; seconds shown with one decimal.
    std::snprintf(b, sizeof b, "\n%zu cases: %d PASS, %d WARN, %d FAIL, %d SKIP in %.1f s\n",
                  cases.size(), count(cases, ProbeVerdict::pass), count(cases, ProbeVerdict::warn),
                  count(cases, ProbeVerdict::fail), count(cases, ProbeVerdict::skip), seconds);
    return b;
}

std::string probeJson(const ProbeTarget& t, const std::vector<ProbeCase>& cases, double seconds) {
    std::string o = "{\"target\":";
    appendJsonString(o, t.where);
    o += ",\"service\":";
    appendJsonString(o, t.service);
    o += ",\"user\":";
    appendJsonString(o, t.user);
    o += std::string(",\"keyed\":") + (t.keyed ? "true" : "false") + ",\"cases\":[";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ProbeCase& c = cases[i];
        // The comma goes before every case but the first, so an empty list gives "cases":[] and
        // the document stays valid JSON.
        o += i ? ",{\"name\":" : "{\"name\":";
        appendJsonString(o, c.name);
        o += ",\"verdict\":";
        appendJsonString(o, verdictName(c.verdict));
        o += ",\"why\":";
        appendJsonString(o, c.why);
        o += ",\"figures\":";
        appendJsonString(o, c.figures);
        o += ",\"seconds\":" + number(c.seconds) + "}";
    }
    // The totals repeat the table's footer figures so a reader of the JSON need not count the
    // cases itself.
    o += "],\"pass\":" + std::to_string(count(cases, ProbeVerdict::pass)) +
         ",\"warn\":" + std::to_string(count(cases, ProbeVerdict::warn)) +
         ",\"fail\":" + std::to_string(count(cases, ProbeVerdict::fail)) +
         ",\"skip\":" + std::to_string(count(cases, ProbeVerdict::skip)) +
         ",\"seconds\":" + number(seconds) + "}\n";
    return o;
}

std::string probeJunit(const ProbeTarget& t, const std::vector<ProbeCase>& cases, double seconds) {
    std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // errors is always 0; WARN is counted in tests but neither in failures nor in skipped, so to
    // JUnit it is a pass.
    o += "<testsuite name=\"quillon-probe\" tests=\"" + std::to_string(cases.size()) +
         "\" failures=\"" + std::to_string(count(cases, ProbeVerdict::fail)) +
         "\" errors=\"0\" skipped=\"" + std::to_string(count(cases, ProbeVerdict::skip)) +
         "\" time=\"" + number(seconds) + "\">\n";
    // Only target and service become properties; the user and the keyed flag appear in the table
    // and the JSON but not here.
    o += "  <properties>\n    <property name=\"target\" value=\"" + xml(t.where) +
         "\"/>\n    <property name=\"service\" value=\"" + xml(t.service) + "\"/>\n  </properties>\n";
    for (const ProbeCase& c : cases) {
        o += "  <testcase classname=\"quillon-probe\" name=\"" + xml(c.name) + "\" time=\"" +
             number(c.seconds) + "\"";
        switch (c.verdict) {
        case ProbeVerdict::pass:
            // A passing case has no body, so its element closes itself; the other three verdicts
            // open a body and close the testcase explicitly.
            o += "/>\n";
            break;
        case ProbeVerdict::fail:
            o += ">\n    <failure message=\"" + xml(c.why) + "\">" + xml(withFigures(c)) +
                 "</failure>\n  </testcase>\n";
            break;
        case ProbeVerdict::skip:
            o += ">\n    <skipped message=\"" + xml(c.why) + "\"/>\n  </testcase>\n";
            break;
        case ProbeVerdict::warn:
            o += ">\n    <system-out>WARN: " + xml(withFigures(c)) +
                 "</system-out>\n  </testcase>\n";
            break;
        }
    }
    o += "</testsuite>\n";
    return o;
}

std::string probeTap(const std::vector<ProbeCase>& cases) {
    std::string o = "TAP version 13\n1.." + std::to_string(cases.size()) + "\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ProbeCase& c = cases[i];
        const std::string n = std::to_string(i + 1);
        switch (c.verdict) {
        case ProbeVerdict::pass:
            o += "ok " + n + " - " + c.name + "\n# " + withFigures(c) + "\n";
            break;
        case ProbeVerdict::warn:
            o += "ok " + n + " - " + c.name + "\n# WARN: " + withFigures(c) + "\n";
            break;
        case ProbeVerdict::fail:
            o += "not ok " + n + " - " + c.name + "\n# " + withFigures(c) + "\n";
            break;
        case ProbeVerdict::skip:
            // A skip is reported with the TAP directive on the result line itself, carrying only
            // the reason and not the figures.
            o += "ok " + n + " - " + c.name + " # SKIP " + c.why + "\n";
            break;
        }
    }
    return o;
}

} // namespace Cli
