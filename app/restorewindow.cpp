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
#include <QVBoxLayout>

#include <chrono>
#include <map>
#include <set>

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

}  // namespace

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

    // The folders with an archive, each archive once.
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        auto source = backup::findArchive(folder, m_backupFolder, m_mirrors);
        if (!source || !seen.insert(source->archive).second)
            continue;
        m_folders.push_back({folder, std::move(*source)});
        m_folderBox->addItem(shownPath(folder));
    }

    m_source->setTextFormat(Qt::PlainText);
    m_source->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_search->setPlaceholderText(QStringLiteral("Buscar un archivo por su nombre en todas las fechas"));
    m_search->setClearButtonEnabled(true);

    m_model->setHorizontalHeaderLabels(
        {QStringLiteral("Nombre"), QStringLiteral("Tamaño"), QStringLiteral("Modificado")});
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

    if (m_folders.empty()) {
        m_source->setText(
            QStringLiteral("Ninguna carpeta de la lista tiene respaldo, ni en la carpeta de respaldo «%1» ni en las "
                           "carpetas espejo.")
                .arg(shownPath(m_backupFolder)));
        setBusy(false);
        m_inPlace->setEnabled(false);
        m_elsewhere->setEnabled(false);
        m_search->setEnabled(false);
    } else {
        showFolder(0);
    }
}

RestoreWindow::~RestoreWindow()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_answered.notify_all();
    m_cancelAsked = true;
    if (m_thread.joinable())
        m_thread.join();
}

