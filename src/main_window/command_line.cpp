// The window program's command line over QCommandLineParser.
#include "main_window/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

WindowCommandLine parseWindowCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Test client for a remote terminal service over TCP: logs in with the six fields of its "
        "window and then works as a plain text terminal."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption ini(
        QStringLiteral("ini"),
        QStringLiteral("Keep the six fields in FILE instead of qtest.ini beside the program (one "
                       "file per host profile). It is made at the first close when missing."),
        QStringLiteral("FILE"));
    const QCommandLineOption connect(QStringLiteral("connect"),
                                     QStringLiteral("Press Connect as soon as the window is up."));
    parser.addOption(ini);
    parser.addOption(connect);

    WindowCommandLine result;
    const QString program = QCoreApplication::applicationName();
    const QString hint = QStringLiteral("Try '%1 --help'.\n").arg(program);
    auto fail = [&](const QString& what) {
        result.exitCode = 2;
        result.err = QStringLiteral("%1: %2\n").arg(program, what) + hint;
        return result;
    };

    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        result.out = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.out = program + u' ' + QCoreApplication::applicationVersion() + u'\n';
        return result;
    }
    // A stray argument is not echoed: it may be a password typed in the wrong place.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("the window takes no arguments besides its options."));
    if (parser.isSet(ini)) {
        const QString value = parser.values(ini).constLast();
        if (value.isEmpty())
            return fail(QStringLiteral("--ini needs a file name."));
        const QFileInfo file(value);
        if (file.isDir())
            return fail(QStringLiteral("--ini: '%1' is a folder, not a settings file.").arg(value));
        if (!file.dir().exists())
            return fail(QStringLiteral("--ini: the folder of '%1' does not exist.").arg(value));
        result.options.iniFile = file.absoluteFilePath();
    }
    result.options.connect = parser.isSet(connect);
    result.run = true;
    return result;
}
