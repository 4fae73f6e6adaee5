// The transcript (what the host sent, each line stamped with the local time) and the wire trace
// (every chunk both ways, as on the wire and decrypted, secrets masked), started and stopped
// from the pane's context menu, in the same formats as the command-line client writes them.
#include "main_window/frm_main.h"

#include "link/tcpip.h"
#include "util/utils.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace {

// A file made private on opening is told once, on standard error (no box of our own).
void tellNotice(const std::string& notice) {
    if (!notice.empty())
        std::fprintf(stderr, "quillon-tester: %s\n", notice.c_str());
}

} // namespace

void frmMain::wireEvidence() {
    chooseEvidenceFile = [this](const QString& title) {
        return QFileDialog::getSaveFileName(this, title);
    };
    pic->onContextMenu = [this](QMenu& menu) { evidenceMenu(menu); };
    transcript.setErrorHandler(
        [this](const std::string& message) { reportEvidenceError(tr("transcript"), message); });
    wireTrace.setErrorHandler(
        [this](const std::string& message) { reportEvidenceError(tr("wire trace"), message); });
}

void frmMain::reportEvidenceError(const QString& what, const std::string& message) {
    // Not inside the tick or the key that met the error: the box waits for the event loop.
    const QString text = tr("The %1 could not be written and has stopped: %2")
                             .arg(what, QString::fromLocal8Bit(message.c_str()));
    QTimer::singleShot(0, this,
                       [this, text] { QMessageBox::warning(this, tr("Quillon Tester"), text); });
}

bool frmMain::startTranscript(const QString& path, QString& reason) {
    std::string why;
    if (transcript.open(path.toLocal8Bit().toStdString(), why)) {
        tellNotice(transcript.notice());
        return true;
    }
    reason = QString::fromLocal8Bit(why.c_str());
    return false;
}

bool frmMain::startWireTrace(const QString& path, QString& reason) {
    // The password and the key as the login sends them (spaces stripped), wherever a chunk
    // holds them whole, show as '*'.
    auto secret = [](const QLineEdit* box) {
        return Utils::stripSpaces(box->text().toLatin1()).toStdString();
    };
    wireTrace.setSecrets({secret(txtTCPPassword), secret(txtTCPKey)});
    std::string why;
    if (!wireTrace.open(path.toLocal8Bit().toStdString(), why)) {
        reason = QString::fromLocal8Bit(why.c_str());
        return false;
    }
    tellNotice(wireTrace.notice());
    // Every chunk the link moves, the login's included, goes to the trace while it runs.
    TCPIP::setWireHook([this](const TCPIP::WireChunk& chunk) {
        auto view = [](const QByteArray& b) {
            return std::string_view(b.constData(), size_t(b.size()));
        };
        std::optional<std::string_view> masked;
        if (chunk.plainMasked)
            masked = view(*chunk.plainMasked);
        wireTrace.record({chunk.sent ? evidence::Direction::Sent : evidence::Direction::Received,
                          view(chunk.wire), view(chunk.plain), masked, chunk.keyed});
    });
    return true;
}

bool frmMain::startEvidenceFiles(const QString& transcriptPath, const QString& tracePath,
                                 bool showSecrets, QString& reason) {
    QString why;
    if (!transcriptPath.isEmpty() && !startTranscript(transcriptPath, why)) {
        reason = tr("--transcript: %1").arg(why);
        return false;
    }
    wireTrace.setShowSecrets(showSecrets);
    if (!tracePath.isEmpty() && !startWireTrace(tracePath, why)) {
        stopTranscript();
        reason = tr("--trace: %1").arg(why);
        return false;
    }
    return true;
}

void frmMain::stopTranscript() {
    transcript.close();
}

void frmMain::stopWireTrace() {
    TCPIP::setWireHook({});
    wireTrace.close();
}

void frmMain::evidenceMenu(QMenu& menu) {
    auto item = [this, &menu](bool running, const QString& start, const QString& stop,
                              bool (frmMain::*starter)(const QString&, QString&),
                              void (frmMain::*stopper)()) {
        if (running) {
            menu.addAction(stop, this, [this, stopper] { (this->*stopper)(); });
            return;
        }
        menu.addAction(start + QStringLiteral("..."), this, [this, start, starter] {
            const QString path = chooseEvidenceFile ? chooseEvidenceFile(start) : QString();
            if (path.isEmpty())
                return;
            QString reason;
            if (!(this->*starter)(path, reason))
                QMessageBox::warning(this, start, tr("%1 cannot be written: %2").arg(path, reason));
        });
    };
    item(transcript.isOpen(), tr("Start Transcript"), tr("Stop Transcript"),
         &frmMain::startTranscript, &frmMain::stopTranscript);
    item(wireTrace.isOpen(), tr("Start Wire Trace"), tr("Stop Wire Trace"),
         &frmMain::startWireTrace, &frmMain::stopWireTrace);
}
