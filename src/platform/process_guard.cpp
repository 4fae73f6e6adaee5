// Core dumps would hold the password and the key typed into the window.
#include "platform/process_guard.h"

#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace Platform {

bool protectSecrets() {
    const char* asked = std::getenv("QUILLON_CORE_DUMPS");
    if (asked && std::strcmp(asked, "1") == 0)
        return false;
    const rlimit none{0, 0};
    const bool noCore = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool notDumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return noCore && notDumpable;
}

} // namespace Platform
