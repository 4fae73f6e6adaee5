// The Utils module: the millisecond clock and the delays (util/ticks.h, below the widgets), the
// ten polled software timers, the settings-file routines, centring a window and a few small
// helpers. Everything runs on the window's one thread.
#pragma once

#include "util/ticks.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <utility>

class QWidget;

namespace Utils {

// ---- Software timers -----------------------------------------------------------------------
// Ten slots, 0 to 9. Allocating an eleventh, or starting or polling a slot that is not
// allocated, is a fault of the calling code and ends the program through fatal().

constexpr int16_t tmrSlots = 10;

// Takes the lowest free slot, stopped, and returns its index.
int16_t tmrAlloc();
// Returns a slot to the free pool (harmless on a free slot).
void tmrFree(int16_t slot);
// Starts (or restarts) the slot's countdown of ms milliseconds from now.
void tmrStartMs(int16_t slot, int32_t ms);
// tmrStartMs with tenths * 100 milliseconds.
void tmrStartTenths(int16_t slot, int32_t tenths);
// True once the countdown has run out (and from then on), or when it was never started. Counts
// the remaining time down at each poll. Pumps nothing.
bool tmrExpired(int16_t slot);

// One slot of the table, for tests and diagnostics.
struct TimerSlot {
    int32_t refTick = 0;   // tickNow() reading the remaining time counts from; -1: not running
    int32_t remaining = 0; // milliseconds left as of refTick
    bool allocated = false;
};
TimerSlot tmrPeek(int16_t slot);
// Puts the table back to its program-start state (every slot free).
void tmrResetTable();

// ---- Settings file -------------------------------------------------------------------------

// The key's value in that section of the profile file, or def when the file, the section or
// the key is missing. At most 255 characters. Not trimmed.
QByteArray iniGet(const QByteArray& section, const QByteArray& key, const QByteArray& def,
                  const QString& file);
// Strips spaces from both ends of section, key and value (not of file) and writes the value.
// A failed write is not reported. A value is written up to its first CR or LF.
void iniPut(const QByteArray& section, const QByteArray& key, const QByteArray& value,
            const QString& file);

// A key and its value.
using IniEntry = std::pair<QByteArray, QByteArray>;

// iniPut for several keys of one section in one rewrite of the file (one new file, one sync,
// one rename). Returns false when the file could not be written, leaving in reason a text for
// the person that says which file and why; the old file is then intact.
bool iniPutAll(const QByteArray& section, const QList<IniEntry>& entries, const QString& file,
               QByteArray& reason);

// Where the six fields are loaded from and saved to.
struct SettingsPlace {
    QString loadFrom;   // the file read at start-up
    QString saveTo;     // the file written at close
    QByteArray unsaved; // empty when saveTo can be written; otherwise why nothing can be saved
};

// Where the settings file lives. `chosen`, when not empty, is the file the person named and is
// used as it is. Otherwise qtest.ini in the program's folder, when that folder or that file can
// be written. When neither can (an installed copy run by a person), the fields are saved to the
// per-person file, userSettingsFile(), and loaded from it once it exists, until then from the
// qtest.ini beside the program (shared values an administrator put there). Reads the file
// system; changes nothing.
SettingsPlace settingsPlace(const QString& chosen);

// qtest.ini in the person's configuration folder: $XDG_CONFIG_HOME/QuillonTester/qtest.ini,
// ~/.config/QuillonTester/qtest.ini by default. Empty when there is no such folder.
QString userSettingsFile();

// Makes the per-person settings file's folder (owner-only) when file is userSettingsFile() and
// the folder is missing. True when there is nothing to make or it was made; otherwise reason
// says why.
bool prepareSettingsFolder(const QString& file, QByteArray& reason);

// ---- Small helpers -------------------------------------------------------------------------

// Removes leading and trailing spaces (code 32 only; tabs and other characters stay).
QByteArray stripSpaces(const QByteArray& text);

// The second value if the first is less than it, else the first.
template <typename T> constexpr T maxOf(T a, T b) {
    return a < b ? b : a;
}

// Rounds to the nearest whole number, an exact half going to the even neighbour.
int32_t roundHalfEven(double value);

// Top-left position that centres an outer size within a screen size (same unit, floating
// point), each rounded half to even and held as 16-bit.
int16_t centerOffset(double screenSize, double windowSize);

// Centres the window's outer frame on its whole screen unless it is minimised. A window wider or
// taller than the screen is placed at the screen's left or top edge instead, so that it stays
// on the screen.
void centerForm(QWidget& form);

// Misuse by calling code that cannot be carried on from: prints "Utils: fatal: <what>" on
// standard error and ends the process with exit code 70.
[[noreturn]] void fatal(const char* what);

} // namespace Utils
