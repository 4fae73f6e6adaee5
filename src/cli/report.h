// Reporting: progress messages on standard error, and the outcome of `check` as a
// monitoring-plugin status line with performance data, or as one JSON object.
#pragma once

#include "cli/threshold.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Cli {

// Progress messages, kept for --json and shown on standard error by level, escaped as
// Protocol::safeText does (they carry the host's words): 0 keeps them only, 1 writes one a line,
// 2 also prefixes each with the milliseconds since the run began. messages() keeps them as they
// came.
class Progress {
public:
    Progress(int level, int64_t startUs) : m_level(level), m_startUs(startUs) {}
    void message(const std::string& text);
    // A warning about the person's own files (an output file made private): written whatever
    // the level, once.
    void warning(const std::string& text);
    // Every message so far, for --json.
    const std::vector<std::string>& messages() const { return m_messages; }

private:
    // Writes one message to standard error, escaped, with the milliseconds at level 2.
    void show(const std::string& text) const;
    int m_level;
    int64_t m_startUs;
    std::vector<std::string> m_messages;
};

// What a check found. Times are in seconds: each step's own duration (connect from the start,
// service reply from the connection, key delta from the service reply, login reply from the
// step before it, expected text from the login), and the total from the start; < 0 where the
// step was not reached or does not apply.
struct CheckOutcome {
    int state = 3;       // 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
    std::string summary; // the text after "QUILLON <STATE> - "
    std::string failure; // failure kind ("" on success): refused, timeout, dropped, ...
    double connect = -1, service = -1, keyDelta = -1, login = -1, expect = -1, total = -1;
    Threshold warn, crit; // on the total
    std::string host, port, service_name, user;
    bool encrypted = false;
    std::string loginReply;
};

const char* stateName(int state);

// Applies the thresholds to an outcome whose login (and expect) succeeded: CRITICAL when the
// total raises -c, else WARNING when it raises -w, else OK.
void applyThresholds(CheckOutcome& o);

// "QUILLON OK - <summary> | connect=0.000123s;;;; ... total=0.004000s;1;2;;"
std::string statusLine(const CheckOutcome& o);

// The outcome, its timings and the progress messages as one JSON object on one line.
std::string jsonReport(const CheckOutcome& o, const std::vector<std::string>& messages);

// A host's text made fit for one status line: escaped as Protocol::safeText does (control
// bytes, 8-bit ones such as 0x9B too, as \xHH), '|' (which starts the performance data) as
// '/'.
std::string oneLine(const std::string& text);

// Appends a JSON string literal: 8-bit text read as Latin-1, written as UTF-8.
void appendJsonString(std::string& out, const std::string& text);

} // namespace Cli
