// The terminal pane `pic`: a framed drawing surface with a persistent backing image. Whatever
// is drawn on the image stays there and is shown again whenever the pane is exposed. The pane
// hands typed keys, as 8-bit codes, to its owner.
//
// Around that, what a person expects of a terminal pane: with a view attached (setView) the
// mouse wheel and Shift+PgUp/PgDn show the history, dragging selects text (which becomes the
// X primary selection), Ctrl+Shift+C and the context menu copy, and Shift+Insert,
// Ctrl+Shift+V, the middle button and the context menu ask the owner to paste. These are drawn
// over the backing image, never on it. The cursor is the white block as drawn, whichever
// control has the keyboard focus.
#pragma once

#include "terminal/term_draw.h"
#include "terminal/term_view.h"

#include <QClipboard>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <cstdint>
#include <functional>

class QInputMethodEvent;
class QKeyEvent;
class QMenu;

namespace Terminal {

// The 8-bit code a key press stands for: its Latin-1 character, Enter 13, Backspace 8,
// Escape 27, Ctrl with a letter its control code; -1 when it has none (the editing and moving
// keys, Delete among them, have none).
int keyCodeOf(const QKeyEvent& event);

// The pane's font: DejaVu Sans Mono at 11 pixels, kerning off. Fixed pitch, so a line's width
// is the sum of its characters' advances; 11 pixels gives rows 13 pixels high.
QFont paneFontDefault();

class TermPane : public QFrame {
public:
    explicit TermPane(QWidget* parent = nullptr);

    // The drawing area inside the border, in pixels.
    double scaleWidth() const { return contentsRect().width(); }
    double scaleHeight() const { return contentsRect().height(); }

    QColor backColor{128, 128, 128};
    QColor foreColor{255, 255, 0};
    QFont paneFont() const { return font(); }

    // The backing image, sized to the drawing area in logical pixels and kept at the screen's
    // device pixel ratio. Draw on it, then call update().
    QImage& surface();
    // Fills the whole backing image with the back colour and schedules a repaint.
    void clearSurface();

    // ---- History, selection, clipboard ----
    // The lines behind the rows and how to draw them; the ring gives the live cursor. Both
    // outlive the pane's use of them.
    void setView(TermView* view, const LineRing* ring, const DrawStyle& style);
    TermView* view() const { return m_view; }
    // Back to the live rows (new text or a typed key); drops nothing.
    void showLive();
    // The view scrolled by rows (positive: back into the history).
    void scrollView(qsizetype rows);
    // Copies the selection to the clipboard (or the primary selection). False when none.
    bool copySelection(QClipboard::Mode mode = QClipboard::Clipboard);
    // The pane's context menu, as a right click shows it.
    QMenu* contextMenu();
    // The text of the rows on show, top row first, lines joined by LF.
    QByteArray shownText() const;
    // Tells assistive technology that the rows on show changed (cheap when none listens).
    void notifyTextChanged();

    // Called with the code of every key typed while the pane has the focus, and of every
    // character an input method commits there (dead keys, Compose), one call per character.
    std::function<void(int16_t code)> onKeyPress;
    // The person asks to paste the clipboard or the primary selection.
    std::function<void(QClipboard::Mode mode)> onPaste;
    // Escape was pressed: true when the owner took it (to cancel a paste); else it is sent.
    std::function<bool()> onEscape;
    // The backing image was made anew (a change of size or of device pixel ratio): the owner
    // draws on it again.
    std::function<void()> onSurfaceReset;
    // Items the owner adds to the context menu, after copy and paste.
    std::function<void(QMenu& menu)> onContextMenu;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void ensureSurface();
    // Handles the pane's own keys (scrolling, copy, paste); true when it took the key.
    bool localKey(const QKeyEvent& event);
    // The place under a point of the widget.
    TextPos posAt(QPointF point) const;
    void paintSelection(QPainter& p) const;

    QImage m_surface;
    QImage m_viewImage; // the history view, drawn when the view scrolls
    qsizetype m_viewDrawnAt = -1;
    TermView* m_view = nullptr;
    const LineRing* m_ring = nullptr;
    DrawStyle m_style;
    bool m_selecting = false;
    QMenu* m_menu = nullptr;
};

} // namespace Terminal
