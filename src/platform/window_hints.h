// Hints to the window system that Qt has no call for.
#pragma once

class QWindow;

namespace Platform {

// Asks the window system to keep the top-level window out of the task bar. Call before the
// window is first shown. Does nothing where the window system offers no such hint.
void keepOutOfTaskbar(QWindow& window);

} // namespace Platform
