// The window's terminal operations. They only hand the ring to terminal/ and draw on the
// pane's backing image.
#include "main_window/frm_main.h"

#include "platform/tick_source.h"
#include "terminal/term_draw.h"
#include "util/utils.h"

#include <QFontMetricsF>
#include <QTimer>

void frmMain::termSetup() {
    QByteArray sample;
    for (int c = 32; c <= 'z'; ++c)
        sample.append(char(c));
    const QFontMetricsF fm(pic->font());
    lineH = int16_t(Utils::roundHalfEven(fm.boundingRect(QString::fromLatin1(sample)).height()));
    if (lineH < 1)
        lineH = 1;
    bgColor = pic->backColor;
    charWidths = Terminal::CharWidths::measure(pic->font());
    ring.setup(int16_t(std::floor(pic->scaleHeight() / lineH)));
    Platform::pumpEvents();
    clearpic();
    timData->start();
}

void frmMain::clearpic() {
    pic->clearSurface();
    ring.clear();
}

void frmMain::termPut(const QByteArray& text) {
    const double wrapLimit = Utils::roundHalfEven(pic->scaleWidth() - 10);
    ring.put(text, wrapLimit, charWidths);
}

void frmMain::updateTerm() {
    Terminal::DrawStyle style{pic->font(), bgColor, pic->foreColor, lineH};
    Terminal::drawRing(pic->surface(), ring, style, charWidths);
    pic->update();
}
