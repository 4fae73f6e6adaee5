// `quillon-cli probe`: a battery of cases played against a host, each with a verdict (PASS,
// WARN, FAIL, SKIP), one line saying why in terms a host builder can act on, and its figures.
#pragma once

#include "protocol/login_core.h"

#include <functional>
#include <string>
#include <vector>

namespace Cli {

enum class ProbeVerdict { pass, warn, fail, skip };
const char* verdictName(ProbeVerdict v);

struct ProbeCase {
    std::string name;
    ProbeVerdict verdict = ProbeVerdict::skip;
    std::string why;
    std::string figures; // e.g. "0.251 s", "min 250.1 ms, median 250.4 ms"
    double seconds = 0;  // how long the case ran
};

struct ProbeSettings {
    Protocol::LoginFields fields;    // as gathered for `check`
    bool all = false;                // the slower and harsher cases too
    double silentLimitSec = 30;      // silent-client: how long a silent connection may be held
    std::string secondAddress = "127.0.0.2"; // one-address-flood: where the good login comes from
    int64_t connectLimitUs = 10'000'000;
};

using ProbeSink = std::function<void(const ProbeCase&)>;

// Runs the cases in their order; each result goes to `sink` as soon as it is known.
std::vector<ProbeCase> runProbe(const ProbeSettings& s, const ProbeSink& sink);

// ---- Shared by the cases ----
// The fields with another service or password (the secrets copied, to be cleared by the core).
Protocol::LoginFields fieldsWith(const Protocol::LoginFields& f, const std::string* service,
                                 const std::string* password);
// A host's line made fit for one line of a report: control characters shown as '?'.
std::string quoted(std::string_view text);
std::string msText(double sec);
std::string secText(double sec);

// The --all cases.
ProbeCase silentClient(const ProbeSettings& s);
ProbeCase oneAddressFlood(const ProbeSettings& s);
ProbeCase guessRate(const ProbeSettings& s);

} // namespace Cli
