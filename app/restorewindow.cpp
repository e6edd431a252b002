#include "restorewindow.h"

#include "pathtext.h"

#include "frontend/backupsummary.h"
#include "frontend/restoretexts.h"
#include "frontend/versionlist.h"
#include "platform/trash.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>
#include <QThread>
#include <QVBoxLayout>

#include <chrono>
#include <map>
#include <utility>

using namespace salvenda;

namespace {

QString dateOf(std::int64_t seconds)
{
    return fromUtf8Text(
        frontend::backupsummary::dateText(std::chrono::system_clock::time_point(std::chrono::seconds(seconds))));
}

QString sizeOf(std::uint64_t bytes) { return fromUtf8Text(frontend::byteSizeText(bytes)); }

// The last step of an entry's name, a folder's trailing separator dropped.
std::string lastStep(std::string name)
{
    while (name.ends_with('/'))
        name.pop_back();
    const auto cut = name.find_last_of('/');
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

const QStringList& treeHeaders()
{
    static const QStringList headers {QStringLiteral("Nombre"), QStringLiteral("Tamaño"), QStringLiteral("Modificado")};
    return headers;
}

// The tree of what a folder held at one date, as a model of its own (built
// on the loading thread, with no parent): folders first, by name.
QStandardItemModel* treeModel(const backup::StateOf& state)
{
    auto* model = new QStandardItemModel;
    model->setHorizontalHeaderLabels(treeHeaders());
    // Folders by their name without the trailing separator.
    std::map<std::string, QStandardItem*> folders;
    const std::function<QStandardItem*(const std::string&)> folderItem = [&](const std::string& path) {
        if (auto found = folders.find(path); found != folders.end())
            return found->second;
        // Folders are listed before what they hold; one that is not gets
        // made here.
        const auto up = path.find_last_of('/');
        QStandardItem* parent = up == std::string::npos ? model->invisibleRootItem() : folderItem(path.substr(0, up));
        auto* item = new QStandardItem(shownPath(lastStep(path)));
        item->setData(fromUtf8Path(path), RestoreWindow::kNameRole);
        item->setData(QStringLiteral("0") + item->text(), Qt::UserRole);
        parent->appendRow({item, new QStandardItem, new QStandardItem});
        folders[path] = item;
        return item;
    };
    const auto parentOf = [&](const std::string& plain) -> QStandardItem* {
        const auto cut = plain.find_last_of('/');
        return cut == std::string::npos ? model->invisibleRootItem() : folderItem(plain.substr(0, cut));
    };
    for (const backup::StateEntry& entry : state.entries) {
        const backup::ListedEntry& listed = entry.listed;
        std::string plain = listed.name;
        while (plain.ends_with('/'))
            plain.pop_back();
        if (listed.type == backup::ListedType::Folder) {
            if (folders.count(plain))
                continue;
            QStandardItem* parent = parentOf(plain);
            auto* item = new QStandardItem(shownPath(lastStep(plain)));
            item->setData(fromUtf8Path(plain), RestoreWindow::kNameRole);
            item->setData(QStringLiteral("0") + item->text(), Qt::UserRole);
            auto* when = new QStandardItem(dateOf(listed.mtime));
            parent->appendRow({item, new QStandardItem, when});
            folders[plain] = item;
            continue;
        }
        QStandardItem* parent = parentOf(plain);
        auto* item = new QStandardItem(shownPath(lastStep(plain)));
        item->setData(fromUtf8Path(plain), RestoreWindow::kNameRole);
        item->setData(QStringLiteral("1") + item->text(), Qt::UserRole);
        auto* size = new QStandardItem(sizeOf(listed.size));
        size->setData(QVariant::fromValue<qulonglong>(listed.size), RestoreWindow::kSizeRole);
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* when = new QStandardItem(dateOf(listed.mtime));
        parent->appendRow({item, size, when});
    }
    model->setSortRole(Qt::UserRole);
    model->sort(0);
    return model;
}

QString faultText(const backup::VersionFault& fault)
{
    return shownPath(fault.path)
           + (fault.error ? QStringLiteral(": ") + fromUtf8Text(fault.error.message()) : QString());
}

}  // namespace

// A date's tree, read on the loading thread. The model is handed to the
// window's thread; one not taken there is deleted.
struct RestoreWindow::TreeLoaded {
    QStandardItemModel* model = nullptr;
    std::optional<backup::VersionFault> fault;
    std::uint64_t lost = 0;

