// The command line of quillon-cli: `check` or `connect` followed by options, parsed with
// getopt_long. Secrets are never taken from here; see secrets.h.
#pragma once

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
    bool verbose = false;
    std::string tracePath; // "-" for standard error
    bool traceSecrets = false;
    // check
    double warnSec = -1, critSec = -1; // < 0: not set
    std::optional<std::string> send, expect;
    bool json = false;
    // connect
    bool crlf = false;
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
