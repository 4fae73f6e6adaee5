/*
 * Clears the link's session key, key positions and socket error, detaches its socket, resets the
 * timer table, and gives the status, clock, event, sleep, folder and end-program hooks empty
 * values.
 */
#include "support/reset_globals.h"

#include "link/tcpip.h"
#include "status/status_bytes.h"
#include "platform/tick_source.h"
#include "util/utils.h"

void resetGlobals() {
    TCPIP::sessKey.clear();
    TCPIP::keyOut = 0;
    TCPIP::keyIn = 0;
    TCPIP::sockErr = 0;
    TCPIP::sockErrDesc.clear();
    TCPIP::attachSocket(nullptr);
    Utils::tmrResetTable();
    Globals::setStatusSink({});
    Platform::setTickSource({});
    Platform::setEventPump({});
    Platform::setEventWait({});
    Platform::setSleep({});
    Platform::setProgramFolder({});
    Platform::setEndProgram({});
}
