// The pane's mouse, wheel, context menu and clipboard: selection by dragging (the primary
// selection on X), a double click selecting a word, the wheel scrolling the history, the middle
// button pasting the primary selection, and the right button's menu.
#include "terminal/term_pane.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

namespace Terminal {

namespace {
// Rows the wheel scrolls per notch, as most terminals do.
constexpr int kWheelRows = 3;

// A double click grows the word over printable codes except space, DEL, the C1 codes 128 to 159
// and quotes, brackets, comma, semicolon and backtick, so "(foo.txt)" selects without its
// parentheses.
bool wordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u != 127 && !(u >= 128 && u < 160) &&
           !QByteArray("\"'()<>[]{},;`").contains(c);
}
} // namespace

TextPos TermPane::posAt(QPointF point) const {
    const QPointF at = point - contentsRect().topLeft();
    // With lineH 13, y 27 gives row 2; the max keeps a zero line height from dividing by zero, and
    // the clamp puts points above or below the pane on the first or last row.
    const int row = int(std::floor(at.y() / std::max<int16_t>(m_style.lineH, 1)));
    return m_view->posAt(std::clamp(row, 0, m_view->rows() - 1), at.x());
}

bool TermPane::copySelection(QClipboard::Mode mode) {
    if (!m_view || !m_view->hasSelection())
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Where the platform has no primary selection, nothing is copied.
    if (mode == QClipboard::Selection && !clipboard->supportsSelection())
        return false;
    clipboard->setText(QString::fromLatin1(m_view->selectedText()), mode);
    return true;
}

void TermPane::mousePressEvent(QMouseEvent* event) {
    if (!m_view) {
        QFrame::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton) {
        const TextPos at = posAt(event->position());
        // Shift-click moves the far end of the current selection; a plain click starts an empty
        // one that dragging then extends.
        if (event->modifiers() & Qt::ShiftModifier)
            m_view->extendTo(at);
        else
            m_view->select(at, at);
        m_selecting = true;
        update();
    } else if (event->button() == Qt::MiddleButton) {
        // Pastes the primary selection where the platform has one, else the clipboard.
        if (onPaste)
            onPaste(QGuiApplication::clipboard()->supportsSelection() ? QClipboard::Selection
                                                                      : QClipboard::Clipboard);
    }
    event->accept();
}

void TermPane::mouseMoveEvent(QMouseEvent* event) {
    if (!m_view || !m_selecting) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    // Dragging past the top or the bottom edge scrolls the history along.
    const QPointF at = event->position() - contentsRect().topLeft();
    // Each move event outside the pane scrolls one row, so scrolling speed follows how often the
    // mouse reports; the end is then taken at the clamped row after the scroll.
    if (at.y() < 0)
        scrollView(1);
    else if (at.y() >= contentsRect().height())
        scrollView(-1);
    m_view->extendTo(posAt(event->position()));
    update();
}

void TermPane::mouseReleaseEvent(QMouseEvent* event) {
    if (m_view && m_selecting && event->button() == Qt::LeftButton) {
        m_selecting = false;
        // Ending a drag puts the selection on the primary selection, as X applications do.
        copySelection(QClipboard::Selection);
        update();
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void TermPane::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!m_view || event->button() != Qt::LeftButton) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    TextPos at = posAt(event->position());
    const qsizetype index = m_view->indexOf(at.line);
    const QByteArray& line = m_view->line(index);
    // A click past the end starts at the end of the line; from and to then spread while neighbours
    // are word characters, so in "ls foo.txt" a click on an 'o' selects "foo.txt".
    qsizetype from = std::min(at.col, line.size()), to = from;
    while (from > 0 && wordChar(line[from - 1]))
        --from;
    while (to < line.size() && wordChar(line[to]))
        ++to;
    m_view->select({at.line, from}, {at.line, to});
    // Cleared so the release after the double click is not taken as the end of a drag.
    m_selecting = false;
    copySelection(QClipboard::Selection);
    update();
    event->accept();
}

void TermPane::wheelEvent(QWheelEvent* event) {
    if (!m_view) {
        QFrame::wheelEvent(event);
        return;
    }
    // angleDelta is in eighths of a degree; a notch is 15 degrees.
    const int notches = event->angleDelta().y() / 120;
    if (notches != 0)
        scrollView(qsizetype(notches) * kWheelRows);
    event->accept();
}

QMenu* TermPane::contextMenu() {
    // Rebuilt on each call so enabled states match the selection and clipboard now.
    delete m_menu;
    m_menu = new QMenu(this);
    QAction* copy = m_menu->addAction(tr("&Copy"), this, [this] { copySelection(); });
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    copy->setEnabled(m_view && m_view->hasSelection());
    QAction* paste = m_menu->addAction(tr("&Paste"), this, [this] {
        if (onPaste)
            onPaste(QClipboard::Clipboard);
    });
    paste->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    paste->setEnabled(bool(onPaste) && !QGuiApplication::clipboard()->text().isEmpty());
    m_menu->addAction(tr("Select &All"), this, [this] {
        if (m_view) {
            m_view->selectAll();
            copySelection(QClipboard::Selection);
            update();
        }
    });
    if (onContextMenu) {
        m_menu->addSeparator();
        onContextMenu(*m_menu);
    }
    return m_menu;
}

void TermPane::contextMenuEvent(QContextMenuEvent* event) {
    contextMenu()->popup(event->globalPos());
    event->accept();
}

} // namespace Terminal
