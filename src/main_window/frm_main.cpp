// frmMain: construction, layout, event wiring, start-up (Form_Load) and shut-down (Form_Unload).
#include "main_window/frm_main.h"

#include "link/tcpip.h"
#include "main_window/secret_field.h"
#include "main_window/status_log.h"
#include "platform/tick_source.h"
#include "platform/window_hints.h"
#include "status/status_bytes.h"
#include "util/utils.h"

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <cstdio>

QString iniFile;

namespace {

// The layout is given in twips; 15 twips make one pixel at 96 dots per inch. Qt scales logical
// pixels to the screen's device pixel ratio by itself.
QRect twips(int left, int top, int width, int height) {
    auto px = [](int t) { return Utils::roundHalfEven(t / 15.0); };
    return QRect(px(left), px(top), px(width), px(height));
}

// The fields travel as 8-bit text: characters outside Latin-1 cannot be typed into them.
// Each field holds one line: of text pasted or dropped with line breaks in it only the first
// line goes in, and the text around the insertion stays as it was.
class Latin1Validator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override {
        for (QChar c : input)
            if (c.unicode() > 255)
                return Invalid;
        const auto isBreak = [](QChar c) { return c == u'\r' || c == u'\n'; };
        const auto firstBreak = std::find_if(input.cbegin(), input.cend(), isBreak);
        if (firstBreak == input.cend())
            return Acceptable;
        // The cursor stands just after the inserted text, so the break belongs to it and the
        // rest of the insertion, up to the cursor, is dropped.
        const int at = int(firstBreak - input.cbegin());
        QString tail = pos > at ? input.mid(pos) : QString();
        tail.removeIf(isBreak);
        input = input.left(at) + tail;
        pos = at;
        return Acceptable;
    }
};

} // namespace

frmMain::frmMain(std::unique_ptr<Platform::SocketControl> socket) : sock(std::move(socket)) {
    buildControls();
    wireEvents();
    TCPIP::attachSocket(sock.get());
    Globals::setStatusSink(
        [this](const QByteArray& msg) { Globals::showStatusOn(*lblStatus, *lstStatus, msg); });
}

frmMain::~frmMain() {
    Globals::setStatusSink({});
    TCPIP::setWireHook({});
    TCPIP::attachSocket(nullptr);
}

void frmMain::buildControls() {
    setWindowTitle(QStringLiteral("Quillon Tester"));
    // Fixed dialog border: no maximise button, not resizable.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(twips(0, 0, 10335, 4830).size());
    // The captions and boxes are laid out for a small dialog font.
    QFont dialogFont(QStringLiteral("DejaVu Sans"));
    dialogFont.setPixelSize(11);
    setFont(dialogFont);

    auto label = [this](int index, const char* caption, QRect at, bool autoSize) {
        auto* l = new QLabel(QString::fromLatin1(caption), this);
        l->setTextFormat(Qt::PlainText);
        l->setGeometry(at);
        // Sized to the caption (or, for a fixed-size label, widened when the caption does not
        // fit), keeping its right edge beside its text box.
        const int fits = l->sizeHint().width();
        if (autoSize || fits > at.width()) {
            const int right = at.right();
            l->resize(autoSize ? l->sizeHint() : QSize(fits, at.height()));
            l->move(right - l->width() + 1, at.top());
        }
        lbl[size_t(index)] = l;
    };
    auto* latin1 = new Latin1Validator(this);
    auto textBox = [this, latin1](QRect at) {
        auto* t = new QLineEdit(this);
        t->setGeometry(at);
        t->setValidator(latin1);
        return t;
    };

    label(2, "Service:", twips(720, 150, 585, 195), true);
    txtService = textBox(twips(1350, 90, 1635, 285));
    label(0, "TCP/IP Address:", twips(90, 510, 1215, 225), false);
    lbl[0]->setAutoFillBackground(true);
    QPalette greyBack = lbl[0]->palette();
    greyBack.setColor(QPalette::Window, QColor(192, 192, 192));
    greyBack.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    lbl[0]->setPalette(greyBack);
    txtTCPAddress = textBox(twips(1350, 450, 1815, 285));
    txtTCPPort = textBox(twips(3330, 450, 555, 285));
    Fields::fitDigits(*txtTCPPort, 5); // 65535 fits whole
    cmdConnect = new QPushButton(QStringLiteral("Connect"), this);
    cmdConnect->setGeometry(twips(1350, 840, 1125, 315));
    cmdConnect->setAutoDefault(false);
    cmdConnect->setDefault(false);
    label(3, "User ID:", twips(4530, 150, 585, 195), true);
    txtTCPUserID = textBox(twips(5160, 90, 1635, 285));
    label(4, "Password:", twips(4380, 480, 735, 195), true);
    txtTCPPassword = textBox(twips(5160, 450, 1635, 285));
    Fields::makeSecret(*txtTCPPassword, tr("password"));
    label(1, "Encryption:", twips(4320, 810, 795, 195), true);
    txtTCPKey = textBox(twips(5160, 780, 1635, 285));
    Fields::makeSecret(*txtTCPKey, tr("encryption key"));

    lblStatus = new QLabel(QStringLiteral("Status:"), this);
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblStatus->setGeometry(twips(7110, 300, 3165, 255));
    lstStatus = new QListWidget(this);
    lstStatus->setSelectionMode(QAbstractItemView::SingleSelection);
    lstStatus->setSortingEnabled(false);
    lstStatus->setGeometry(twips(7110, 600, 3165, 4155));

    fraTerminal = new QGroupBox(QStringLiteral("Terminal"), this);
    fraTerminal->setGeometry(twips(90, 1260, 6915, 3495));
    pic = new Terminal::TermPane(fraTerminal);
    pic->setGeometry(twips(120, 210, 6675, 3165));
    pic->backColor = QColor(128, 128, 128);
    pic->foreColor = QColor(255, 255, 0);
    pic->clearSurface();

    timData = new QTimer(this);
    timData->setInterval(100);

    setTabOrder(txtService, txtTCPAddress);
    setTabOrder(txtTCPAddress, txtTCPPort);
    setTabOrder(txtTCPPort, txtTCPUserID);
    setTabOrder(txtTCPUserID, txtTCPPassword);
    setTabOrder(txtTCPPassword, txtTCPKey);
    setTabOrder(txtTCPKey, cmdConnect);
    setTabOrder(cmdConnect, pic);
    setTabOrder(pic, lstStatus);
    txtService->setFocus();
    nameControls();
}

