#include "terminal/term_pane.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>

namespace Terminal {

void installPaneAccessibility(); // term_pane_access.cpp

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
    installPaneAccessibility();
    setFont(paneFontDefault());
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Dead keys, Compose sequences and input methods deliver their characters as committed
    // text rather than as key presses.
    setAttribute(Qt::WA_InputMethodEnabled);
    setAccessibleName(tr("Terminal"));
    setAccessibleDescription(tr("What the host sent; keys typed here go to the host"));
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
    const double dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size) * dpr).toSize();
    if (m_surface.size() == pixels && m_surface.devicePixelRatio() == dpr)
        return;
    QImage next(pixels, QImage::Format_RGB32);
    next.setDevicePixelRatio(dpr);
    next.fill(backColor);
    const bool redraw = !m_surface.isNull();
    if (redraw) {
        // Stands in until the owner has drawn again at the new resolution.
        QPainter p(&next);
        p.drawImage(QRectF(QPointF(0, 0), m_surface.deviceIndependentSize()), m_surface);
    }
    m_surface = next;
    m_viewDrawnAt = -1;
    if (redraw && onSurfaceReset)
        onSurfaceReset();
}

void TermPane::setView(TermView* view, const LineRing* ring, const DrawStyle& style) {
    m_view = view;
    m_ring = ring;
    m_style = style;
    m_viewDrawnAt = -1;
    update();
}

void TermPane::showLive() {
    if (m_view && !m_view->atLive()) {
        m_view->toLive();
        update();
        notifyTextChanged();
    }
}

void TermPane::scrollView(qsizetype rows) {
    if (!m_view)
        return;
    const qsizetype before = m_view->scrollBack();
    m_view->scrollBy(rows);
    if (m_view->scrollBack() != before) {
        update();
        notifyTextChanged();
    }
}

QByteArray TermPane::shownText() const {
    QByteArray text;
    if (!m_view)
        return text;
    const qsizetype count = m_view->lineCount();
    for (int r = 0; r < m_view->rows() && m_view->topIndex() + r < count; ++r) {
        if (r > 0)
            text.append('\n');
        text.append(m_view->line(m_view->topIndex() + r));
    }
    return text;
}

void TermPane::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event); // the border
    ensureSurface();
    QPainter p(this);
    const QPoint origin = contentsRect().topLeft();
    if (m_view && m_ring && !m_view->atLive()) {
        const qint64 key = m_view->numberOf(m_view->topIndex());
        if (m_viewDrawnAt != key || m_viewImage.size() != m_surface.size()) {
            m_viewImage = QImage(m_surface.size(), QImage::Format_RGB32);
            m_viewImage.setDevicePixelRatio(m_surface.devicePixelRatio());
            drawView(m_viewImage, *m_view, *m_ring, m_style);
            m_viewDrawnAt = key;
        }
        p.drawImage(origin, m_viewImage);
    } else {
        p.drawImage(origin, m_surface);
    }
    p.translate(origin);
    p.setClipRect(QRect(QPoint(0, 0), contentsRect().size()));
    paintSelection(p);
}

void TermPane::paintSelection(QPainter& p) const {
    if (!m_view || !m_view->hasSelection())
        return;
    const QColor shade(40, 80, 200, 120);
    const double tail = m_ring ? m_ring->widths()[' '] : 6;
    const qsizetype count = m_view->lineCount();
    for (int r = 0; r < m_view->rows() && m_view->topIndex() + r < count; ++r) {
        const qsizetype index = m_view->topIndex() + r;
        const qint64 number = m_view->numberOf(index);
        const auto [from, to] = m_view->selectedColumns(index);
        // A line selected through its end shows a little past it: the line break goes too.
        const bool throughEnd = number < m_view->end().line;
        if (from == to && !throughEnd)
            continue;
        const QByteArray& line = m_view->line(index);
        const double x0 = m_view->xOf(line, from);
        const double x1 = m_view->xOf(line, to) + (throughEnd ? tail : 0);
        p.fillRect(QRectF(x0, r * m_style.lineH, x1 - x0, m_style.lineH), shade);
    }
}

bool TermPane::localKey(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int page = m_view ? std::max(1, m_view->rows() - 1) : 1;
    if (mods == Qt::ShiftModifier) {
        switch (event.key()) {
        case Qt::Key_PageUp:
            scrollView(page);
            return true;
        case Qt::Key_PageDown:
            scrollView(-page);
            return true;
        case Qt::Key_Insert:
            if (onPaste)
                onPaste(QClipboard::Clipboard);
            return true;
        default:
            return false;
        }
    }
    if (mods == (Qt::ShiftModifier | Qt::ControlModifier)) {
        if (event.key() == Qt::Key_C) {
            copySelection();
            return true;
        }
        if (event.key() == Qt::Key_V) {
            if (onPaste)
                onPaste(QClipboard::Clipboard);
            return true;
        }
    }
    if (mods == Qt::NoModifier && event.key() == Qt::Key_Escape && onEscape && onEscape())
        return true;
    return false;
}

void TermPane::keyPressEvent(QKeyEvent* event) {
    if (localKey(*event)) {
        event->accept();
        return;
    }
    const int code = keyCodeOf(*event);
    if (code < 0) {
        QFrame::keyPressEvent(event);
        return;
    }
    showLive();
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