    TreeLoaded() = default;
    TreeLoaded(const TreeLoaded&) = delete;
    TreeLoaded& operator=(const TreeLoaded&) = delete;
    ~TreeLoaded()
    {
        if (model)
            model->deleteLater();
    }
};

struct RestoreWindow::SearchLoaded {
    std::map<std::string, std::vector<backup::FileVersion>> matches;
};

RestoreWindow::RestoreWindow(std::string backupFolder, std::vector<std::string> mirrors,
                             const std::vector<std::string>& folders, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_backupFolder(std::move(backupFolder))
    , m_mirrors(std::move(mirrors))
    , m_folderBox(new QComboBox(this))
    , m_source(new QLabel(this))
    , m_dateList(new QListWidget(this))
    , m_search(new QLineEdit(this))
    , m_views(new QStackedWidget(this))
    , m_tree(new QTreeView(this))
    , m_model(new QStandardItemModel(this))
    , m_results(new QTreeWidget(this))
    , m_status(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancelar"), this))
    , m_inPlace(new QPushButton(QStringLiteral("Restaurar en su lugar"), this))
    , m_elsewhere(new QPushButton(QStringLiteral("Restaurar en…"), this))
    , m_account(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("restoreWindow"));
    setWindowTitle(QStringLiteral("Restaurar archivos"));
    m_folderBox->setObjectName(QStringLiteral("folderBox"));
    m_source->setObjectName(QStringLiteral("sourceLabel"));
    m_dateList->setObjectName(QStringLiteral("dateList"));
    m_search->setObjectName(QStringLiteral("searchEdit"));
    m_tree->setObjectName(QStringLiteral("tree"));
    m_results->setObjectName(QStringLiteral("searchResults"));
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_inPlace->setObjectName(QStringLiteral("restoreInPlace"));
    m_elsewhere->setObjectName(QStringLiteral("restoreElsewhere"));
    m_account->setObjectName(QStringLiteral("account"));

    m_source->setTextFormat(Qt::PlainText);
    m_source->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_search->setPlaceholderText(QStringLiteral("Buscar un archivo por su nombre en todas las fechas"));
    m_search->setClearButtonEnabled(true);

    m_model->setHorizontalHeaderLabels(treeHeaders());
    m_tree->setModel(m_model);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setUniformRowHeights(true);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);

    m_results->setColumnCount(3);
    m_results->setHeaderLabels({QStringLiteral("Archivo"), QStringLiteral("Desde el"), QStringLiteral("Tamaño")});
    m_results->setRootIsDecorated(false);
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    m_results->header()->setStretchLastSection(false);
    m_results->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_results->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_results->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);

    m_views->addWidget(m_tree);
    m_views->addWidget(m_results);

    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->hide();
    m_cancel->hide();
    m_account->setReadOnly(true);
    m_account->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_account->hide();

    auto* top = new QHBoxLayout;
    auto* folderLabel = new QLabel(QStringLiteral("&Carpeta:"), this);
    folderLabel->setBuddy(m_folderBox);
    top->addWidget(folderLabel);
    top->addWidget(m_folderBox, 1);

    auto* dates = new QWidget(this);
    auto* datesLayout = new QVBoxLayout(dates);
    datesLayout->setContentsMargins(0, 0, 0, 0);
    auto* datesLabel = new QLabel(QStringLiteral("&Fecha:"), dates);
    datesLabel->setBuddy(m_dateList);
    datesLayout->addWidget(datesLabel);
    datesLayout->addWidget(m_dateList);

