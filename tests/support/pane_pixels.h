// Pixel checks of the terminal pane's image shared by the terminal and window tests.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

// What a cleared ring draws with rows of 13 pixels: row 0 in the background colour with the
// white cursor at x 2..7, y 1..12, and every other pixel left as it was (`untouched`). Returns
// the first pixel that differs, or an empty text.
inline QString clearedRowMismatch(const QImage& img, const QColor& back, const QColor& untouched) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const bool cursor = x >= 2 && x <= 7 && y >= 1 && y <= 12;
            const QColor want = cursor ? QColor(Qt::white) : y < 13 ? back : untouched;
            if (img.pixelColor(x, y) != want)
                return QStringLiteral("pixel %1,%2").arg(x).arg(y);
        }
    return {};
}
