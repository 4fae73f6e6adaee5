// How two kinds of text box show what they hold within their fixed size: a secret box (masked,
// with an eye that reveals it) and a box for a few digits (a port number).
#pragma once

#include <QString>

class QLineEdit;

namespace Fields {

// Masks the box's text with small dots and puts a narrow eye button inside the box's right end
// that shows the text while it is on. The button does not take the focus, so the tab order is
// unchanged. Its action is the box's one action (QWidget::actions()); the button's accessible
// name says what it shows ("Show the <what>"), its tooltip what a click does.
void makeSecret(QLineEdit& box, const QString& what);

// Makes a text of `digits` digits fit the box whole: the text margins are trimmed to the frame
// and, when that is not enough, the font is made a pixel smaller at a time.
void fitDigits(QLineEdit& box, int digits);

} // namespace Fields
