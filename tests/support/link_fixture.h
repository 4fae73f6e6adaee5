// What both link test programs share: a real socket wired as the window wires it, the scripted
// host on a loopback port, the fake control for states a real socket will not show on demand,
// and the virtual clock, so the 7-second and 30-second bounds pass in milliseconds while the
// host's socket events are still served.
#pragma once

#include "link/tcpip.h"
#include "platform/qt_socket_control.h"
#include "status/status_bytes.h"
#include "support/fake_socket_control.h"
#include "support/reset_globals.h"
#include "support/scripted_host.h"
#include "support/status_capture.h"
#include "support/virtual_clock.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

inline const QByteArray kDropped = "The Remote Host dropped the Network connection.";
inline const QByteArray kLoginText = "user bob\rpass pw\r";
// A host must leave the client time to take the service reply before the key delta follows:
// a line that arrives in the same read as the one before it is lost.
inline constexpr uint32_t kLineGapMs = 500;

// The window's two handlers, as the window wires them.
inline void wireLikeTheWindow(Platform::SocketControl& sock) {
    sock.onError = [](int16_t number, const QByteArray& description) {
        TCPIP::noteSockError(number, description);
    };
    sock.onClose = [] { Globals::statusMsg(kDropped); };
}

// Each test class takes this as a base and calls setUp() from init() and tearDown() from
// cleanup().
struct LinkFixture {
    std::unique_ptr<VirtualClock> clock;
    std::unique_ptr<StatusCapture> status;
    std::unique_ptr<Platform::QtSocketControl> sock;
    std::unique_ptr<ScriptedHost> host;
    std::unique_ptr<FakeSocketControl> fake;

    bool login(const QByteArray& key, QByteArray& msg, bool showProgress = true) {
        return TCPIP::tcpConnect("bob", "pw", "127.0.0.1", host->portText(), key, "svc",
                                 showProgress, msg);
    }
    QByteArray connectingLine() const { return "Connecting to 127.0.0.1:" + host->portText(); }

    void useFake() {
        fake = std::make_unique<FakeSocketControl>();
        wireLikeTheWindow(*fake);
        TCPIP::attachSocket(fake.get());
    }

    void setUp() {
        resetGlobals();
        clock = std::make_unique<VirtualClock>();
        status = std::make_unique<StatusCapture>();
        sock = std::make_unique<Platform::QtSocketControl>();
        wireLikeTheWindow(*sock);
        TCPIP::attachSocket(sock.get());
        host = std::make_unique<ScriptedHost>();
    }

    void tearDown() {
        TCPIP::attachSocket(nullptr);
        host.reset();
        sock.reset();
        fake.reset();
        status.reset();
        clock.reset();
    }
};
