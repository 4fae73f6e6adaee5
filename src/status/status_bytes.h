// statusMsg for code that holds its texts in QByteArray (the window, the link): thin adapters
// over the Qt-free sink, header only, so the status library itself needs no Qt.
#pragma once

#include "status/status.h"

#include <QByteArray>
#include <type_traits>
#include <utility>

namespace Globals {

inline void statusMsg(const QByteArray& msg) {
    statusMsg(std::string_view(msg.constData(), std::size_t(msg.size())));
}
inline void statusMsg(const char* msg) {
    statusMsg(std::string_view(msg));
}

// Installs a sink that takes the message as a QByteArray (a copy of the bytes).
template <class F>
requires(std::is_invocable_v<F, const QByteArray&> &&
         !std::is_invocable_v<F, std::string_view>) void setStatusSink(F sink) {
    setStatusSink(StatusSink([s = std::move(sink)](std::string_view msg) {
        s(QByteArray(msg.data(), qsizetype(msg.size())));
    }));
}

} // namespace Globals
