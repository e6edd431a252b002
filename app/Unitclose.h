#pragma once
// The closing window: shown when the main window closes, with the makers'
// logo and three links. Esc or the close box dismisses it; the program then
// ends.

#include "ui_Unitclose.h"

#include <QDialog>
#include <QString>

#include <functional>

class QKeyEvent;

class TForm1 : public QDialog, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // How an address is opened: the desktop's shell open unless set (tests
    // set it, so that no browser is ever started).
    using ShellOpen = std::function<void(const QString& address)>;
    void setShellOpen(ShellOpen open) { m_shellOpen = std::move(open); }

    // Moves the window to the centre of the work area of `screenOf`'s screen
    // (of the primary screen without it).
    void placeCentred(const QWidget* screenOf = nullptr);

public slots:
    void ButtonpdfhistoricosClick();
    void ButtonabrirpdfClick();
    void ButtonimprimirpdfClick();
    // Esc closes the window; every other key is left alone and passes on.
    // Accepts the event it has handled, ignores the others.
    void FormKeyPress(QKeyEvent* Key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openAddress(const QString& address);

    ShellOpen m_shellOpen;
};

// The closing window while it is shown; null otherwise.
extern TForm1* Form1;
