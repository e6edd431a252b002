#pragma once
// A one-line folder edit with a small browse button at its right end.
// The user types a path, or presses the button (or F4 in the edit) to pick a
// folder in a folder browser. Every change of the text, typed or chosen,
// raises changed().

#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

class DirectoryEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)

public:
    explicit DirectoryEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* browseButton() const { return m_browse; }

    // Shows the folder browser starting at `start` and returns the chosen
    // folder, or an empty string when the user cancels. Tests replace it.
    using FolderBrowser = std::function<QString(DirectoryEdit* edit, const QString& start)>;
    void setFolderBrowser(FolderBrowser browser) { m_browser = std::move(browser); }
    static QString browseWithDialog(DirectoryEdit* edit, const QString& start);

    static constexpr int kBrowseButtonWidth = 18;

public slots:
    // Opens the folder browser; a confirmed folder different from the text
    // becomes the text.
    void browse();

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_edit;
    QToolButton* m_browse;
    FolderBrowser m_browser;
};