    auto* contents = new QWidget(this);
    auto* contentsLayout = new QVBoxLayout(contents);
    contentsLayout->setContentsMargins(0, 0, 0, 0);
    contentsLayout->addWidget(m_search);
    contentsLayout->addWidget(m_views);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(dates);
    splitter->addWidget(contents);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    splitter->setSizes({320, 560});

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_bar, 1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_inPlace);
    buttons->addWidget(m_elsewhere);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_source);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    layout->addWidget(m_account);
    resize(880, 560);

    connect(m_folderBox, &QComboBox::currentIndexChanged, this, &RestoreWindow::showFolder);
    connect(m_dateList, &QListWidget::currentRowChanged, this, &RestoreWindow::showDate);
    connect(m_search, &QLineEdit::textChanged, this, &RestoreWindow::search);
    connect(m_inPlace, &QPushButton::clicked, this, &RestoreWindow::restoreInPlace);
    connect(m_elsewhere, &QPushButton::clicked, this, &RestoreWindow::restoreElsewhere);
    connect(m_cancel, &QPushButton::clicked, this, &RestoreWindow::cancelRestore);

    // The folders are read first, on the loading thread.
    m_loader = std::thread([this] { loaderLoop(); });
    m_foldersLoading = true;
    setBusy(false);
    const unsigned ticket = ++m_foldersGeneration;
    load(m_foldersGeneration, ticket, [this, ticket, folders, backupFolder = m_backupFolder, mirrors = m_mirrors] {
        auto found = std::make_shared<std::vector<Folder>>(backup::foldersWithArchives(folders, backupFolder, mirrors));
        deliver(m_foldersGeneration, ticket, [this, found] { showFolders(std::move(*found)); });
    });
}

RestoreWindow::~RestoreWindow()
{
    {
        std::lock_guard lock(m_loadMutex);
        m_loaderStop = true;
        m_loads.clear();
    }
    m_loadQueued.notify_all();
    if (m_loader.joinable())
        m_loader.join();
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_answered.notify_all();
    m_cancelAsked = true;
    if (m_thread.joinable())
        m_thread.join();
}

void RestoreWindow::load(const std::atomic<unsigned>& generation, unsigned ticket, std::function<void()> work)
{
    {
        std::lock_guard lock(m_loadMutex);
        m_loads.push_back([&generation, ticket, work = std::move(work)] {
            // Asked for again since: not worth reading.
            if (generation.load() == ticket)
                work();
        });
    }
    m_loadQueued.notify_one();
}

void RestoreWindow::deliver(const std::atomic<unsigned>& generation, unsigned ticket, std::function<void()> deliver)
{
    QMetaObject::invokeMethod(
        this,
        [&generation, ticket, deliver = std::move(deliver)] {
            if (generation.load() == ticket)
                deliver();
        },
        Qt::QueuedConnection);
}

void RestoreWindow::loaderLoop()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_loadMutex);
            m_loadQueued.wait(lock, [this] { return m_loaderStop || !m_loads.empty(); });
            if (m_loaderStop)
                return;
            work = std::move(m_loads.front());
            m_loads.pop_front();
        }
        try {
            work();
        } catch (...) {
            // Out of memory, most likely: what was loading is not shown,
            // and the window says so; the loads after it go on.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_foldersLoading = m_datesLoading = m_treeLoading = m_searchLoading = false;
                    m_treeStatus = m_searchStatus = QStringLiteral("No se pudo leer el respaldo.");
                    loadsChanged();
                },
                Qt::QueuedConnection);
        }
    }
}

RestoreWindow::StatePointer RestoreWindow::loadedState(const backup::ArchiveSource& source, std::int64_t state,
                                                       std::optional<backup::VersionFault>& fault)
{
    if (m_cachedArchive != source.archive) {
        m_cachedStates.clear();
        m_cachedArchive = source.archive;
    }
    if (const auto found = m_cachedStates.find(state); found != m_cachedStates.end())
        return found->second;
    auto read = std::make_shared<backup::StateOf>();
    fault = backup::stateAt(source.place, source.archive, state, *read);
    if (fault)
        return nullptr;
    m_cachedStates[state] = read;
    return read;
}

