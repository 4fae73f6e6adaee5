// The command line of quillon-cli: `check` or `connect` followed by options, parsed with
// getopt_long. Secrets are never taken from here; see secrets.h.
#pragma once

#include "cli/threshold.h"

#include <optional>
#include <string>

namespace Cli {

enum class Mode { check, connect };

struct Options {
    Mode mode = Mode::check;
    // Connection fields; unset ones may come from the ini.
    std::optional<std::string> host, port, user, service;
    std::string iniPath;
    std::string passwordFile, keyFile;
    // Whole-run bound in milliseconds for the login (and, in check, the expected text);
    // 0: only the login's own limits (30 s connect, 7 s per reply).
    long timeoutMs = 0;
    // -v once or more. check: 0 prints only the status line, 1 the progress on standard error
    // too, 2 with the milliseconds since start; connect always shows its progress, with the
    // milliseconds from 1 on.
    int verbosity = 0;
    std::string tracePath; // "-" for standard error
    bool traceSecrets = false;
    // check
    Threshold warn, crit; // on the whole check's time in seconds
    std::optional<std::string> send, expect;
    bool json = false;
    // connect
    // Input line ends: LF and CR LF go as CR when standard input is not a terminal (or with
    // -C); --binary sends the bytes as they come.
    bool crlf = false;
    bool binary = false;
    long quietMs = 500;
    std::string transcriptPath;
};

enum class ParseResult { run, help, version, error };

// Parses argv. On error `err` holds a one-line message naming the offending argument.
ParseResult parseOptions(int argc, char** argv, Options& opt, std::string& err);

// The --help text (with both exit-code tables) and the --version line.
const char* helpText();
const char* versionText();

} // namespace Cli
