#pragma once
// The window that gets files back: the folders of the list that have an
// archive (in the backup folder, else in the first mirror that holds one,
// and then it says which), the dates each can be put back as ("actual"
// first, then every kept version, newest first), the folder's tree as of
// the chosen date, a search by name across every date, and the restore of
// what is selected into its place or into a chosen folder, with progress,
// cancel and the account at the end.
//
// The window only translates between the user and the engine: the dates,
// the trees and the restore are the engine's (backup/versions.h,
// backup/restore.h). The restore runs on a worker thread; a file in the way
// asks once, on the window's thread, while the worker waits.

#include "backup/restore.h"
#include "backup/versions.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTreeView;
class QTreeWidget;

class RestoreWindow : public QWidget {
    Q_OBJECT
public:
    // The item data roles of the tree and the search results.
    static constexpr int kNameRole = Qt::UserRole + 1;  // the entry's name in the archive
    static constexpr int kSizeRole = Qt::UserRole + 2;  // its size in bytes
    static constexpr int kStateRole = Qt::UserRole + 3;  // a search result's date (seconds)

    // `folders` as the folder list names them; `mirrors` in their order.
    RestoreWindow(std::string backupFolder, std::vector<std::string> mirrors, const std::vector<std::string>& folders,
                  QWidget* parent = nullptr);
    ~RestoreWindow() override;

    // Where "Restaurar en…" restores into; the folder dialog unless set
    // (tests). An empty answer restores nothing.
    void setDestinationChooser(std::function<QString()> choose) { m_chooseDestination = std::move(choose); }

    bool isRestoring() const { return m_thread.joinable(); }

    // The folder shown (as listed) and the dates it offers, newest first.
    QString currentFolder() const;
    const std::vector<salvenda::backup::KeptDate>& dates() const { return m_dates; }
    // Where the folder shown is read from: the mirror's index, or -1 for
    // the backup folder.
    int sourceMirror() const;

public slots:
    void restoreInPlace();
    void restoreElsewhere();
    void cancelRestore();

signals:
    // A restore has ended and its account is shown.
    void restoreFinished(const QString& account);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Folder {
        std::string folder;  // as listed
        salvenda::backup::ArchiveSource source;
    };

    void showFolder(int index);
    void showDate(int row);
    void search(const QString& text);
    // The state of the date at `row` of m_dates, read once.
    const salvenda::backup::StateOf* stateOfDate(std::size_t index);
    // The entry names chosen in the tree (folders without a trailing
    // separator, nothing below a chosen folder).
    std::vector<std::string> treeSelection() const;
    void startRestore(std::optional<std::string> destination);
    // Asked on the window's thread at the first different file in the way.
    salvenda::backup::ConflictAnswer askConflict();
    // Called on the worker thread: asks on the window's thread and waits.
    salvenda::backup::ConflictAnswer askFromWorker();
    void showProgress();
    void finishRestore(const salvenda::backup::RestoreReport& report, const QString& when);
    void setBusy(bool busy);
    QString dateLabel(const salvenda::backup::KeptDate& date) const;

    std::string m_backupFolder;
    std::vector<std::string> m_mirrors;
    std::vector<Folder> m_folders;
    std::vector<salvenda::backup::KeptDate> m_dates;  // of the folder shown, newest first
    std::vector<std::optional<salvenda::backup::StateOf>> m_states;  // per date, once read
    std::function<QString()> m_chooseDestination;

    QComboBox* m_folderBox;
    QLabel* m_source;
    QListWidget* m_dateList;
    QLineEdit* m_search;
    QStackedWidget* m_views;
    QTreeView* m_tree;
    QStandardItemModel* m_model;
    QTreeWidget* m_results;
    QLabel* m_status;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    QPushButton* m_inPlace;
    QPushButton* m_elsewhere;
    QPlainTextEdit* m_account;

    // The restore under way.
    std::thread m_thread;
    std::atomic<bool> m_cancelAsked {false};
    bool m_closeWhenDone = false;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<salvenda::backup::ConflictAnswer> m_answer;  // the conflict box's, for the worker
    bool m_closing = false;  // the window goes: the worker waits for no answer
    salvenda::backup::RestoreProgress m_progress;  // the latest, for the window
    bool m_progressQueued = false;
};