QString RestoreWindow::currentFolder() const
{
    const int index = m_folderBox->currentIndex();
    return index < 0 ? QString() : fromUtf8Path(m_folders[std::size_t(index)].folder);
}

QStringList RestoreWindow::folders() const
{
    QStringList out;
    for (const Folder& folder : m_folders)
        out << fromUtf8Path(folder.folder);
    return out;
}

int RestoreWindow::sourceMirror() const
{
    const int index = m_folderBox->currentIndex();
    return index < 0 ? -1 : m_folders[std::size_t(index)].source.mirror;
}

QString RestoreWindow::dateLabel(const backup::KeptDate& date) const
{
    if (date.current)
        return QStringLiteral("actual (%1)").arg(dateOf(date.state));
    return QStringLiteral("%1 · %2").arg(
        dateOf(date.state), date.changed == 1 ? QStringLiteral("1 archivo cambió después")
                                              : QStringLiteral("%1 archivos cambiaron después").arg(date.changed));
}

void RestoreWindow::showFolders(std::vector<Folder> folders)
{
    m_foldersLoading = false;
    m_folders = std::move(folders);
    {
        const QSignalBlocker block(m_folderBox);
        for (const Folder& folder : m_folders)
            m_folderBox->addItem(folder.listed
                                     ? shownPath(folder.folder)
                                     : QStringLiteral("%1 (no está en la lista)").arg(shownPath(folder.folder)));
        m_folderBox->setCurrentIndex(m_folders.empty() ? -1 : 0);
    }
    if (m_folders.empty()) {
        m_source->setText(
            QStringLiteral("No hay ningún respaldo, ni en la carpeta de respaldo «%1» ni en las carpetas espejo.")
                .arg(shownPath(m_backupFolder)));
        loadsChanged();
        return;
    }
    showFolder(0);
}

void RestoreWindow::showFolder(int index)
{
    if (index < 0 || std::size_t(index) >= m_folders.size())
        return;
    // What was asked of the folder shown before is of no use now.
    ++m_treeGeneration;
    ++m_searchGeneration;
    const unsigned ticket = ++m_datesGeneration;
    m_datesLoading = true;
    m_treeLoading = false;
    m_searchLoading = false;
    m_dates.clear();
    {
        const QSignalBlocker block(m_dateList);
        m_dateList->clear();
    }
    setTreeModel(new QStandardItemModel);
    m_results->clear();
    m_treeStatus.clear();
    m_searchStatus.clear();

    const Folder& folder = m_folders[std::size_t(index)];
    if (folder.source.mirror >= 0)
        m_source->setText(QStringLiteral("La carpeta de respaldo no tiene el respaldo de esta carpeta: se lee de la "
                                         "carpeta espejo %1, «%2».")
                              .arg(folder.source.mirror + 1)
                              .arg(shownPath(folder.source.place)));
    else
        m_source->setText(QStringLiteral("Respaldo: «%1»").arg(shownPath(folder.source.archive)));
    if (!folder.listed)
        m_source->setText(m_source->text() + QStringLiteral(" (una carpeta que no está en la lista)"));

    load(m_datesGeneration, ticket, [this, ticket, source = folder.source] {
        auto faults = std::make_shared<std::vector<backup::VersionFault>>();
        auto dates = std::make_shared<std::vector<backup::KeptDate>>(
            backup::keptDates(source.place, source.archive, faults.get()));
        deliver(m_datesGeneration, ticket, [this, dates, faults] { showDates(std::move(*dates), faults->size()); });
    });
    loadsChanged();
}

