// Shows a status message on the window's caption and list: the newest message is the caption
// and the last entry of the list, in view and not highlighted; the list keeps the 99 newest.
#pragma once

#include <QByteArray>

class QLabel;
class QListWidget;

namespace Globals {

void showStatusOn(QLabel& caption, QListWidget& list, const QByteArray& msg);

} // namespace Globals
