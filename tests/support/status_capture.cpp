/*
 * Appends every message the status sink receives to lines, then unsets it.
 */
#include "support/status_capture.h"

#include "status/status_bytes.h"

StatusCapture::StatusCapture() {
    Globals::setStatusSink([this](const QByteArray& msg) { lines.append(msg); });
}

StatusCapture::~StatusCapture() { Globals::setStatusSink({}); }
