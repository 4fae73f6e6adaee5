// Where the password and the key come from: a file named on the command line, the environment
// (QUILLON_PASSWORD, QUILLON_KEY) or the ini, in that order. A file that holds a secret must
// not be accessible by others nor writable by anyone but its owner, as ssh asks of private
// keys; its group may read it (0640, how a monitoring daemon's group is given a secret).
#pragma once

#include <string>

namespace Cli {

// Reads a secrets file whole. Refuses a file accessible by others or writable by its group,
// one that is neither a regular file nor a pipe, and one larger than 64 KiB. A pipe
// (--password-file <(pass show host)) is read for at most a few seconds: one with no writer, or
// whose writer never ends, is refused with a clear message. One trailing LF or CRLF is removed.
// On failure `err` holds a message naming the file.
bool readSecretFile(const std::string& path, std::string& out, std::string& err);

// True when the file can be read by anyone but its owner (and group/other access bits are
// set); `err` then holds the refusal message. A file that cannot be examined is not private.
bool fileIsPrivate(const std::string& path, const char* what, std::string& err);

// Overwrites a string's characters before it is released.
void wipe(std::string& s);

} // namespace Cli
