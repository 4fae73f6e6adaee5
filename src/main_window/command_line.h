// The window program's command line: --help, --version, --ini PATH, --connect, and the
// transcript and wire trace files (--transcript FILE, --trace FILE, --trace-secrets).
#pragma once

#include <QString>
#include <QStringList>

struct WindowOptions {
    QString iniFile;           // --ini: the settings file to use instead of the usual one
    bool connect = false;      // --connect: press Connect once the window is up
    QString transcript;        // --transcript: what the host sends, each line stamped
    QString trace;             // --trace: every chunk both ways ("-" for standard error)
    bool traceSecrets = false; // --trace-secrets: the trace shows the password as it is
};

struct WindowCommandLine {
    bool run = false; // start the window with options; otherwise end with exitCode
    int exitCode = 0;
    QString out; // for standard output (help, version)
    QString err; // for standard error (a mistake, with a hint to --help)
    WindowOptions options;
};

// The arguments without Qt's own options (-platform NAME, -style=NAME, -reverse, ...), which
// QApplication takes for itself.
QStringList withoutQtOptions(const QStringList& arguments);

// Reads the arguments (the program name first), Qt's options taken out already. Needs no
// QApplication, so --help, --version and a mistake are answered without a display. The
// program's name and version are taken from QCoreApplication's application name and version.
WindowCommandLine parseWindowCommandLine(const QStringList& arguments);
