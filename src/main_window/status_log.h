// Shows a status message on the window's caption and list: the newest message is the caption
// and the last entry of the list, in view and not highlighted; the list keeps the 99 newest.
#pragma once

#include <QByteArray>
#include <QString>

class QLabel;
class QListWidget;

namespace Globals {

// The message as one visible line: every byte as its Latin-1 character, except the control
// codes 0 to 31 and 127, which show as their Unicode control pictures (U+2400 to U+241F,
// U+2421), so a line break in a host's reply neither splits nor hides the text.
QString visibleStatusText(const QByteArray& msg);

// The tooltip that shows a status text in full (the caption and the list entries are narrow):
// the text as typed, wrapped at the tooltip's width. Empty for an empty text.
QString statusToolTip(const QString& text);

// The caption and each list entry show the full text in their tooltip.
// Each list entry also keeps the message's exact bytes under Qt::UserRole.
void showStatusOn(QLabel& caption, QListWidget& list, const QByteArray& msg);

} // namespace Globals
