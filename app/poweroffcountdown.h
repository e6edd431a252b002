#pragma once
// The wait before the power-off: a small window that shows the minutes and
// seconds still to wait and lets the user call the power-off off. The run
// itself waits (on a monotonic clock, without keeping anything busy) and
// tells the time left; this window only shows it, and every window keeps
// answering.

#include <QDialog>

class QLabel;
class QPushButton;

class PowerOffCountdown : public QDialog {
    Q_OBJECT
public:
    explicit PowerOffCountdown(qint64 waitMs, QWidget* parent = nullptr);

    // The line above the time (what has been done before the wait).
    void setMessage(const QString& text);
    // Shows the window.
    void start();
    // The time still to wait, as the run tells it.
    void setRemaining(qint64 ms);
    // Milliseconds still to wait.
    qint64 remainingMs() const { return m_leftMs; }
    // What the window shows, e.g. "14:59".
    QString remainingText() const;

    QPushButton* cancelButton() const { return m_cancel; }

    static QString format(qint64 ms);

signals:
    // The user called the power-off off.
    void cancelled();

public slots:
    // Calls the power-off off (the button, Esc, the close box, or the main
    // window closing).
    void reject() override;

private:
    qint64 m_leftMs;
    QLabel* m_message;
    QLabel* m_time;
    QPushButton* m_cancel;
    bool m_done = false;
};
