// The window program's command line read as the program reads it, with relative file names
// taken from a test's folder.
#pragma once

#include "main_window/command_line.h"

#include <QCoreApplication>
#include <QDir>

// Parses "quillon-tester ARGS" from `folder`; false when the folder could not be entered.
[[nodiscard]] inline bool parseWindowCommandLineIn(const QString& folder, const QStringList& args,
                                                   WindowCommandLine& line) {
    QCoreApplication::setApplicationName(QStringLiteral("quillon-tester"));
    const QString here = QDir::currentPath();
    if (!QDir::setCurrent(folder))
        return false;
    line = parseWindowCommandLine(QStringList{QStringLiteral("quillon-tester")} + args);
    QDir::setCurrent(here);
    return true;
}
