// QuillonTester: a desktop test client for a remote terminal service over TCP.
#include "main_window/close_on_signals.h"
#include "main_window/command_line.h"
#include "main_window/frm_main.h"
#include "platform/process_guard.h"
#include "platform/qt_socket_control.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Before anything holds a password: no core dump may carry it.
    Platform::protectSecrets();
    QCoreApplication::setApplicationName(QStringLiteral("quillon-tester"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));

    // --help and --version are answered before the window system is asked for a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    WindowCommandLine line = parseWindowCommandLine(arguments);
    if (!line.run && line.exitCode == 0) {
        std::fputs(line.out.toLocal8Bit().constData(), stdout);
        return 0;
    }

    // Qt's own options (-platform, -style, ...) are taken out by QApplication; the rest is read
    // again.
    QApplication app(argc, argv);
    line = parseWindowCommandLine(QCoreApplication::arguments());
    std::fputs(line.out.toLocal8Bit().constData(), stdout);
    std::fputs(line.err.toLocal8Bit().constData(), stderr);
    if (!line.run)
        return line.exitCode;
    frmMain form(std::make_unique<Platform::QtSocketControl>());
    form.iniChoice = line.options.iniFile;
    form.Form_Load();
    // From here a SIGTERM or SIGHUP closes the window as Alt+F4 does, settings saved.
    closeOnTerminationSignals(form);
    QString reason;
    if (!form.startEvidenceFiles(line.options.transcript, line.options.trace,
                                 line.options.traceSecrets, reason)) {
        std::fputs(QStringLiteral("%1: %2\n")
                       .arg(QCoreApplication::applicationName(), reason)
                       .toLocal8Bit()
                       .constData(),
                   stderr);
        return 2;
    }
    form.show();
    if (line.options.connect)
        QTimer::singleShot(0, &form, [&form] { form.cmdConnect->click(); });
    return app.exec();
}
