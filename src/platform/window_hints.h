// Hints to the window system that Qt has no call for.
#pragma once

class QWindow;

namespace Platform {

// Asks the window system to keep the top-level window out of the task bar. On a window not
// shown yet the hint is stored with the window; on a shown one it is asked of the window
// manager. Some window managers do not activate a new window that carries the hint when it is
// first shown, so call this once the window is up. Does nothing where the window system offers
// no such hint.
void keepOutOfTaskbar(QWindow& window);

// Whether the hint is now on the window (as the window manager keeps it). False where the
// window system offers no such hint.
bool isKeptOutOfTaskbar(QWindow& window);

// Whether a window manager runs, which puts frames around top-level windows. False where the
// window system has no such notion.
bool windowManagerRunning();

} // namespace Platform
