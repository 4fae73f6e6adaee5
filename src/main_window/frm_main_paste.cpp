// Pasting to the host: the clipboard's text goes out through the cipher exactly as typing it
// would (each LF or CR LF as CR), in pieces from the event loop. A paste of more than one line,
// or one holding characters that cannot be sent as 8-bit codes, is shown to the person first;
// a long one shows its progress, and Escape or the progress box's Cancel stops it. Keys typed
// meanwhile go out after it.
#include "main_window/frm_main.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressDialog>

namespace {

// Pastes longer than this show their progress.
constexpr qsizetype kProgressBytes = 4096;

QString describe(const Terminal::PastePlan& plan) {
    QString text;
    if (plan.multiLine())
        text += QObject::tr("Paste %1 lines (%2 characters) to the host?")
                    .arg(plan.lineCount())
                    .arg(plan.bytes.size());
    else
        text += QObject::tr("Paste %1 characters to the host?").arg(plan.bytes.size());
    if (plan.leftOutCount > 0)
        text += QObject::tr("\n\n%1 characters cannot be sent as 8-bit codes and will be left "
                            "out: %2")
                    .arg(plan.leftOutCount)
                    .arg(plan.leftOut);
    return text;
}

bool askPaste(QWidget* parent, const Terminal::PastePlan& plan) {
    if (plan.bytes.isEmpty()) {
        QMessageBox::information(parent, QObject::tr("Paste"), describe(plan));
        return false;
    }
    return QMessageBox::question(parent, QObject::tr("Paste"), describe(plan),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

} // namespace

void frmMain::wirePaste() {
    confirmPaste = [this](const Terminal::PastePlan& plan) { return askPaste(this, plan); };
    pic->onPaste = [this](QClipboard::Mode mode) { pasteFrom(mode); };
    pic->onEscape = [this] {
        if (!paster.running())
            return false;
        paster.cancel();
        return true;
    };
    paster.send = [this](const QByteArray& piece) {
        // The login ended while the paste went: the rest stays unsent.
        if (!connected) {
            paster.cancel();
            return;
        }
        xmit(piece);
    };
    // Keys typed during the paste, once it has ended; none once the login has ended.
    paster.sendKey = [this](int16_t code) {
        if (connected)
            hitkey(code);
    };
    paster.progress = [this](qsizetype sent, qsizetype total) {
        if (pasteProgress)
            pasteProgress->setValue(int(sent * 1000 / std::max<qsizetype>(total, 1)));
    };
    paster.finished = [this](bool completed) { pasteFinished(completed); };
}

void frmMain::pasteFrom(QClipboard::Mode mode) {
    pasteText(QGuiApplication::clipboard()->text(mode));
}

void frmMain::pasteText(const QString& text) {
    // Like a typed key, a paste goes nowhere while no login stands.
    if (!connected || text.isEmpty())
        return;
    const Terminal::PastePlan plan = Terminal::planPaste(text);
    if ((plan.multiLine() || plan.leftOutCount > 0 || plan.bytes.isEmpty()) &&
        !(confirmPaste && confirmPaste(plan)))
        return;
    if (plan.bytes.isEmpty())
        return;
    // A paste still going out stops where it is; the new one follows it.
    paster.cancel();
    pic->showLive();
    if (plan.bytes.size() > kProgressBytes) {
        delete pasteProgress;
        pasteProgress =
            new QProgressDialog(tr("Pasting %1 characters to the host...").arg(plan.bytes.size()),
                                tr("Cancel"), 0, 1000, this);
        pasteProgress->setWindowTitle(tr("Paste"));
        pasteProgress->setMinimumDuration(500);
        pasteProgress->setAutoClose(false);
        pasteProgress->setAutoReset(false);
        connect(pasteProgress, &QProgressDialog::canceled, this, [this] { paster.cancel(); });
    }
    paster.start(plan.bytes);
}

void frmMain::pasteFinished(bool) {
    if (pasteProgress) {
        pasteProgress->deleteLater();
        pasteProgress = nullptr;
    }
    pic->setFocus();
}
