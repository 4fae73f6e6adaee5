// Runs the built quillon-cli as a child process while the test's event loop keeps serving the
// in-process hosts, and hands back its exit code and output.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

struct CliRun {
    int exitCode = -1;
    bool crashed = false;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

// Environment for a run: the caller's, without QUILLON_* variables, plus `extra`.
QProcessEnvironment cliEnv(const QStringList& extra = {});

// Starts `program args`, writes `input` to its standard input (closing it unless keepOpen),
// and waits up to timeoutMs while pumping events.
CliRun runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                  const QByteArray& input = {}, int timeoutMs = 20000, bool keepOpen = false);

// Starts a quillon-host process on a free port with the given users file; returns its port,
// or 0 when it did not start. The process ends with the test object.
class QProcess;
quint16 startHostProcess(QProcess& host, const QString& hostBin, const QString& usersFile,
                         const QStringList& extraArgs = {});
