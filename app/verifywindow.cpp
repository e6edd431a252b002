#include "verifywindow.h"

#include "errordisplay.h"
#include "pathtext.h"
#include "textfile.h"

#include "frontend/optionsfile.h"
#include "frontend/verifyrun.h"
#include "frontend/verifytexts.h"
#include "remote/remotecheck.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

using namespace salvenda;

namespace {

// "la carpeta espejo 1: uno-….zip", the file's name only.
QString placeAndFile(int place, const std::string& path)
{
    const auto cut = path.find_last_of('/');
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    QString text = fromUtf8Text(frontend::verifytexts::placeWords(place));
    if (!name.empty())
        text += QStringLiteral(": ") + shownPath(name);
    return text;
}

}  // namespace

VerifyWindow::VerifyWindow(frontend::SettingsFiles files, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_files(std::move(files))
    , m_places(new QLabel(this))
    , m_checkOnly(new QCheckBox(QStringLiteral("&Solo comprobar, sin cambiar nada"), this))
    , m_status(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancelar"), this))
    , m_verify(new QPushButton(QStringLiteral("&Verificar"), this))
    , m_headline(new QLabel(this))
    , m_account(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("verifyWindow"));
    setWindowTitle(QStringLiteral("Verificar las copias"));
    m_places->setObjectName(QStringLiteral("placesLabel"));
    m_checkOnly->setObjectName(QStringLiteral("checkOnly"));
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_verify->setObjectName(QStringLiteral("verifyButton"));
    m_headline->setObjectName(QStringLiteral("headline"));
    m_account->setObjectName(QStringLiteral("account"));

    auto* about = new QLabel(
        QStringLiteral("Lee entero cada archivo de respaldo y cada versión, en la carpeta de respaldo y en cada "
                       "carpeta espejo. Una copia dañada, o que falta en una carpeta espejo, se repone con una copia "
                       "buena del mismo archivo de otro lugar; si ninguna está bien y la carpeta sigue existiendo, "
                       "se vuelve a empaquetar."),
        this);
    about->setWordWrap(true);
    m_places->setTextFormat(Qt::PlainText);
    m_places->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_headline->setTextFormat(Qt::PlainText);
    m_headline->setWordWrap(true);
    QFont bold = m_headline->font();
    bold.setBold(true);
    m_headline->setFont(bold);
    m_headline->hide();
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_account->setReadOnly(true);
    m_account->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_account->hide();
    m_verify->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_bar, 1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_verify);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(about);
    layout->addWidget(m_places);
    layout->addWidget(m_checkOnly);
    layout->addLayout(buttons);
    layout->addWidget(m_headline);
    layout->addWidget(m_account, 1);
    resize(760, 480);

    connect(m_verify, &QPushButton::clicked, this, &VerifyWindow::startVerify);
    connect(m_cancel, &QPushButton::clicked, this, &VerifyWindow::cancelVerify);
    setBusy(false);
    showPlaces();
}

VerifyWindow::~VerifyWindow()
{
    m_cancelAsked = true;
    if (m_thread.joinable())
        m_thread.join();
}

void VerifyWindow::showPlaces()
{
    QString text;
    try {
        frontend::TextBuffer buffer;
        const auto line = [&](const QString& label, std::string_view file) {
            const std::string folder = m_files.loadPath(file, buffer).value_or(std::string());
            if (!folder.empty())
                text += label + shownPath(folder) + QLatin1Char('\n');
        };
        line(QStringLiteral("Carpeta de respaldo: "), frontend::SettingsFiles::kBackupFolder);
        line(QStringLiteral("Carpeta espejo 1: "), frontend::SettingsFiles::kMirror1);
        line(QStringLiteral("Carpeta espejo 2: "), frontend::SettingsFiles::kMirror2);
    } catch (const frontend::FileError&) {
        // Told when the check starts and reads them again.
    }
    m_places->setText(text.trimmed());
}

void VerifyWindow::startVerify()
{
    if (isVerifying())
        return;
    std::optional<backup::VerifyRequest> request;
    try {
        showPlaces();
        request = frontend::verifyRequest(m_files, m_checkOnly->isChecked());
        if (request) {
            const frontend::S3Options s3 = frontend::s3Options(frontend::OptionsFile::load(m_files));
            request->remoteChecker = remote::remoteChecker({s3.endpoint, s3.region});
        }
    } catch (const frontend::FileError& error) {
        ErrorDisplay::show(this, fileFailure(error).message());
        return;
    }
    if (!request) {
        ErrorDisplay::show(this, QStringLiteral("Falta la carpeta de respaldo: elíjala en la ventana principal "
                                                "antes de verificar las copias"));
        return;
    }

    m_cancelAsked = false;
    m_progress = {};
    m_headline->hide();
    m_account->clear();
    m_account->hide();
    setBusy(true);
    m_status->setText(request->checkOnly ? QStringLiteral("Comprobando…") : QStringLiteral("Verificando…"));
    const Verifier verifier = m_verifier ? m_verifier : Verifier(&backup::verifyCopies);
    m_thread = std::thread([this, verifier, request = std::move(*request)] {
        auto report = std::make_shared<backup::VerifyReport>();
        std::string failure;
        try {
            *report = verifier(
                request,
                [this](const backup::VerifyProgress& progress) {
                    {
                        std::lock_guard lock(m_mutex);
                        m_progress = progress;
                        if (m_progressQueued)
                            return;
                        m_progressQueued = true;
                    }
                    QMetaObject::invokeMethod(this, &VerifyWindow::showProgress, Qt::QueuedConnection);
                },
                m_cancelAsked);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "error desconocido";
        }
        if (!failure.empty())
            report.reset();
        QMetaObject::invokeMethod(
            this,
            [this, report, failure] {
                if (!report) {
                    if (m_thread.joinable())
                        m_thread.join();
                    setBusy(false);
                    m_status->setText(QStringLiteral("La verificación se detuvo."));
                    ErrorDisplay::show(this, QStringLiteral("La verificación se detuvo por un error inesperado: %1")
                                                 .arg(fromUtf8Text(failure)));
                    if (m_closeWhenDone)
                        close();
                    return;
                }
                finishVerify(report);
            },
            Qt::QueuedConnection);
    });
}

