// frmMain, the program's one window: the six connection fields, the Connect/Disconnect button,
// the status caption and list, the terminal pane, the poll timer and the socket control.
//
// One header declares the whole class; the bodies are spread over files by concern:
//   frm_main.cpp          construction, layout, event wiring, Form_Load, Form_Unload
//   frm_main_connect.cpp  cmdConnect_Click
//   frm_main_term.cpp     terminal set-up, clearpic, termPut, updateTerm
//   frm_main_poll.cpp     timData_Timer, pic_KeyPress, rcv, hitkey, xmit
//   frm_main_paste.cpp    pasting the clipboard to the host
//   frm_main_evidence.cpp the transcript and the wire trace, started from the pane's menu
//   frm_main_sock.cpp     sock_Error, sock_Close
//   frm_main_settings.cpp loading and saving the six fields, a save that cannot be made told
//   frm_main_access.cpp   names for assistive technology
//   status_log.cpp        the status sink that shows statusMsg on lblStatus and lstStatus
#pragma once

#include "evidence/transcript.h"
#include "evidence/wire_trace.h"
#include "platform/socket_control.h"
#include "terminal/history.h"
#include "terminal/line_ring.h"
#include "terminal/paste.h"
#include "terminal/term_pane.h"
#include "terminal/term_view.h"

#include <QByteArray>
#include <QClipboard>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressDialog;
class QPushButton;
class QTimer;

class frmMain : public QWidget {
public:
    // Takes ownership of the socket control and attaches it to the TCPIP module. Installs the
    // status sink that writes lblStatus and lstStatus.
    explicit frmMain(std::unique_ptr<Platform::SocketControl> socket);
    ~frmMain() override;

    // ---- Handlers (callable directly; the wiring only forwards to them) --------------------

    // Loads the settings, centres the window, takes the timer slot, sets up the terminal and
    // starts the poll timer. Pumps events once (terminal set-up).
    void Form_Load();
    // Gives the timer slot back, saves the settings and ends the program at once.
    void Form_Unload();
    // Connect or Disconnect, chosen by `connected`. Pumps events (inside tcpConnect, tcpClose).
    void cmdConnect_Click();
    // The 100 ms poll: takes received text into the terminal and redraws when any came.
    void timData_Timer();
    // A key typed on the pane: sent while connected, otherwise ignored.
    void pic_KeyPress(int16_t& KeyAscii);
    void sock_Error(int16_t Number, const QByteArray& Description);
    void sock_Close();

    // ---- Operations ----------------------------------------------------------------------

    // Reads and decrypts what waits on the socket into dat while connected. Returns the count of
    // bytes that were waiting (0 when not connected; dat is then left as it was).
    int32_t rcv(QByteArray& dat);
    // Clears the pane and empties the line ring.
    void clearpic();
    // Sends one key: backspace (8) goes out as 127.
    void hitkey(int16_t ch);
    // Draws the rows in use and the cursor on the pane's backing image.
    void updateTerm();
    // Encrypts and sends the text.
    void xmit(const QByteArray& dvar);

    // ---- State ---------------------------------------------------------------------------

    bool connected = false; // a login stands (set and cleared only by cmdConnect_Click)
    int32_t tickCount = 0;  // poll ticks since start-up; only "is it 0" matters

    // The line ring (lines, nLines, topLine, curLine) and its drawing constants.
    Terminal::LineRing ring;
    int16_t lineH = 0; // row height in pixels
    QColor bgColor;    // the pane's background colour as read at set-up

    // ---- History, selection and paste ----------------------------------------------------

    // The lines that scrolled off the pane; its cap comes from [QuillonTester] ScrollbackLines
    // in the settings file.
    Terminal::History history;
    // The history and the live rows as the pane shows and selects them.
    Terminal::TermView view{ring, history};
    // Sends a paste in pieces from the event loop.
    Terminal::PasteSender paster;
    // Asked before a paste of more than one line, or one with characters that cannot be sent,
    // goes out; true sends it. By default a question box.
    std::function<bool(const Terminal::PastePlan& plan)> confirmPaste;
    // Shown while a long paste goes out.
    QProgressDialog* pasteProgress = nullptr;
    // The most a poll tick spends taking text in before it draws, in milliseconds.
    int tickBudgetMs = 30;
    // Bytes taken in by the ticks since the host last went quiet; a burst this large gives its
    // freed buffers back to the system once it is over.
    qint64 burstBytes = 0;
    static constexpr qint64 burstReleaseBytes = 4 * 1024 * 1024;

