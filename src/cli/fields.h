// The six login fields from the command line, the environment, secrets files and the ini.
#pragma once

#include "cli/options.h"
#include "protocol/login_core.h"

#include <functional>
#include <string>

namespace Cli {

// Fills `out` from the options (first), then for the password and key from --password-file /
// --key-file, then QUILLON_PASSWORD / QUILLON_KEY, then the ini (--ini PATH, section
// [Transport]). Spaces around each field are removed, as the window does. False with `err`
// set when the ini or a secrets file cannot be used or a field the login needs is missing.
// When no source gives a password and askPassword is set, it is asked for it (with the other
// fields filled in, for its prompt); it returns false when none was typed.
using PasswordAsker = std::function<bool(const Protocol::LoginFields& fields, std::string& out)>;
bool gatherFields(const Options& opt, Protocol::LoginFields& out, std::string& err,
                  const PasswordAsker& askPassword = nullptr);

} // namespace Cli
