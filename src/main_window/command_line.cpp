// The window program's command line over QCommandLineParser.
#include "main_window/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Qt's own options, which QApplication takes out of the command line: those followed by a
// value, then those that stand alone. Either may be written with one dash or two, and the
// valued ones as -name=value too.
const char* const kQtValued[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",     "geometry",           "title",         "name",   "qmljsdebugger"};
// Flags must match the whole word after the dashes, so "-reverse=x" is not taken.
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

} // namespace

// For example, ["prog", "-style", "fusion", "--ini", "a.ini"] gives ["prog", "--ini", "a.ini"],
// while "-style=fusion" is dropped as one word.
QStringList withoutQtOptions(const QStringList& arguments) {
    QStringList out;
    bool optionsEnded = false; // after "--", every word is an argument
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // The "--" itself is kept, and so is every word after it, even one that looks like a Qt
        // option.
        optionsEnded = optionsEnded || a == QStringLiteral("--");
        // Word 0 is the program name and is kept even if it starts with a dash.
        if (i == 0 || optionsEnded || !a.startsWith(u'-')) {
            out << a;
            continue;
        }
        const QString bare = a.mid(a.startsWith(QStringLiteral("--")) ? 2 : 1);
        // "geometry=10x10" gives the name "geometry"; a word without '=' is its own name.
        const QString name = bare.section(u'=', 0, 0);
        bool taken = false;
        for (const char* q : kQtValued)
            if (name == QLatin1String(q)) {
                taken = true;
                // A valued option written without '=' also drops the next word as its value; at
                // the end of the list only the option goes.
                if (!bare.contains(u'=') && i + 1 < arguments.size())
                    ++i; // its value
            }
        for (const char* q : kQtFlags)
            taken = taken || bare == QLatin1String(q);
        if (!taken)
            out << a;
    }
    return out;
}

// Every early return leaves run false: help and version with exitCode 0, so the caller prints out
// and stops, and mistakes with exitCode 2 and err set. Only a full pass sets run.
WindowCommandLine parseWindowCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Test client for a remote terminal service over TCP: logs in with the six fields of its "
        "window and then works as a plain text terminal."));
    const QCommandLineOption help = parser.addHelpOption();
    // -V as in quillon-cli, where -v is verbose.
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(version);
    const QCommandLineOption ini(
        QStringLiteral("ini"),
        QStringLiteral("Keep the six fields in FILE instead of qtest.ini beside the program (one "
                       "file per host profile). It is made at the first close when missing."),
        QStringLiteral("FILE"));
    const QCommandLineOption connect(QStringLiteral("connect"),
                                     QStringLiteral("Press Connect as soon as the window is up."));
    const QCommandLineOption transcript(
        QStringLiteral("transcript"),
        QStringLiteral("Write what the host sends to FILE as text, each line stamped with the "
                       "local time to the millisecond (as the pane's menu does)."),
        QStringLiteral("FILE"));
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Write a wire trace of every chunk sent and received, the login's too, to "
                       "FILE (- : standard error); the password is masked unless "
                       "--trace-secrets is given."),
        QStringLiteral("FILE"));
    const QCommandLineOption traceSecrets(QStringLiteral("trace-secrets"),
                                          QStringLiteral("Show the password in the wire trace."));
    parser.addOption(ini);
    parser.addOption(connect);
    parser.addOption(transcript);
    parser.addOption(trace);
    parser.addOption(traceSecrets);

    WindowCommandLine result;
    const QString program = QCoreApplication::applicationName();
    const QString hint = QStringLiteral("Try '%1 --help'.\n").arg(program);
    // Sets result's error fields and returns a copy of result; evidenceFile calls it only for
    // these fields and reports failure through its bool.
    auto fail = [&](const QString& what) {
        result.exitCode = 2;
        result.err = QStringLiteral("%1: %2\n").arg(program, what) + hint;
        return result;
    };

    // Unknown options and a missing value end here, with the parser's own message.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        // Without an application object the parser cannot know the program's name.
        result.out = parser.helpText().replace(QStringLiteral("<executable_name>"), program);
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
        // When the option is given more than once, the last value wins.
        const QString value = parser.values(ini).constLast();
        if (value.isEmpty())
            return fail(QStringLiteral("--ini needs a file name."));
        const QFileInfo file(value);
        // Only the file's folder must exist, because the settings file is made at the first close.
        if (file.isDir())
            return fail(QStringLiteral("--ini: '%1' is a folder, not a settings file.").arg(value));
        if (!file.dir().exists())
            return fail(QStringLiteral("--ini: the folder of '%1' does not exist.").arg(value));
        result.options.iniFile = file.absoluteFilePath();
    }
    // An evidence file is checked as far as it can be before the window is up: it is opened
    // (and so made) only once the window starts.
    auto evidenceFile = [&](const QCommandLineOption& option, const char* name, bool dash,
                            QString& into) {
        if (!parser.isSet(option))
            return true;
        const QString value = parser.values(option).constLast();
        if (value.isEmpty()) {
            fail(QStringLiteral("--%1 needs a file name.").arg(QLatin1String(name)));
            return false;
        }
        // Only the trace accepts "-" for standard error; for the transcript "-" is checked as a
        // file name.
        if (dash && value == QStringLiteral("-")) {
            into = value;
            return true;
        }
        const QFileInfo file(value);
        if (file.isDir()) {
            fail(QStringLiteral("--%1: '%2' is a folder.").arg(QLatin1String(name), value));
            return false;
        }
        if (!file.dir().exists()) {
            fail(QStringLiteral("--%1: the folder of '%2' does not exist.")
                     .arg(QLatin1String(name), value));
            return false;
        }
        into = file.absoluteFilePath();
        return true;
    };
    // result already carries exitCode 2 and the message from fail inside evidenceFile.
    if (!evidenceFile(transcript, "transcript", false, result.options.transcript) ||
        !evidenceFile(trace, "trace", true, result.options.trace))
        return result;
    // A trace of "-" is not empty, so it satisfies this check.
    if (parser.isSet(traceSecrets) && result.options.trace.isEmpty())
        return fail(QStringLiteral("--trace-secrets needs --trace FILE."));
    result.options.traceSecrets = parser.isSet(traceSecrets);
    result.options.connect = parser.isSet(connect);
    result.run = true;
    return result;
}
