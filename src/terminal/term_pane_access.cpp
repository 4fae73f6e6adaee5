// The pane as assistive technology sees it: a terminal named "Terminal" whose value and text
// are the rows on show (the live rows, or the history when scrolled back).
#include "terminal/term_pane.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace Terminal {

namespace {

// Gives the pane a terminal role and a read-only text interface whose every read rebuilds the text
// from TermPane::shownText, so no copy is kept that could go stale.
class PaneAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PaneAccessible(TermPane* pane) : QAccessibleWidget(pane, QAccessible::Terminal) {}

    // Returns this object for the text interface, so clients asking for text reach the overrides
    // below.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return shown();
        return QAccessibleWidget::text(t);
    }

    // ---- Text interface: the rows on show, read only ----
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return characterCount(); }
    void setCursorPosition(int) override {}
    // Offsets are clamped: for 10 characters, start -3 and end 50 give all 10, and an end before
    // the start gives an empty string.
    QString text(int start, int end) const override {
        const QString all = shown();
        start = std::clamp(start, 0, int(all.size()));
        end = std::clamp(end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(shown().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    QString shown() const {
        return QString::fromLatin1(static_cast<const TermPane*>(widget())->shownText());
    }
};

// Null for any other object lets other factories or Qt's default handle it.
QAccessibleInterface* paneFactory(const QString&, QObject* object) {
    if (auto* pane = dynamic_cast<TermPane*>(object))
        return new PaneAccessible(pane);
    return nullptr;
}

} // namespace

void installPaneAccessibility() {
    // The static initializer runs once, so every pane's constructor can call this without
    // installing the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(paneFactory);
        return true;
    }();
    (void)installed;
}

void TermPane::notifyTextChanged() {
    // Without an active assistive client no event is built, so scrolling and typing cost nothing
    // extra.
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(this, QAccessible::VisibleDataChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace Terminal