void frmMain::wireEvents() {
    connect(cmdConnect, &QPushButton::clicked, this, [this] { cmdConnect_Click(); });
    connect(timData, &QTimer::timeout, this, [this] { timData_Timer(); });
    pic->onKeyPress = [this](int16_t code) { pic_KeyPress(code); };
    sock->onError = [this](int16_t number, const QByteArray& description) {
        sock_Error(number, description);
    };
    sock->onClose = [this] { sock_Close(); };
    wirePaste();
    wireEvidence();
}

void frmMain::Form_Load() {
    loadSettings();
    connected = false;
    Utils::centerForm(*this);
    tickCount = 0;
    termSetup();
}

void frmMain::Form_Unload() {
    QByteArray reason;
    if (!saveSettings(reason))
        tellSettingsNotSaved(reason);
    // The evidence files end complete (the transcript's last line gets its line end).
    stopTranscript();
    stopWireTrace();
    // Nothing goes to the host and the socket is not closed first: the connection ends with
    // the program.
    Platform::endProgram();
}

void frmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    QTimer::singleShot(0, this, [this] { settleOnScreen(kFramePolls); });
}

void frmMain::settleOnScreen(int pollsLeft) {
    // Under a window manager the frame, and so the window's outer size, is known only once the
    // manager has taken the window in; until then the window was centred by its inner size.
    const bool managed = Platform::windowManagerRunning();
    const bool framed = frameGeometry() != geometry();
    const auto again = [this, pollsLeft] {
        QTimer::singleShot(kFramePollMs, this,
                           [this, pollsLeft] { settleOnScreen(pollsLeft - 1); });
    };
    if (!framed && managed && pollsLeft > 0) {
        again();
        return;
    }
    if (!m_activated) {
        m_activated = true;
        // The task-bar hint goes on now that the window is up: set before, it keeps some
        // window managers from activating the window, and typed keys would go elsewhere.
        if (QWindow* native = windowHandle())
            Platform::keepOutOfTaskbar(*native);
        raise();
        activateWindow();
    }
    // The manager may still be placing the window when the frame appears: keep it centred
    // until it has stayed there for a few polls.
    const QPoint before = frameGeometry().topLeft();
    Utils::centerForm(*this);
    const QPoint after = frameGeometry().topLeft();
    const QRect whole = screen() ? screen()->geometry() : QRect();
    const QSize outer = frameGeometry().size();
    const QPoint centred(whole.x() + Utils::centerOffset(whole.width(), outer.width()),
                         whole.y() + Utils::centerOffset(whole.height(), outer.height()));
    if (after != before) {
        m_steadyPolls = 0;
    } else if (after != centred && !isMinimized() && !whole.isEmpty()) {
        // Qt believed the window was already in place and sent nothing, while the manager had
        // put it elsewhere: a move by one pixel and back makes the request go out.
        move(pos() + QPoint(1, 0));
        Utils::centerForm(*this);
        m_steadyPolls = 0;
    } else {
        ++m_steadyPolls;
    }
    if (managed && pollsLeft > 0 && m_steadyPolls < kSteadyPolls)
        again();
}

void frmMain::closeEvent(QCloseEvent* event) {
    event->accept();
    Form_Unload();
}
