// QuillonTester: a desktop test client for a remote terminal service over TCP.
#include "main_window/frm_main.h"
#include "platform/process_guard.h"
#include "platform/qt_socket_control.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Before anything holds a password: no core dump may carry it.
    Platform::protectSecrets();
    QApplication app(argc, argv);
    frmMain form(std::make_unique<Platform::QtSocketControl>());
    form.Form_Load();
    form.show();
    return app.exec();
}
