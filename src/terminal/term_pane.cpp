#include "terminal/term_pane.h"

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

void TermPane::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    ensureSurface();
}

} // namespace Terminal
