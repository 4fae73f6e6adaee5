#include "main_window/status_log.h"

#include <QLabel>
#include <QListWidget>

namespace Globals {

void showStatusOn(QLabel& caption, QListWidget& list, const QByteArray& msg) {
    const QString text = QString::fromLatin1(msg);
    caption.setText(text);
    list.addItem(text);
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