void RestoreWindow::showDates(std::vector<backup::KeptDate> oldestFirst, std::size_t faults)
{
    m_datesLoading = false;
    m_dates.assign(oldestFirst.rbegin(), oldestFirst.rend());
    if (faults > 0)
        m_source->setText(m_source->text()
                          + QStringLiteral(" (%1 versiones no se pudieron leer y no se muestran)").arg(faults));
    {
        const QSignalBlocker block(m_dateList);
        for (const backup::KeptDate& date : m_dates)
            m_dateList->addItem(dateLabel(date));
        m_dateList->setCurrentRow(m_dates.empty() ? -1 : 0);
    }
    showDate(m_dateList->currentRow());
    if (!m_search->text().isEmpty())
        search(m_search->text());
    loadsChanged();
}

void RestoreWindow::setTreeModel(QStandardItemModel* model)
{
    model->setParent(this);
    if (model->columnCount() == 0)
        model->setHorizontalHeaderLabels(treeHeaders());
    QItemSelectionModel* oldSelection = m_tree->selectionModel();
    QStandardItemModel* old = m_model;
    m_tree->setModel(model);
    m_model = model;
    delete oldSelection;
    old->deleteLater();
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
}

void RestoreWindow::showDate(int row)
{
    const unsigned ticket = ++m_treeGeneration;
    // The tree of the date shown before goes at once.
    setTreeModel(new QStandardItemModel);
    m_treeStatus.clear();
    m_treeLoading = row >= 0 && std::size_t(row) < m_dates.size() && m_folderBox->currentIndex() >= 0;
    if (m_treeLoading) {
        QThread* window = thread();
        load(m_treeGeneration, ticket,
             [this, ticket, window, source = m_folders[std::size_t(m_folderBox->currentIndex())].source,
              state = m_dates[std::size_t(row)].state] {
                 auto loaded = std::make_shared<TreeLoaded>();
                 if (const StatePointer read = loadedState(source, state, loaded->fault)) {
                     loaded->lost = read->lost;
                     loaded->model = treeModel(*read);
                     loaded->model->moveToThread(window);
                 }
                 deliver(m_treeGeneration, ticket, [this, loaded] { showTree(*loaded); });
             });
    }
    loadsChanged();
}

void RestoreWindow::showTree(TreeLoaded& loaded)
{
    m_treeLoading = false;
    if (loaded.fault) {
        m_treeStatus = QStringLiteral("No se pudo leer el estado de esa fecha: %1").arg(faultText(*loaded.fault));
    } else if (loaded.model) {
        setTreeModel(std::exchange(loaded.model, nullptr));
        // The folder's own top level open.
        for (int i = 0; i < m_model->rowCount(); ++i)
            m_tree->expand(m_model->index(i, 0));
        if (loaded.lost > 0)
            m_treeStatus =
                QStringLiteral("%1 archivos de esa fecha no se encuentran en ninguna versión").arg(loaded.lost);
    }
    loadsChanged();
}

void RestoreWindow::search(const QString& text)
{
    const unsigned ticket = ++m_searchGeneration;
    m_results->clear();
    m_searchStatus.clear();
    m_views->setCurrentWidget(text.isEmpty() ? static_cast<QWidget*>(m_tree) : static_cast<QWidget*>(m_results));
    // Nothing to look for with no text; before the dates are read, the
    // search waits for them (showDates).
    m_searchLoading = !text.isEmpty() && (m_datesLoading || m_folderBox->currentIndex() >= 0);
    if (m_searchLoading && !m_datesLoading) {
        load(m_searchGeneration, ticket,
             [this, ticket, text, source = m_folders[std::size_t(m_folderBox->currentIndex())].source] {
                 // Each kept date's list read once, only the matching names
                 // kept (not every date's whole tree).
                 auto loaded = std::make_shared<SearchLoaded>();
                 loaded->matches = backup::filesNamed(source.place, source.archive, toUtf8Text(text));
                 deliver(m_searchGeneration, ticket, [this, loaded, text] { showResults(*loaded, text); });
             });
    }
    loadsChanged();
}

