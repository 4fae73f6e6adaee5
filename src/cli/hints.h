// A word of advice after the window's own failure message, where that message alone leaves a
// new user guessing: a service with encryption tried without its key, and a key that does not
// match the host's.
#pragma once

#include "cli/session.h"

#include <string>

namespace Cli {

// The hint for a failed login, or "" when the message says enough. keyGiven: the login was
// made with a key.
std::string loginHint(Session& s, bool keyGiven);

} // namespace Cli
