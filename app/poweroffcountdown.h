#pragma once
// The wait before the power-off: a small window that counts down minutes and
// seconds and lets the user call the power-off off. It counts on a monotonic
// clock, so a change of the system time neither shortens nor lengthens the
// wait, and it waits on a timer: nothing is kept busy and every window keeps
// answering.

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

class QLabel;
class QPushButton;

class PowerOffCountdown : public QDialog {
    Q_OBJECT
public:
    explicit PowerOffCountdown(qint64 waitMs, QWidget* parent = nullptr);

    // The line above the time (what has been done before the wait).
    void setMessage(const QString& text);
    // Starts counting and shows the window.
    void start();
    // Milliseconds still to wait.
    qint64 remainingMs() const;
    // What the window shows, e.g. "14:59".
    QString remainingText() const;

    QPushButton* cancelButton() const { return m_cancel; }

    static QString format(qint64 ms);

signals:
    // The whole wait has passed: time to power off.
    void elapsed();
    // The user called the power-off off.
    void cancelled();

public slots:
    // Calls the power-off off (the button, Esc, the close box, or the main
    // window closing).
    void reject() override;

private:
    void tick();

    qint64 m_waitMs;
    QElapsedTimer m_clock;
    QTimer m_timer;
    QLabel* m_message;
    QLabel* m_time;
    QPushButton* m_cancel;
    bool m_done = false;
};