    // ---- Transcript and wire trace --------------------------------------------------------

    // What the host sends, each line stamped; and every chunk both ways, as on the wire and
    // decrypted. Started and stopped from the pane's context menu.
    evidence::TranscriptWriter transcript;
    evidence::WireTraceWriter wireTrace;
    // Asks where to write; an empty answer starts nothing. By default a file dialog.
    std::function<QString(const QString& title)> chooseEvidenceFile;
    // Start writing to the file; false with the reason when it cannot be opened.
    bool startTranscript(const QString& path, QString& reason);
    bool startWireTrace(const QString& path, QString& reason);
    void stopTranscript();
    void stopWireTrace();
    // The files named on the command line (an empty name starts nothing), started once the
    // settings are loaded, before Connect, so that the trace holds the whole login. False with
    // the reason when one cannot be opened; then neither runs.
    bool startEvidenceFiles(const QString& transcriptPath, const QString& tracePath,
                            bool showSecrets, QString& reason);

    // Sends the text to the host as if typed (after asking, when confirmPaste must be asked).
    void pasteText(const QString& text);
    // Pastes the clipboard or the primary selection.
    void pasteFrom(QClipboard::Mode mode);

    // ---- Controls --------------------------------------------------------------------------

    std::array<QLabel*, 5> lbl{};
    QLineEdit* txtService = nullptr;
    QLineEdit* txtTCPAddress = nullptr;
    QLineEdit* txtTCPPort = nullptr;
    QLineEdit* txtTCPUserID = nullptr;
    QLineEdit* txtTCPPassword = nullptr;
    QLineEdit* txtTCPKey = nullptr;
    QPushButton* cmdConnect = nullptr;
    QLabel* lblStatus = nullptr;
    QListWidget* lstStatus = nullptr;
    QGroupBox* fraTerminal = nullptr;
    Terminal::TermPane* pic = nullptr;
    QTimer* timData = nullptr;
    std::unique_ptr<Platform::SocketControl> sock;

    // ---- Start-up choices (set before Form_Load) --------------------------------------------

    // The settings file named on the command line; empty for the usual place.
    QString iniChoice;
    // Where the six fields are saved at close, set by Form_Load (iniFile is where they were
    // loaded from: the same file, but for a shared file beside an installed copy).
    QString iniSaveFile;

protected:
    void closeEvent(QCloseEvent* event) override;
    // At the first show: centres the window by its frame once the frame exists, keeps it out
    // of the task bar and activates it (the service box has the focus).
    void showEvent(QShowEvent* event) override;

private:
    // How long the first show waits for the window manager's frame: polls and their gap.
    static constexpr int kFramePolls = 50;
    static constexpr int kFramePollMs = 20;
    // Polls the frame must stay centred for before the window counts as placed.
    static constexpr int kSteadyPolls = 5;
    void settleOnScreen(int pollsLeft);
    bool m_placed = false;
    bool m_activated = false;
    int m_steadyPolls = 0;

    void buildControls();
    // Names for assistive technology: each text box after its label, the status list.
    void nameControls();
    void wireEvents();
    // Step 5 of Form_Load: measure the rows, size the ring, pump once, clear, start the timer.
    // Pumps events once.
    void termSetup();
    // Feeds received text into the ring; draws nothing.
    void termPut(const QByteArray& text);
    void loadSettings();
    // Step 2 of Form_Unload: the six fields in one rewrite of the settings file. Returns false
    // when the file could not be written, with a text for the person in reason.
    bool saveSettings(QByteArray& reason);
    // Says on standard error that the settings were not saved, and why.
    void tellSettingsNotSaved(const QByteArray& reason);
    void wirePaste();
    void wireEvidence();
    // Adds the transcript and trace items to the pane's context menu.
    void evidenceMenu(QMenu& menu);
    // Tells the person, once the current event is done, that a file could not be written.
    void reportEvidenceError(const QString& what, const std::string& message);
    void pasteFinished(bool completed);

    // The advance widths of the pane's font, measured once at set-up (the ring keeps a copy).
    Terminal::CharWidths charWidths;
};

// The settings file's full path, the one the fields were loaded from; set by Form_Load.
extern QString iniFile;
