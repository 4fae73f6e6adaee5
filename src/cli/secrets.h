// Where the password and the key come from: a file named on the command line, the environment
// (QUILLON_PASSWORD, QUILLON_KEY) or the ini, in that order. A file that holds a secret must
// not be readable by group or others, as ssh asks of private keys.
#pragma once

#include <string>

namespace Cli {

// Reads a secrets file whole. Refuses a file readable or writable by group or others, one
// that is not a regular file, and one larger than 64 KiB. One trailing LF or CRLF is removed.
// On failure `err` holds a message naming the file.
bool readSecretFile(const std::string& path, std::string& out, std::string& err);

// True when the file can be read by anyone but its owner (and group/other access bits are
// set); `err` then holds the refusal message. A file that cannot be examined is not private.
bool fileIsPrivate(const std::string& path, const char* what, std::string& err);

// Overwrites a string's characters before it is released.
void wipe(std::string& s);

} // namespace Cli