void RestoreWindow::showResults(const SearchLoaded& loaded, const QString& text)
{
    m_searchLoading = false;
    for (const auto& [name, versions] : loaded.matches) {
        for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
            auto* item = new QTreeWidgetItem(m_results);
            item->setText(0, shownPath(name));
            item->setText(1, dateOf(version->state) + (version->current ? QStringLiteral(" (la actual)") : QString()));
            item->setText(2, sizeOf(version->size));
            item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            item->setData(0, kNameRole, fromUtf8Path(name));
            item->setData(0, kStateRole, QVariant::fromValue<qlonglong>(version->state));
            item->setData(0, kSizeRole, QVariant::fromValue<qulonglong>(version->size));
        }
    }
    m_searchStatus = loaded.matches.empty()
                         ? QStringLiteral("Ningún archivo guardado tiene «%1» en su nombre.").arg(text)
                         : QString();
    loadsChanged();
}

void RestoreWindow::loadsChanged()
{
    // While a restore runs, the status line and the controls are its own.
    if (m_busy)
        return;
    const bool results = m_views->currentWidget() == m_results;
    m_status->setText(m_foldersLoading ? QStringLiteral("Buscando los respaldos…")
                      : m_datesLoading ? QStringLiteral("Cargando las fechas…")
                      : results        ? (m_searchLoading ? QStringLiteral("Buscando…") : m_searchStatus)
                      : m_treeLoading  ? QStringLiteral("Cargando el contenido de esa fecha…")
                                       : m_treeStatus);
    const bool folder = m_folderBox->currentIndex() >= 0;
    for (QWidget* control :
         {static_cast<QWidget*>(m_folderBox), static_cast<QWidget*>(m_dateList), static_cast<QWidget*>(m_search)})
        control->setEnabled(folder);
    // Only what is shown whole can be chosen and restored.
    const bool ready = folder && !m_datesLoading && !m_dates.empty() && !(results ? m_searchLoading : m_treeLoading);
    m_inPlace->setEnabled(ready);
    m_elsewhere->setEnabled(ready);
    if (isLoading())
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

std::vector<std::string> RestoreWindow::treeSelection() const
{
    std::vector<std::string> names;
    for (const QModelIndex& index : m_tree->selectionModel()->selectedRows(0)) {
        // Something below a chosen folder comes with it already.
        bool under = false;
        for (QModelIndex up = index.parent(); up.isValid() && !under; up = up.parent())
            under = m_tree->selectionModel()->isSelected(up);
        if (!under)
            names.push_back(toUtf8Path(index.data(kNameRole).toString()));
    }
    return names;
}

void RestoreWindow::restoreInPlace() { startRestore(std::nullopt); }

void RestoreWindow::restoreElsewhere()
{
    const QString chosen = m_chooseDestination
                               ? m_chooseDestination()
                               : QFileDialog::getExistingDirectory(this, QStringLiteral("Restaurar en la carpeta"));
    if (chosen.isEmpty())
        return;
    startRestore(toUtf8Path(chosen));
}

void RestoreWindow::startRestore(std::optional<std::string> destination)
{
    if (isRestoring() || m_folderBox->currentIndex() < 0)
        return;
    const Folder& folder = m_folders[std::size_t(m_folderBox->currentIndex())];
    backup::RestoreRequest request;
    request.place = folder.source.place;
    request.archive = folder.source.archive;
    request.folder = folder.folder;
    const backup::KeptDate* date = nullptr;
    if (m_views->currentWidget() == m_results) {
        // One version found by the search, at the first date that has it.
        const QTreeWidgetItem* chosen = m_results->currentItem();
        if (!chosen || !chosen->isSelected()) {
            QMessageBox::information(this, windowTitle(), QStringLiteral("Elija en la lista la versión a restaurar."));
            return;
        }
        const auto state = chosen->data(0, kStateRole).toLongLong();
        for (const backup::KeptDate& kept : m_dates) {
            if (kept.state == state)
                date = &kept;
        }
        request.selection.push_back(toUtf8Path(chosen->data(0, kNameRole).toString()));
    } else {
        const int row = m_dateList->currentRow();
        if (row >= 0)
            date = &m_dates[std::size_t(row)];
        request.selection = treeSelection();
    }
    if (!date)
        return;
    request.state = date->state;
    const QString when =
        date->current ? QStringLiteral("estado actual, %1").arg(dateOf(date->state)) : dateOf(date->state);

    if (request.selection.empty()) {
        QMessageBox box(QMessageBox::Question, windowTitle(),
                        QStringLiteral("No hay nada elegido: se restaurará toda la carpeta «%1» como estaba el %2%3.")
                            .arg(shownPath(folder.folder), dateOf(date->state),
                                 destination ? QStringLiteral(" en «%1»").arg(shownPath(*destination))
                                             : QStringLiteral(" en su lugar")),
                        QMessageBox::NoButton, this);
        box.setObjectName(QStringLiteral("wholeFolderBox"));
        QPushButton* all = box.addButton(QStringLiteral("Restaurar todo"), QMessageBox::AcceptRole);
        QPushButton* no = box.addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
        all->setObjectName(QStringLiteral("restaurarTodo"));
        no->setObjectName(QStringLiteral("cancelar"));
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        box.exec();
        if (box.clickedButton() != all)
            return;
    }
    request.destination = std::move(destination);
    request.conflicts = backup::ConflictAnswer::Ask;
    request.ask = [this] { return askFromWorker(); };
    request.toTrash = [](const std::string& path) {
    // The desktop's trash, so that the replaced file can still be
    // recovered.
#ifdef Q_OS_WIN
        // Only where a Recycle Bin is sure to keep it (platform/trash.h):
        // on a share the shell would delete it for good.
        return platform::moveToTrash(path);
#endif
        if (QFile::moveToTrash(fromUtf8Path(path)))
            return platform::SystemError();
        return platform::SystemError::of(QFile::exists(fromUtf8Path(path)) ? platform::SystemError::Condition::Other
                                                                           : platform::SystemError::Condition::NotFound,
                                         path);
    };

    m_cancelAsked = false;
    m_answer.reset();
    m_progress = {};
    m_account->clear();
    m_account->hide();
    setBusy(true);
    m_status->setText(QStringLiteral("Restaurando…"));
    const std::string folderName = folder.folder;
    m_thread = std::thread([this, request = std::move(request), folderName, when] {
        backup::RestoreReport report;
        try {
            report = backup::restoreState(
                request,
                [this](const backup::RestoreProgress& progress) {
                    {
                        std::lock_guard lock(m_mutex);
                        m_progress = progress;
                        if (m_progressQueued)
                            return;
                        m_progressQueued = true;
                    }
                    QMetaObject::invokeMethod(this, &RestoreWindow::showProgress, Qt::QueuedConnection);
                },
                m_cancelAsked);
        } catch (...) {
            report = {};
            report.fault = backup::VersionFault {backup::VersionFaultKind::System, request.archive, {}};
        }
        auto shared = std::make_shared<backup::RestoreReport>(std::move(report));
        QMetaObject::invokeMethod(
            this, [this, shared, when] { finishRestore(*shared, when); }, Qt::QueuedConnection);
    });
}

backup::ConflictAnswer RestoreWindow::askFromWorker()
{
    std::unique_lock lock(m_mutex);
    if (m_closing)
        return backup::ConflictAnswer::Skip;
    m_answer.reset();
    QMetaObject::invokeMethod(
        this,
        [this] {
            const backup::ConflictAnswer answer = askConflict();
            {
                std::lock_guard lock(m_mutex);
                m_answer = answer;
            }
            m_answered.notify_all();
        },
        Qt::QueuedConnection);
    m_answered.wait(lock, [this] { return m_answer.has_value() || m_closing; });
    return m_answer.value_or(backup::ConflictAnswer::Skip);
}

backup::ConflictAnswer RestoreWindow::askConflict()
{
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    QStringLiteral("Hay archivos en su lugar que son distintos de los guardados. ¿Qué se hace con "
                                   "ellos en toda esta restauración?"),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("conflictBox"));
    box.setInformativeText(QStringLiteral("Reemplazar: el archivo actual va a la papelera y el guardado ocupa su "
                                          "lugar.\nConservar los dos: el guardado se escribe al lado, con la fecha "
                                          "en su nombre.\nOmitir: el archivo actual se queda como está."));
    QPushButton* replace = box.addButton(QStringLiteral("Reemplazar"), QMessageBox::DestructiveRole);
    QPushButton* both = box.addButton(QStringLiteral("Conservar los dos"), QMessageBox::AcceptRole);
    QPushButton* skip = box.addButton(QStringLiteral("Omitir"), QMessageBox::RejectRole);
    replace->setObjectName(QStringLiteral("reemplazar"));
    both->setObjectName(QStringLiteral("conservarAmbos"));
    skip->setObjectName(QStringLiteral("omitir"));
    box.setDefaultButton(both);
    box.setEscapeButton(skip);
    box.exec();
    if (box.clickedButton() == replace)
        return backup::ConflictAnswer::Replace;
    if (box.clickedButton() == both)
        return backup::ConflictAnswer::KeepBoth;
    return backup::ConflictAnswer::Skip;
}

