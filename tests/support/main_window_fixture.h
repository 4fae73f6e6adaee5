// What the window's test programs share: a fresh frmMain over the fake socket control, the
// settings file in a folder of its own, the program's end counted, and a login the fake grants.
#pragma once

#include "link/tcpip.h"
#include "main_window/frm_main.h"
#include "main_window/status_log.h"
#include "platform/tick_source.h"
#include "status/status_bytes.h"
#include "support/fake_socket_control.h"
#include "support/reset_globals.h"
#include "support/virtual_clock.h"
#include "util/utils.h"

#include <QClipboard>
#include <QCursor>
#include <QInputMethodEvent>

#include <QtTest>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include <sys/stat.h>

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test class takes this as a base and calls setUp() from init() and tearDown() from
// cleanup().
struct MainWindowFixture {
    void setUp();
    void tearDown();

    // Logs in through the fake: the host grants the service and the login, in clear.
    void loginThroughFake(frmMain& form);

    std::unique_ptr<frmMain> makeForm();

    QTemporaryDir m_dir;
    FakeSocketControl* m_sock = nullptr;
    int m_ends = 0;
};

inline void MainWindowFixture::setUp() {
    resetGlobals();
    QVERIFY(m_dir.isValid());
    QFile::remove(m_dir.filePath("qtest.ini"));
    Platform::setProgramFolder(m_dir.path());
    m_ends = 0;
    Platform::setEndProgram([this] { ++m_ends; });
}

inline void MainWindowFixture::tearDown() {
    resetGlobals();
}

inline std::unique_ptr<frmMain> MainWindowFixture::makeForm() {
    auto fake = std::make_unique<FakeSocketControl>();
    m_sock = fake.get();
    return std::make_unique<frmMain>(std::move(fake));
}

inline void MainWindowFixture::loginThroughFake(frmMain& form) {
    m_sock->whenSend = [](FakeSocketControl& sock, const QByteArray& data) {
        if (data.startsWith("service "))
            sock.incoming += "SUCCESS service granted\r";
        else if (data.startsWith("user "))
            sock.incoming += "SUCCESS logged in\r";
    };
    form.txtService->setText(" echo ");
    form.txtTCPAddress->setText(" 127.0.0.1 ");
    form.txtTCPPort->setText("23 ");
    form.txtTCPUserID->setText(" u\t");
    form.txtTCPPassword->setText("p w");
    form.txtTCPKey->setText("   ");
    form.cmdConnect_Click();
}
