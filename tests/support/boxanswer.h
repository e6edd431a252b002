#pragma once
// Answering a modal message box from a test: the box runs its own event
// loop, so a timer polls for it and acts once it is up.

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <functional>

namespace testsupport {

// Answers the next modal box with `act` (polled, as the box runs its own
// event loop); records whether one came up at all.
class BoxAnswer : public QObject {
public:
    explicit BoxAnswer(std::function<void(QMessageBox*)> act)
        : m_act(std::move(act))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_timer.stop();
                seen = true;
                m_act(box);
            }
        });
        m_timer.start(10);
        // Never leave a test hanging on a box nobody answers.
        QTimer::singleShot(5000, this, [] {
            if (QWidget* w = QApplication::activeModalWidget())
                w->close();
        });
    }
    bool seen = false;

private:
    QTimer m_timer;
    std::function<void(QMessageBox*)> m_act;
};

}  // namespace testsupport
