#include "protocol/failure_kinds.h"

namespace Protocol {

// Each row sits at its kind's own number.
static_assert([] {
    for (int i = 0; i < int(sizeof failureKinds / sizeof failureKinds[0]); ++i)
        if (int(failureKinds[i].kind) != i)
            return false;
    return true;
}());

const char* failureKindName(FailureKind kind) {
    return isFailureKind(int(kind)) ? failureKindRow(kind).name : "unknown";
}

} // namespace Protocol
