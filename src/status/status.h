// The Globals module: statusMsg, the program's one way of telling the user anything.
// Widget-free and Qt-free: the link, the host and the console tools call it too. Whoever owns
// the output installs a sink: the window writes its status caption and list, a console tool
// prints, a test records.
#pragma once

#include <functional>
#include <string_view>

namespace Globals {

using StatusSink = std::function<void(std::string_view msg)>;

// Shows the message through the installed sink (dropped when none is installed). Does not pump
// events. The text is 8-bit and shown unchanged.
void statusMsg(std::string_view msg);

// Installs the sink; an empty function removes it.
void setStatusSink(StatusSink sink);

} // namespace Globals
