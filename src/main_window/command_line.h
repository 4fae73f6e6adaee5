// The window program's command line: --help, --version, --ini PATH and --connect.
#pragma once

#include <QString>
#include <QStringList>

struct WindowOptions {
    QString iniFile;      // --ini: the settings file to use instead of the usual one
    bool connect = false; // --connect: press Connect once the window is up
};

struct WindowCommandLine {
    bool run = false; // start the window with options; otherwise end with exitCode
    int exitCode = 0;
    QString out; // for standard output (help, version)
    QString err; // for standard error (a mistake, with a hint to --help)
    WindowOptions options;
};

// Reads the arguments (the program name first). Needs no QApplication, so --help and
// --version work without a display. The program's name and version are taken from
// QCoreApplication's application name and version.
WindowCommandLine parseWindowCommandLine(const QStringList& arguments);
