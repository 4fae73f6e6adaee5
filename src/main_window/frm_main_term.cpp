// The window's terminal operations. They only hand the ring to terminal/ and draw on the
// pane's backing image; the pane shows that image whenever it is exposed.
#include "main_window/frm_main.h"

#include "platform/tick_source.h"
#include "terminal/term_draw.h"
#include "util/utils.h"

#include <QFontMetricsF>
#include <QTimer>
#include <cmath>

namespace {

// The history's line cap from the settings file: [QuillonTester] ScrollbackLines, a whole
// number from 0 (no history) up; the default when it is missing or not a number.
int scrollbackLines(const QString& file) {
    const QByteArray value =
        Utils::stripSpaces(Utils::iniGet("QuillonTester", "ScrollbackLines", "", file));
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (!ok || n < 0)
        return Terminal::History::defaultLines;
    return int(std::min<qlonglong>(n, Terminal::History::maxLines));
}

} // namespace

void frmMain::termSetup() {
    QByteArray sample;
    for (int c = 32; c <= 'z'; ++c)
        sample.append(char(c));
    const QFontMetricsF fm(pic->font());
    lineH = int16_t(Utils::roundHalfEven(fm.size(0, Terminal::paneText(sample)).height()));
    // The ring needs one row at the least, whatever the font or the pane's size.
    if (lineH < 1)
        lineH = 1;
    bgColor = pic->backColor;
    const double rows = std::floor(pic->scaleHeight() / lineH);
    charWidths = Terminal::CharWidths::measure(pic->font());
    ring.setup(int16_t(rows < 1 ? 1 : rows > 32767 ? 32767 : rows), charWidths);
    history.setCapacity(scrollbackLines(iniFile));
    ring.history = &history;
    pic->setView(&view, &ring, {pic->font(), bgColor, pic->foreColor, lineH});
    pic->onSurfaceReset = [this] { updateTerm(); };
    Platform::pumpEvents();
    clearpic();
    timData->start();
}

void frmMain::clearpic() {
    // What the rows showed stays in the history, so a new login does not wipe the last one.
    if (ring.rowsInUse() > 1 || !ring.lines[size_t(ring.curLine)].isEmpty())
        for (int r = 0; r < ring.rowsInUse(); ++r) {
            QByteArray line = ring.row(r);
            history.push(line, ring.rowWrapped(r));
        }
    pic->clearSurface();
    ring.clear();
    pic->showLive();
}

void frmMain::termPut(const QByteArray& text) {
    const double wrapLimit = int16_t(Utils::roundHalfEven(pic->scaleWidth() - 10));
    ring.put(text, wrapLimit);
}

void frmMain::updateTerm() {
    const Terminal::DrawStyle style{pic->font(), bgColor, pic->foreColor, lineH};
    Terminal::drawRing(pic->surface(), ring, style);
    pic->update();
    pic->notifyTextChanged();
}
