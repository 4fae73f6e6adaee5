#include "support/status_capture.h"

#include "main_window/globals.h"

StatusCapture::StatusCapture() {
    Globals::setStatusSink([this](const QByteArray& msg) { lines.append(msg); });
}

StatusCapture::~StatusCapture() { Globals::setStatusSink({}); }
