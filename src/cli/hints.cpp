#include "cli/hints.h"

namespace Cli {

std::string loginHint(Session& s, bool keyGiven) {
    using K = Protocol::FailureKind;
    const K kind = s.core().failure();
    // Only failures after the service was granted and before a key was agreed, where the key
    // makes the difference (the session notes its steps on the monotonic clock).
    if (!s.core().stepEnded(Protocol::LoginStep::ServiceReply) || s.core().encrypted())
        return {};
    if (kind == K::Unexpected && !keyGiven)
        return "the reply after the service grant did not read as a login reply; a service "
               "with encryption sends a key delta there, and the login needs its key: "
               "--key-file FILE or QUILLON_KEY";
    if (kind == K::Unexpected)
        return "the key delta did not decode under the key given: the key may be wrong";
    if (kind == K::ReplyTimeout && keyGiven)
        return "no key delta came: the service may run in clear; try without a key";
    return {};
}

} // namespace Cli
