// Records every statusMsg while it lives, for tests that run without the window.
#pragma once

#include <QByteArray>
#include <QList>

class StatusCapture {
public:
    StatusCapture();
    ~StatusCapture();
    StatusCapture(const StatusCapture&) = delete;
    StatusCapture& operator=(const StatusCapture&) = delete;

    QList<QByteArray> lines;
};
