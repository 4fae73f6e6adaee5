// The socket control's two events. An error is only recorded (the connect wait reads it); a
// close by the peer is only reported: the login stays marked until the user disconnects.
#include "main_window/frm_main.h"

#include "link/tcpip.h"
#include "protocol/login_core.h"
#include "status/status_bytes.h"

void frmMain::sock_Error(int16_t Number, const QByteArray& Description) {
    TCPIP::noteSockError(Number, Description);
}

void frmMain::sock_Close() {
    Globals::statusMsg(Protocol::hostDroppedSessionText);
}
