// Keeping the program's secrets (the password, the key) out of core dumps. Plain C++ and POSIX,
// no Qt.
#pragma once

namespace Platform {

// Unless the environment variable QUILLON_CORE_DUMPS is "1", makes the process non-dumpable
// (no core file, no attaching by other processes of the same user) and sets its core-file size
// limit to 0. Call first thing in main(). Returns true when the process is now protected.
bool protectSecrets();

} // namespace Platform
