// Secret boxes and digit boxes that show what they hold within their fixed size.
#include "main_window/secret_field.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

namespace Fields {

namespace {

// QLineEdit keeps this many pixels between its frame and its text on either side.
constexpr int kLineEditMargin = 2;
// The eye button's width inside the box.
constexpr int kEyeWidth = 14;

// The style of the secret boxes: the application's own, with a bullet (U+2022) for each
// masked character instead of the large black circle, so that a password of ordinary length
// fits the box.
class SmallDotsStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* smallDotsStyle() {
    // One for the program's life, owned by the application.
    static QPointer<QStyle> style;
    if (!style) {
        style = new SmallDotsStyle;
        style->setParent(qApp);
    }
    return style;
}

// The eye, drawn as lines at paint time so it is sharp at any screen scale; struck through
// while the text is masked.
class EyeButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = isEnabled() ? QColor(60, 60, 60) : QColor(150, 150, 150);
        const QRectF area = QRectF(rect()).adjusted(1, 0, -1, 0);
        const qreal w = area.width();
        const QPointF c = area.center();
        p.setPen(QPen(ink, 1.1));
        p.drawEllipse(c, w / 2 - 0.5, w / 4);
        p.setBrush(ink);
        p.drawEllipse(c, w / 6, w / 6);
        if (!isChecked())
            p.drawLine(c + QPointF(-w / 2 + 1, w / 2 - 1), c + QPointF(w / 2 - 1, -w / 2 + 1));
        if (underMouse() && isEnabled()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 24));
            p.drawRoundedRect(QRectF(rect()), 2, 2);
        }
    }
};

void placeEye(QLineEdit& box, QToolButton& eye) {
    const int frame = box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &box);
    eye.setGeometry(box.width() - frame - kEyeWidth, frame, kEyeWidth, box.height() - 2 * frame);
}

} // namespace

void makeSecret(QLineEdit& box, const QString& what) {
    box.setStyle(smallDotsStyle());
    box.setEchoMode(QLineEdit::Password);
    auto* reveal = new QAction(&box);
    reveal->setCheckable(true);
    box.addAction(reveal); // the box's action, not a side widget of QLineEdit (too wide here)
    auto* eye = new EyeButton(&box);
    eye->setDefaultAction(reveal);
    eye->setFocusPolicy(Qt::NoFocus);
    eye->setCursor(Qt::ArrowCursor);
    eye->setAutoRaise(true);
    eye->setAttribute(Qt::WA_Hover); // repainted as the mouse comes and goes
    placeEye(box, *eye);
    // The text runs from the frame up to the eye, one pixel short of it.
    box.setTextMargins(-1, 0, kEyeWidth - kLineEditMargin + 1, 0);

    auto describe = [reveal, eye, what](bool shown) {
        const QString show = QObject::tr("Show the %1").arg(what);
        reveal->setText(show);
        reveal->setToolTip(shown ? QObject::tr("Hide the %1").arg(what) : show);
        eye->setAccessibleName(show);
    };
    describe(false);
    QObject::connect(reveal, &QAction::toggled, &box, [&box, describe](bool shown) {
        box.setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        describe(shown);
    });
}

void fitDigits(QLineEdit& box, int digits) {
    const int frame = box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &box);
    box.setTextMargins(-1, 0, -1, 0);
    // The room for text, less one pixel for the cursor after the last digit.
    const int room = box.width() - 2 * frame - 2 * (kLineEditMargin - 1) - 1;
    QFont font = box.font();
    if (font.pixelSize() <= 0)
        font.setPixelSize(QFontInfo(font).pixelSize());
    auto widest = [digits](const QFont& f) {
        const QFontMetricsF fm(f);
        qreal digit = 0;
        for (char c = '0'; c <= '9'; ++c)
            digit = std::max(digit, fm.horizontalAdvance(QLatin1Char(c)));
        return digit * digits;
    };
    while (font.pixelSize() > 6 && widest(font) > room)
        font.setPixelSize(font.pixelSize() - 1);
    box.setFont(font);
}

} // namespace Fields
