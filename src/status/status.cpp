/*
 * One process-wide sink, built on first use. statusMsg calls it only when one is set.
 */
#include "status/status.h"

#include <utility>

namespace Globals {

namespace {
StatusSink& sink() {
    static StatusSink s;
    return s;
}
} // namespace

void statusMsg(std::string_view msg) {
    if (sink())
        sink()(msg);
}

void setStatusSink(StatusSink s) {
    sink() = std::move(s);
}

} // namespace Globals
