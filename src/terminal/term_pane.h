// The terminal pane `pic`: a framed drawing surface with a persistent backing image. Whatever
// is drawn on the image stays there and is shown again whenever the pane is exposed. The pane
// knows nothing of lines or sockets: it hands typed keys, as 8-bit codes, to its owner.
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <cstdint>
#include <functional>

class QInputMethodEvent;
class QKeyEvent;

namespace Terminal {

// The 8-bit code a key press stands for: its Latin-1 character, Enter 13, Backspace 8,
// Escape 27, Ctrl with a letter its control code; -1 when it has none (the editing and moving
// keys, Delete among them, have none).
int keyCodeOf(const QKeyEvent& event);

// The pane's font: DejaVu Sans Mono at 11 pixels, kerning off. Fixed pitch, so a line's width
// is the sum of its characters' advances; 11 pixels gives rows 13 pixels high.
QFont paneFontDefault();

class TermPane : public QFrame {
public:
    explicit TermPane(QWidget* parent = nullptr);

    // The drawing area inside the border, in pixels.
    double scaleWidth() const { return contentsRect().width(); }
    double scaleHeight() const { return contentsRect().height(); }

    QColor backColor{128, 128, 128};
    QColor foreColor{255, 255, 0};
    QFont paneFont() const { return font(); }

    // The backing image, sized to the drawing area. Draw on it, then call update().
    QImage& surface();
    // Fills the whole backing image with the back colour and schedules a repaint.
    void clearSurface();

    // Called with the code of every key typed while the pane has the focus, and of every
    // character an input method commits there (dead keys, Compose), one call per character.
    std::function<void(int16_t code)> onKeyPress;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ensureSurface();
    QImage m_surface;
};

} // namespace Terminal
