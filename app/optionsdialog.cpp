/*
 * Lays out the options form, fills it from the values given and hands the edited values back
 * through its getters. It writes nothing to disk: the caller reads rule(), verifyDays(),
 * notifyOptions() and s3Options() after the dialog is accepted. The S3 texts do not come through
 * the constructor but through setS3Options(). The spin boxes and text fields are named after their
 * option keys, and those names are also how the text check finds the rule for a field.
 */
#include "optionsdialog.h"

#include "frontend/optionsfile.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A spin box over the range that the option `key` takes.
QSpinBox* numberBox(std::string_view key, int value, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromUtf8(key.data(), qsizetype(key.size())));
    // The range has to be set before the value, because setValue() clamps to the current range. A
    // new QSpinBox runs from 0 to 99, so a value of 365 set first would become 99. A key that
    // findOption() does not know keeps that default range.
    if (const auto option = salvenda::frontend::findOption(key))
        box->setRange(option->minimum, option->maximum);
    box->setValue(value);
    return box;
}

// A line for the text option `key`.
QLineEdit* textEdit(std::string_view key, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    // More than a label for tests: checkTexts passes this name to checkOption() as the key, so
    // renaming the field would detach it from its rule.
    edit->setObjectName(QString::fromUtf8(key.data(), qsizetype(key.size())));
    edit->setClearButtonEnabled(true);
    return edit;
}

}  // namespace

