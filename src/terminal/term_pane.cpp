#include "terminal/term_pane.h"

#include <QKeyEvent>
#include <QPainter>

namespace Terminal {

int keyCodeOf(const QKeyEvent& event) {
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
    // Some platforms give no text for Ctrl with a letter; the code is the letter's place.
    if ((event.modifiers() & Qt::ControlModifier) && event.key() >= Qt::Key_A &&
        event.key() <= Qt::Key_Z)
        return event.key() - Qt::Key_A + 1;
    return -1;
}

TermPane::TermPane(QWidget* parent) : QFrame(parent) {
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