void VerifyWindow::showProgress()
{
    backup::VerifyProgress progress;
    {
        std::lock_guard lock(m_mutex);
        progress = m_progress;
        m_progressQueued = false;
    }
    if (!isVerifying())
        return;
    if (progress.bytesTotal > 0)
        m_bar->setValue(int(std::min(progress.bytesDone, progress.bytesTotal) * 1000 / progress.bytesTotal));
    else if (progress.copiesTotal > 0)
        m_bar->setValue(int(std::min(progress.copiesDone, progress.copiesTotal) * 1000 / progress.copiesTotal));
    QString text;
    switch (progress.phase) {
    case backup::VerifyPhase::Listing:
        text = QStringLiteral("Buscando los archivos en %1…")
                   .arg(fromUtf8Text(frontend::verifytexts::placeWords(progress.place)));
        break;
    case backup::VerifyPhase::Checking:
        text = QStringLiteral("Comprobados %1 de %2 · %3")
                   .arg(progress.copiesDone)
                   .arg(progress.copiesTotal)
                   .arg(placeAndFile(progress.place, progress.path));
        break;
    case backup::VerifyPhase::Healing:
        text = QStringLiteral("Reparando en %1").arg(placeAndFile(progress.place, progress.path));
        break;
    case backup::VerifyPhase::Packing:
        text = QStringLiteral("Empaquetando de nuevo %1").arg(shownPath(progress.path));
        break;
    }
    m_status->setText(m_status->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(m_status->width(), 200)));
    m_status->setToolTip(text);
}

void VerifyWindow::finishVerify(std::shared_ptr<backup::VerifyReport> report)
{
    if (m_thread.joinable())
        m_thread.join();
    setBusy(false);
    m_report = std::make_unique<backup::VerifyReport>(std::move(*report));
    const backup::VerifyReport& done = *m_report;
    const auto ended = std::chrono::system_clock::now();
    const std::string account = frontend::verifytexts::account(done, ended);
    const QString headline = fromUtf8Text(frontend::verifytexts::headline(done));
    m_status->setToolTip({});
    m_status->setText(done.busy        ? QStringLiteral("No se verificó nada.")
                      : done.cancelled ? QStringLiteral("Verificación cancelada.")
                      : done.allWell() ? QStringLiteral("Verificación terminada: todo en orden.")
                                       : QStringLiteral("Verificación terminada con problemas."));
    if (done.busy) {
        // Another backup or copy works in the backup folder: nothing was
        // checked and nothing is kept.
        QMessageBox box(QMessageBox::Warning, windowTitle(), headline, QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("busyBox"));
        box.setInformativeText(QStringLiteral("Vuelva a verificar las copias cuando haya terminado."));
        box.exec();
        emit verifyFinished(fromUtf8Text(account));
        if (m_closeWhenDone)
            close();
        return;
    }
    QString shown = fromUtf8Text(account);
    QString kept;
    try {
        if (frontend::keepVerifyReport(m_files, done, account, ended))
            kept = QStringLiteral("El informe queda en %1")
                       .arg(fromUtf8Path(m_files.path(frontend::SettingsFiles::kVerifyReport)));
    } catch (const frontend::FileError& error) {
        ErrorDisplay::show(this, fileFailure(error).message());
    }
    m_headline->setText(kept.isEmpty() ? headline : headline + QLatin1Char('\n') + kept);
    m_headline->show();
    m_account->setPlainText(shown);
    m_account->show();
    emit verifyFinished(shown);
    if (m_closeWhenDone)
        close();
}

void VerifyWindow::setBusy(bool busy)
{
    m_bar->setVisible(busy);
    m_bar->setValue(0);
    m_cancel->setVisible(busy);
    m_cancel->setEnabled(busy);
    m_cancel->setText(QStringLiteral("Cancelar"));
    m_verify->setEnabled(!busy);
    m_checkOnly->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void VerifyWindow::cancelVerify()
{
    if (!isVerifying())
        return;
    m_cancelAsked = true;
    m_cancel->setEnabled(false);
    m_cancel->setText(QStringLiteral("Cancelando…"));
}

void VerifyWindow::closeEvent(QCloseEvent* event)
{
    // A check under way stops first (a heal leaves the old copy or the
    // whole new one); the window closes once it has.
    if (isVerifying()) {
        m_closeWhenDone = true;
        cancelVerify();
        event->ignore();
        return;
    }
    event->accept();
}