QString RestoreWindow::currentFolder() const
{
    const int index = m_folderBox->currentIndex();
    return index < 0 ? QString() : fromUtf8Path(m_folders[std::size_t(index)].folder);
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

void RestoreWindow::showFolder(int index)
{
    if (index < 0 || std::size_t(index) >= m_folders.size())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const Folder& folder = m_folders[std::size_t(index)];
    if (folder.source.mirror >= 0)
        m_source->setText(QStringLiteral("La carpeta de respaldo no tiene el respaldo de esta carpeta: se lee de la "
                                         "carpeta espejo %1, «%2».")
                              .arg(folder.source.mirror + 1)
                              .arg(shownPath(folder.source.place)));
    else
        m_source->setText(QStringLiteral("Respaldo: «%1»").arg(shownPath(folder.source.archive)));

    std::vector<backup::VersionFault> faults;
    std::vector<backup::KeptDate> dates = backup::keptDates(folder.source.place, folder.source.archive, &faults);
    m_dates.assign(dates.rbegin(), dates.rend());
    m_states.assign(m_dates.size(), std::nullopt);
    if (!faults.empty())
        m_source->setText(m_source->text()
                          + QStringLiteral(" (%1 versiones no se pudieron leer y no se muestran)").arg(faults.size()));

    const QSignalBlocker block(m_dateList);
    m_dateList->clear();
    for (const backup::KeptDate& date : m_dates)
        m_dateList->addItem(dateLabel(date));
    m_dateList->setCurrentRow(m_dates.empty() ? -1 : 0);
    showDate(m_dateList->currentRow());
    if (!m_search->text().isEmpty())
        search(m_search->text());
    QApplication::restoreOverrideCursor();
}

const backup::StateOf* RestoreWindow::stateOfDate(std::size_t index)
{
    if (index >= m_dates.size())
        return nullptr;
    if (!m_states[index]) {
        const Folder& folder = m_folders[std::size_t(m_folderBox->currentIndex())];
        backup::StateOf state;
        if (const auto fault =
                backup::stateAt(folder.source.place, folder.source.archive, m_dates[index].state, state)) {
            m_status->setText(
                QStringLiteral("No se pudo leer el estado de esa fecha: %1")
                    .arg(shownPath(fault->path)
                         + (fault->error ? QStringLiteral(": ") + fromUtf8Text(fault->error.message()) : QString())));
            return nullptr;
        }
        m_states[index] = std::move(state);
    }
    return &*m_states[index];
}

void RestoreWindow::showDate(int row)
{
    m_model->removeRows(0, m_model->rowCount());
    m_status->clear();
    if (row < 0)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const backup::StateOf* state = stateOfDate(std::size_t(row));
    if (!state) {
        QApplication::restoreOverrideCursor();
        return;
    }
    // Folders by their name without the trailing separator.
    std::map<std::string, QStandardItem*> folders;
    const auto parentOf = [&](const std::string& name) -> QStandardItem* {
        std::string plain = name;
        while (plain.ends_with('/'))
            plain.pop_back();
        const auto cut = plain.find_last_of('/');
        if (cut == std::string::npos)
            return m_model->invisibleRootItem();
        // Folders are listed before what they hold; one that is not gets
        // made here.
        std::function<QStandardItem*(const std::string&)> folderItem = [&](const std::string& path) {
            if (auto found = folders.find(path); found != folders.end())
                return found->second;
            const auto up = path.find_last_of('/');
            QStandardItem* parent =
                up == std::string::npos ? m_model->invisibleRootItem() : folderItem(path.substr(0, up));
            auto* item = new QStandardItem(shownPath(lastStep(path)));
            item->setData(fromUtf8Path(path), kNameRole);
            item->setData(QStringLiteral("0") + item->text(), Qt::UserRole);
            parent->appendRow({item, new QStandardItem, new QStandardItem});
            folders[path] = item;
            return item;
        };
        return folderItem(plain.substr(0, cut));
    };
    for (const backup::StateEntry& entry : state->entries) {
        const backup::ListedEntry& listed = entry.listed;
        std::string plain = listed.name;
        while (plain.ends_with('/'))
            plain.pop_back();
        if (listed.type == backup::ListedType::Folder) {
            if (folders.count(plain))
                continue;
            QStandardItem* parent = parentOf(plain);
            auto* item = new QStandardItem(shownPath(lastStep(plain)));
            item->setData(fromUtf8Path(plain), kNameRole);
            item->setData(QStringLiteral("0") + item->text(), Qt::UserRole);
            auto* when = new QStandardItem(dateOf(listed.mtime));
            parent->appendRow({item, new QStandardItem, when});
            folders[plain] = item;
            continue;
        }
        QStandardItem* parent = parentOf(plain);
        auto* item = new QStandardItem(shownPath(lastStep(plain)));
        item->setData(fromUtf8Path(plain), kNameRole);
        item->setData(QStringLiteral("1") + item->text(), Qt::UserRole);
        auto* size = new QStandardItem(sizeOf(listed.size));
        size->setData(QVariant::fromValue<qulonglong>(listed.size), kSizeRole);
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* when = new QStandardItem(dateOf(listed.mtime));
        parent->appendRow({item, size, when});
    }
    m_model->setSortRole(Qt::UserRole);
    m_model->sort(0);
    // The folder's own top level open.
    for (int i = 0; i < m_model->rowCount(); ++i)
        m_tree->expand(m_model->index(i, 0));
    if (state->lost > 0)
        m_status->setText(
            QStringLiteral("%1 archivos de esa fecha no se encuentran en ninguna versión").arg(state->lost));
    QApplication::restoreOverrideCursor();
}

void RestoreWindow::search(const QString& text)
{
    m_results->clear();
    if (text.isEmpty()) {
        m_views->setCurrentWidget(m_tree);
        return;
    }
    m_views->setCurrentWidget(m_results);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Oldest date first, so that each content is told from the first date
    // that has it.
    std::vector<const backup::StateOf*> oldestFirst;
    std::int64_t currentState = 0;
    for (std::size_t i = m_dates.size(); i-- > 0;) {
        if (const backup::StateOf* state = stateOfDate(i))
            oldestFirst.push_back(state);
        if (m_dates[i].current)
            currentState = m_dates[i].state;
    }
    const auto matches = backup::filesNamed(oldestFirst, currentState, toUtf8Text(text));
    for (const auto& [name, versions] : matches) {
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
    m_status->setText(matches.empty() ? QStringLiteral("Ningún archivo guardado tiene «%1» en su nombre.").arg(text)
                                      : QString());
    QApplication::restoreOverrideCursor();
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
    m_bar->setVisible(busy);
    m_bar->setValue(0);
    m_cancel->setVisible(busy);
    m_cancel->setEnabled(busy);
    m_cancel->setText(QStringLiteral("Cancelar"));
    for (QWidget* control :
         {static_cast<QWidget*>(m_folderBox), static_cast<QWidget*>(m_dateList), static_cast<QWidget*>(m_search),
          static_cast<QWidget*>(m_inPlace), static_cast<QWidget*>(m_elsewhere)})
        control->setEnabled(!busy);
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
