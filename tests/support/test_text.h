// Texts that several tests feed through the link.
#pragma once

#include <QByteArray>

// The 256 byte codes, 0 to 255, in order.
inline QByteArray allCodes() {
    QByteArray codes(256, '\0');
    for (int i = 0; i < 256; ++i)
        codes[i] = char(i);
    return codes;
}
