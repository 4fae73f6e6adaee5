// The window closes on SIGTERM and SIGHUP (a logout, `systemctl stop`, `kill`) as it does on
// Alt+F4: through its close event, so the settings are saved and the evidence files end whole.
#pragma once

class QWidget;

// Installs the handlers for the window's life; a signal closes `window` on the event loop.
void closeOnTerminationSignals(QWidget& window);
