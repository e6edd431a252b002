#pragma once
// The main window: the folder list, the backup folder and the two mirror
// folders, and the buttons that start the work.

#include "textfile.h"
#include "ui_Unit2.h"

#include <QString>
#include <QWidget>

#include <functional>

class QKeyEvent;
class TForm1;

// True when `CualArchivo` names an existing regular file (links followed).
bool ExisteArchivo(const QString& CualArchivo);

class TForm2 : public QWidget, public Ui::TForm2
{
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // The program folder: where the program file lies, and with it the
    // settings files. Empty until the window has been shown.
    QString RaizExe;
    // The text buffer through which the folder files are written and read.
    TextBuffer Memo1;

    // The program file whose folder becomes RaizExe; the running program's
    // file unless set (tests set it to a file in a temporary folder).
    void setExecutablePath(const QString& path) { m_executablePath = path; }

    // Where failures are shown; the error box unless set.
    using ErrorSink = std::function<void(const QString& message)>;
    void setErrorSink(ErrorSink sink) { m_errorSink = std::move(sink); }

    // Moves the window to the centre of the work area of its screen.
    void placeCentred();

    // The full path of a settings file in the program folder.
    QString settingsPath(const QString& fileName) const;
    // Writes the folder list to salvenda.txt.
    void saveFolderList();

    // ---- closing window ----
    // Called with the closing window just before it is shown modally from
    // FormClose; tests use it to replace its shell open and to answer it.
    std::function<void(TForm1&)> onClosingWindow;
    // ------------------------

public slots:
    void FormShow();
    void FormClose();
    void FormKeyPress(QKeyEvent* Key);

    void DirectoryEdit1Change();
    void DirectoryCopia1Change();
    void DirectoryCopia2Change();

    void DriveComboBox1Change();
    void DirectoryListBox1Change();
    void DirectoryListBox1KeyUp();
    void DirectoryListBox1MouseMove();
    void ButtonAgregarClick();
    void ButtondelcarpetaClick();

    void ButtonBUClick();
    void ButtonCopiarlosClick();
    void ButtonallClick();
    void cxButtonwinrarClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs a handler's body; a failure goes to the error display and never
    // leaves the handler.
    void guarded(const std::function<void()>& body);
    void reportError(const QString& message);
    void saveEdit(const DirectoryEdit* edit, const QString& fileName);
    void loadEdit(DirectoryEdit* edit, const QString& fileName);
    void paintColumns();

    QString m_executablePath;
    ErrorSink m_errorSink;
    TextEncoding m_listEncoding = TextEncoding::Unset;
    bool m_shown = false;
};
