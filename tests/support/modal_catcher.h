// Answers the message boxes the code under test opens, so a test can see what they said.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

// While it lives, every message box that comes up as the active modal window is recorded and
// closed with its default answer. `before` runs at each box, so a test can note what had
// happened by then.
class ModalCatcher {
public:
    struct Seen {
        QString objectName;
        QString text;
        QString informativeText;
    };

    ModalCatcher() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen.push_back({box->objectName(), box->text(), box->informativeText()});
            if (before)
                before();
            box->done(QMessageBox::Ok);
        });
        m_timer.start();
    }

    QList<Seen> seen;
    std::function<void()> before;

private:
    QTimer m_timer;
};