OptionsDialog::OptionsDialog(const salvenda::backup::VersionRule& rule, int verifyDays,
                             const salvenda::frontend::NotifyOptions& notify, QWidget* parent)
    : QDialog(parent)
    , m_keep(new QCheckBox(QStringLiteral("Guardar versiones de lo que cambia"), this))
    , m_days(numberBox(salvenda::frontend::kVersionDaysKey, rule.days, this))
    , m_weeks(numberBox(salvenda::frontend::kVersionWeeksKey, rule.weeks, this))
    , m_months(numberBox(salvenda::frontend::kVersionMonthsKey, rule.months, this))
    , m_verifyDays(numberBox(salvenda::frontend::kVerifyDaysKey, verifyDays, this))
    , m_notify(new QCheckBox(QStringLiteral("Avisar en el escritorio si un respaldo sale mal, se retrasa o no "
                                            "encuentra su disco"),
                             this))
    , m_notifyWell(new QCheckBox(QStringLiteral("Avisar también cuando todo sale bien"), this))
    , m_lateDays(numberBox(salvenda::frontend::kLateDaysKey, notify.lateDays, this))
    , m_endpoint(textEdit(salvenda::frontend::kS3EndpointKey, this))
    , m_region(textEdit(salvenda::frontend::kS3RegionKey, this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("optionsDialog"));
    setWindowTitle(QStringLiteral("Opciones"));
    m_keep->setObjectName(QStringLiteral("versiones"));
    m_keep->setChecked(rule.keep);

    auto* explanation = new QLabel(QStringLiteral("Antes de reemplazar el archivo ZIP de una carpeta, el respaldo "
                                                  "guarda lo que cambió o se borró en «versiones», dentro de la "
                                                  "carpeta de respaldo."),
                                   this);
    explanation->setWordWrap(true);

    auto* numbers = new QFormLayout;
    numbers->addRow(QStringLiteral("Días con todas las versiones:"), m_days);
    numbers->addRow(QStringLiteral("Semanas con una versión por semana:"), m_weeks);
    numbers->addRow(QStringLiteral("Meses con una versión por mes:"), m_months);

    // The special text replaces the number, suffix included, when the box stands at its minimum;
    // the value read back is still that minimum.
    m_verifyDays->setSpecialValueText(QStringLiteral("nunca"));
    m_verifyDays->setSuffix(QStringLiteral(" días"));
    auto* checkExplanation = new QLabel(QStringLiteral("El respaldo programado («salvenda-cli programar») lee "
                                                       "también cada copia y repara las dañadas si la última "
                                                       "verificación tiene más de estos días."),
                                        this);
    checkExplanation->setWordWrap(true);
    auto* check = new QFormLayout;
    check->addRow(QStringLiteral("Verificar las copias cada:"), m_verifyDays);

    // data() passes no length, so the key must end in a null character.
    m_notify->setObjectName(QString::fromUtf8(salvenda::frontend::kNotifyKey.data()));
    m_notify->setChecked(notify.on);
    m_notifyWell->setObjectName(QString::fromUtf8(salvenda::frontend::kNotifyWellKey.data()));
    m_notifyWell->setChecked(notify.whenWell);
    m_lateDays->setSpecialValueText(QStringLiteral("nunca"));
    m_lateDays->setSuffix(QStringLiteral(" días"));
    auto* late = new QFormLayout;
    late->addRow(QStringLiteral("Avisar si ningún respaldo terminó bien en:"), m_lateDays);

    // Placeholders are only painted while the field is empty. They are not values: s3Options()
    // then returns an empty text, not "us-east-1".
    m_endpoint->setPlaceholderText(QStringLiteral("el de AWS"));
    m_region->setPlaceholderText(QStringLiteral("us-east-1"));
    auto* s3Explanation = new QLabel(QStringLiteral("Una carpeta espejo puede ser «s3://bucket/prefijo» o "
                                                    "«sftp://usuario@servidor/ruta». Para un servicio S3 que no sea "
                                                    "AWS (MinIO, Backblaze B2, Wasabi…), su dirección y su región:"),
                                     this);
    s3Explanation->setWordWrap(true);
    auto* s3 = new QFormLayout;
    s3->addRow(QStringLiteral("Dirección del servicio S3:"), m_endpoint);
    s3->addRow(QStringLiteral("Región de S3:"), m_region);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_keep);
    layout->addWidget(explanation);
    layout->addLayout(numbers);
    layout->addSpacing(8);
    layout->addWidget(checkExplanation);
    layout->addLayout(check);
    layout->addSpacing(8);
    layout->addWidget(m_notify);
    layout->addWidget(m_notifyWell);
    layout->addLayout(late);
    layout->addSpacing(8);
    layout->addWidget(s3Explanation);
    layout->addLayout(s3);
    layout->addWidget(m_buttons);

    // The numbers count only while versions are kept.
    const auto follow = [this](bool keep) {
        // Disabling leaves the numbers in place, so they come back when the box is ticked again,
        // and rule() returns them even while versions are off.
        for (QSpinBox* box : {m_days, m_weeks, m_months})
            box->setEnabled(keep);
    };
    // toggled is sent only on a change, so the starting state is applied by hand. Without this
    // call a dialog opened with versions off would show the numbers enabled.
    follow(rule.keep);
    connect(m_keep, &QCheckBox::toggled, this, follow);
    // So do the notifications' own while there are any.
    const auto followNotify = [this](bool on) {
        m_notifyWell->setEnabled(on);
        m_lateDays->setEnabled(on);
    };
    // Applied once by hand for the same reason as the version numbers.
    followNotify(notify.on);
    connect(m_notify, &QCheckBox::toggled, this, followNotify);
    // A text the option would not take cannot be saved: the field says so.
    const auto checkTexts = [this] {
        bool good = true;
        for (QLineEdit* edit : {m_endpoint, m_region}) {
            // Checks the trimmed text because that is what s3Options() returns; a stray space at
            // either end neither blocks saving nor gets saved.
            const auto problem =
                salvenda::frontend::checkOption(edit->objectName().toStdString(), edit->text().trimmed().toStdString());
            // Tooltip and colour are set on both outcomes, so the mark disappears as soon as the
            // text becomes acceptable.
            edit->setToolTip(problem ? QString::fromStdString(salvenda::frontend::optionProblemText(*problem))
                                     : QString());
            edit->setStyleSheet(problem ? QStringLiteral("QLineEdit { color: #b00020; }") : QString());
            // The loop goes on after a bad field, so both can be marked at once, and one bad field
            // is enough to disable the accept button.
            good = good && !problem;
        }
        m_buttons->button(QDialogButtonBox::Ok)->setEnabled(good);
    };
    connect(m_endpoint, &QLineEdit::textChanged, this, checkTexts);
    connect(m_region, &QLineEdit::textChanged, this, checkTexts);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

salvenda::backup::VersionRule OptionsDialog::rule() const
{
    // Filled by position, so this order has to match the order of the fields in VersionRule;
    // swapping two of the numbers would still compile.
    return {m_keep->isChecked(), m_days->value(), m_weeks->value(), m_months->value()};
}

int OptionsDialog::verifyDays() const { return m_verifyDays->value(); }

salvenda::frontend::NotifyOptions OptionsDialog::notifyOptions() const
{
    // Also filled by position: on, whenWell, lateDays. The last two are returned as they stand
    // even when notifications are off.
    return {m_notify->isChecked(), m_notifyWell->isChecked(), m_lateDays->value()};
}

// Setting a text that differs from the current one sends textChanged, so a stored value that the
// option would not take is marked, and accepting blocked, before the user types anything.
void OptionsDialog::setS3Options(const salvenda::frontend::S3Options& s3)
{
    m_endpoint->setText(QString::fromStdString(s3.endpoint));
    m_region->setText(QString::fromStdString(s3.region));
}

salvenda::frontend::S3Options OptionsDialog::s3Options() const
{
    return {m_endpoint->text().trimmed().toStdString(), m_region->text().trimmed().toStdString()};
}
