#pragma once
// The progress window of the mirror copy: which mirror is being filled, the
// file being copied, the bytes done of the total, the speed, the time left,
// the number of problems so far, and a "Cancelar" button. It only shows what
// it is given; closing it asks for the copy to be cancelled.

#include "backup/mirrorcopyjob.h"

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class QPushButton;

class MirrorCopyDialog : public QDialog {
    Q_OBJECT
public:
    explicit MirrorCopyDialog(QWidget* parent = nullptr);

    // Shows where the copy stands.
    void showProgress(const salvenda::backup::MirrorJobProgress& progress);
    void showProblemCount(int problems);
    // The copy is stopping: the button can no longer be pressed.
    void showCancelling();

    QPushButton* cancelButton() const { return m_cancel; }

signals:
    void cancelRequested();

public slots:
    void reject() override;

private:
    QLabel* m_mirror;
    QLabel* m_file;
    QLabel* m_bytes;
    QLabel* m_speed;
    QLabel* m_timeLeft;
    QLabel* m_problems;
    QProgressBar* m_bar;
    QPushButton* m_cancel;

    int m_currentMirror = -1;
    QElapsedTimer m_mirrorClock;
};
