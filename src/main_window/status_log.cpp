#include "main_window/status_log.h"

#include <QLabel>
#include <QListWidget>

namespace Globals {

QString visibleStatusText(const QByteArray& msg) {
    QString text = QString::fromLatin1(msg);
    for (QChar& c : text) {
        const char16_t code = c.unicode();
        if (code < 32)
            c = QChar(char16_t(0x2400 + code));
        else if (code == 127)
            c = QChar(char16_t(0x2421));
    }
    return text;
}

QString statusToolTip(const QString& text) {
    if (text.isEmpty())
        return {};
    // Rich text, so that a long message wraps instead of running off the screen; escaped, so
    // that a host's "<b>" shows as typed; spaces kept as they are.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void showStatusOn(QLabel& caption, QListWidget& list, const QByteArray& msg) {
    const QString text = visibleStatusText(msg);
    const QString tip = statusToolTip(text);
    caption.setText(text);
    caption.setToolTip(tip);
    auto* item = new QListWidgetItem(text);
    item->setToolTip(tip);
    item->setData(Qt::UserRole, msg);
    list.addItem(item);
    list.setCurrentRow(list.count() - 1);
    // Tested for equality after every append, and the list grows by one per call, so it never
    // holds more than 100 and settles at the 99 newest.
    if (list.count() == 100)
        delete list.takeItem(0);
    list.setCurrentRow(list.count() - 1);
    if (QListWidgetItem* current = list.currentItem()) {
        current->setSelected(false);
        list.scrollToItem(current);
    }
}

} // namespace Globals