void RestoreWindow::showProgress()
{
    backup::RestoreProgress progress;
    {
        std::lock_guard lock(m_mutex);
        progress = m_progress;
        m_progressQueued = false;
    }
    if (!isRestoring())
        return;
    const std::uint64_t done = std::min(progress.bytesDone, progress.bytesTotal);
    m_bar->setValue(progress.bytesTotal == 0
                        ? (progress.entriesTotal == 0 ? 0 : int(progress.entriesDone * 1000 / progress.entriesTotal))
                        : int(done * 1000 / progress.bytesTotal));
    m_status->setText(QStringLiteral("%1 de %2 · %3")
                          .arg(progress.entriesDone)
                          .arg(progress.entriesTotal)
                          .arg(shownPath(lastStep(progress.name))));
}

void RestoreWindow::finishRestore(const backup::RestoreReport& report, const QString& when)
{
    if (m_thread.joinable())
        m_thread.join();
    setBusy(false);
    const std::string folder =
        m_folderBox->currentIndex() >= 0 ? m_folders[std::size_t(m_folderBox->currentIndex())].folder : std::string();
    const QString account = fromUtf8Text(frontend::restoretexts::account(report, folder, toUtf8Text(when)));
    m_status->setText(report.cancelled    ? QStringLiteral("Restauración cancelada.")
                      : report.complete() ? QStringLiteral("Restauración terminada sin errores.")
                                          : QStringLiteral("La restauración no se completó."));
    m_account->setPlainText(account);
    m_account->show();
    emit restoreFinished(account);
    if (m_closeWhenDone)
        close();
}

void RestoreWindow::setBusy(bool busy)
{
    m_busy = busy;
    m_bar->setVisible(busy);
    m_bar->setValue(0);
    m_cancel->setVisible(busy);
    m_cancel->setEnabled(busy);
    m_cancel->setText(QStringLiteral("Cancelar"));
    if (!busy) {
        loadsChanged();
        return;
    }
    for (QWidget* control :
         {static_cast<QWidget*>(m_folderBox), static_cast<QWidget*>(m_dateList), static_cast<QWidget*>(m_search),
          static_cast<QWidget*>(m_inPlace), static_cast<QWidget*>(m_elsewhere)})
        control->setEnabled(false);
}

void RestoreWindow::cancelRestore()
{
    if (!isRestoring())
        return;
    m_cancelAsked = true;
    m_cancel->setEnabled(false);
    m_cancel->setText(QStringLiteral("Cancelando…"));
}

void RestoreWindow::closeEvent(QCloseEvent* event)
{
    // A restore under way stops first (each file is whole or not written);
    // the window closes once it has.
    if (isRestoring()) {
        m_closeWhenDone = true;
        cancelRestore();
        event->ignore();
        return;
    }
    event->accept();
}
