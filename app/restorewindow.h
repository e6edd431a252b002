#pragma once
// The window that gets files back: the folders that have an archive (those
// of the list, in the backup folder, else in the first mirror that holds
// one, and then it says which; after them every other archive of ours found
// in the backup folder, or in the first mirror that holds any when the
// backup folder cannot be read, named by the folder it holds), the dates
// each can be put back as ("actual" first, then every kept version, newest
// first), the folder's tree as of the chosen date, a search by name across
// every date, and the restore of what is selected into its place or into a
// chosen folder, with progress, cancel and the account at the end.
//
// The window only translates between the user and the engine: the folders,
// the dates, the trees and the restore are the engine's
// (backup/archivesfound.h, backup/versions.h, backup/restore.h). Reading
// them can take long on a big folder, so the folders, the dates, a date's
// tree and the search are read on a loading thread, one after the other,
// while the window says it is loading and stays usable; each answer carries
// the number of the request it answers, and one that a later choice has
// made stale (another folder or date, more text in the search box) is
// dropped. The loading thread builds a date's tree as a model of its own,
// handed over to the window's thread; it never touches a widget. The restore
// runs on a worker thread of its own; a file in the way asks once, on the
// window's thread, while the worker waits.

#include "backup/archivesfound.h"
#include "backup/restore.h"
#include "backup/versions.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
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
    // The folders are read after the window shows (isLoading).
    RestoreWindow(std::string backupFolder, std::vector<std::string> mirrors, const std::vector<std::string>& folders,
                  QWidget* parent = nullptr);
    ~RestoreWindow() override;

    // Where "Restaurar en…" restores into; the folder dialog unless set
    // (tests). An empty answer restores nothing.
    void setDestinationChooser(std::function<QString()> choose) { m_chooseDestination = std::move(choose); }

    bool isRestoring() const { return m_thread.joinable(); }
    // Something shown is still being read: the folders, the dates of the
    // folder shown, the tree of the date chosen, or the search.
    bool isLoading() const { return m_foldersLoading || m_datesLoading || m_treeLoading || m_searchLoading; }

    // The folder shown (as listed, or as its archive's label names it) and
    // the dates it offers, newest first.
    QString currentFolder() const;
    // The folders offered, in their order.
    QStringList folders() const;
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
    using Folder = salvenda::backup::FolderArchive;
    using StatePointer = std::shared_ptr<const salvenda::backup::StateOf>;
    struct TreeLoaded;
    struct SearchLoaded;

    // Runs `work` on the loading thread unless `generation` has moved on from
    // `ticket` by then.
    void load(const std::atomic<unsigned>& generation, unsigned ticket, std::function<void()> work);
    // Delivers `deliver` on the window's thread when `generation` is still at
    // `ticket` there.
    void deliver(const std::atomic<unsigned>& generation, unsigned ticket, std::function<void()> deliver);
    void loaderLoop();
    // On the loading thread: the state of `state`, read once per archive.
    StatePointer loadedState(const salvenda::backup::ArchiveSource& source, std::int64_t state,
                             std::optional<salvenda::backup::VersionFault>& fault);

    void showFolders(std::vector<Folder> folders);
    void showFolder(int index);
    void showDates(std::vector<salvenda::backup::KeptDate> oldestFirst, std::size_t faults);
    void showDate(int row);
    void showTree(TreeLoaded& loaded);
    // Shows `model` (taken over) in the tree in place of the one shown.
    void setTreeModel(QStandardItemModel* model);
    void search(const QString& text);
    void showResults(const SearchLoaded& loaded, const QString& text);
    // The status line and the controls as the loads stand.
    void loadsChanged();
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
    bool m_busy = false;  // a restore is under way

    // What is being read. Each kind of request has its generation: a
    // request takes the next number, an answer counts only while it is
    // the latest.
    std::atomic<unsigned> m_foldersGeneration {0};
    std::atomic<unsigned> m_datesGeneration {0};
    std::atomic<unsigned> m_treeGeneration {0};
    std::atomic<unsigned> m_searchGeneration {0};
    bool m_foldersLoading = false;
    bool m_datesLoading = false;
    bool m_treeLoading = false;
    bool m_searchLoading = false;
    QString m_treeStatus;  // what the status line says of the tree shown
    QString m_searchStatus;  // and of the search results

    // The loading thread and its queue.
    std::thread m_loader;
    std::mutex m_loadMutex;
    std::condition_variable m_loadQueued;
    std::deque<std::function<void()>> m_loads;
    bool m_loaderStop = false;
    // Touched by the loading thread only: the states read, of one archive.
    std::string m_cachedArchive;
    std::map<std::int64_t, StatePointer> m_cachedStates;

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
