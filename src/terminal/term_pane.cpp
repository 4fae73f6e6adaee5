#include "terminal/term_pane.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>

namespace Terminal {

int keyCodeOf(const QKeyEvent& event) {
    // Ctrl with a letter is its control code whatever text the platform puts with it (some
    // give the letter itself, some nothing).
    if ((event.modifiers() & Qt::ControlModifier) && event.key() >= Qt::Key_A &&
        event.key() <= Qt::Key_Z)
        return event.key() - Qt::Key_A + 1;
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Escape:
        return 27;
    // Editing and moving keys are not character keys, whatever text the platform puts with
    // them (X11 gives Delete the text 0x7F).
    case Qt::Key_Delete:
    case Qt::Key_Insert:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return -1;
    default:
        break;
    }
    const QString text = event.text();
    if (text.size() == 1 && text.at(0).unicode() <= 255)
        return text.at(0).unicode();
    return -1; // no 8-bit character: a shift key alone, a function key, a character past 255
}

QFont paneFontDefault() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(11);
    font.setKerning(false);
    return font;
}

TermPane::TermPane(QWidget* parent) : QFrame(parent) {
    setFont(paneFontDefault());
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Dead keys, Compose sequences and input methods deliver their characters as committed
    // text rather than as key presses.
    setAttribute(Qt::WA_InputMethodEnabled);
}

QImage& TermPane::surface() {
    ensureSurface();
    return m_surface;
}

void TermPane::clearSurface() {
    ensureSurface();
    m_surface.fill(backColor);
    update();
}

void TermPane::ensureSurface() {
    const QSize size = contentsRect().size().expandedTo(QSize(1, 1));
    if (m_surface.size() == size)
        return;
    QImage next(size, QImage::Format_RGB32);
    next.fill(backColor);
    if (!m_surface.isNull()) {
        QPainter p(&next);
        p.drawImage(0, 0, m_surface);
    }
    m_surface = next;
}

void TermPane::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event); // the border
    ensureSurface();
    QPainter p(this);
    p.drawImage(contentsRect().topLeft(), m_surface);
}

void TermPane::keyPressEvent(QKeyEvent* event) {
    const int code = keyCodeOf(*event);
    if (code < 0) {
        QFrame::keyPressEvent(event);
        return;
    }
    if (onKeyPress)
        onKeyPress(int16_t(code));
    event->accept();
}

void TermPane::inputMethodEvent(QInputMethodEvent* event) {
    // Each committed character goes out as a key of its own; characters without an 8-bit code
    // are dropped, as they are when typed as keys. Text still being composed is not shown.
    const QString committed = event->commitString();
    for (const QChar c : committed)
        if (c.unicode() <= 255 && onKeyPress)
            onKeyPress(int16_t(c.unicode()));
    event->accept();
}

QVariant TermPane::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    case Qt::ImCursorRectangle:
        // The pane keeps no cursor of its own: the composing window opens at its top-left.
        return QRect(contentsRect().topLeft(), QSize(1, fontMetrics().height()));
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
        return QString();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 0;
    default:
        return QFrame::inputMethodQuery(query);
    }
}

void TermPane::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    ensureSurface();
}

} // namespace Terminal
