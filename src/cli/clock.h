// The command-line client times everything by the program's one monotonic clock.
#pragma once

#include "posix/clock.h"

namespace Cli {

using Posix::monoUs;

} // namespace Cli
