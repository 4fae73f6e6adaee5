// Centring a window, rounding, stripping and the fatal-assertion helper.
#include "util/utils.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Utils {

QByteArray stripSpaces(const QByteArray& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    return text.mid(b, e - b);
}

int32_t roundHalfEven(double value) {
    // nearbyint rounds in the current mode, which is to-nearest with ties to even.
    return int32_t(std::nearbyint(value));
}

int16_t centerOffset(double screenSize, double windowSize) {
    return int16_t(roundHalfEven((screenSize - windowSize) / 2.0));
}

void centerForm(QWidget& form) {
    if (form.isMinimized())
        return;
    const QScreen* screen = form.screen();
    if (!screen)
        return;
    const QRect whole = screen->geometry(); // the whole screen, not the part free of panels
    const QRect outer = form.frameGeometry();
    const int16_t left = centerOffset(whole.width(), outer.width());
    const int16_t top = centerOffset(whole.height(), outer.height());
    // A window larger than the screen would be centred with its caption and its first controls
    // off the screen, out of reach; it keeps its top-left corner on the screen instead.
    form.move(whole.x() + std::max<int>(left, 0), whole.y() + std::max<int>(top, 0));
}

void fatal(const char* what) {
    std::fprintf(stderr, "Utils: fatal: %s\n", what);
    std::fflush(stderr);
    std::_Exit(70);
}

} // namespace Utils
