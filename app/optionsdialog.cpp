#include "optionsdialog.h"

#include "frontend/optionsfile.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A spin box over the range that the option `key` takes.
QSpinBox* numberBox(std::string_view key, int value, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromUtf8(key.data(), qsizetype(key.size())));
    if (const auto option = salvenda::frontend::findOption(key))
        box->setRange(option->minimum, option->maximum);
    box->setValue(value);
    return box;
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

    m_verifyDays->setSpecialValueText(QStringLiteral("nunca"));
    m_verifyDays->setSuffix(QStringLiteral(" días"));
    auto* checkExplanation = new QLabel(QStringLiteral("El respaldo programado («salvenda-cli programar») lee "
                                                       "también cada copia y repara las dañadas si la última "
                                                       "verificación tiene más de estos días."),
                                        this);
    checkExplanation->setWordWrap(true);
    auto* check = new QFormLayout;
    check->addRow(QStringLiteral("Verificar las copias cada:"), m_verifyDays);

    m_notify->setObjectName(QString::fromUtf8(salvenda::frontend::kNotifyKey.data()));
    m_notify->setChecked(notify.on);
    m_notifyWell->setObjectName(QString::fromUtf8(salvenda::frontend::kNotifyWellKey.data()));
    m_notifyWell->setChecked(notify.whenWell);
    m_lateDays->setSpecialValueText(QStringLiteral("nunca"));
    m_lateDays->setSuffix(QStringLiteral(" días"));
    auto* late = new QFormLayout;
    late->addRow(QStringLiteral("Avisar si ningún respaldo terminó bien en:"), m_lateDays);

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
    layout->addWidget(m_buttons);

    // The numbers count only while versions are kept.
    const auto follow = [this](bool keep) {
        for (QSpinBox* box : {m_days, m_weeks, m_months})
            box->setEnabled(keep);
    };
    follow(rule.keep);
    connect(m_keep, &QCheckBox::toggled, this, follow);
    // So do the notifications' own while there are any.
    const auto followNotify = [this](bool on) {
        m_notifyWell->setEnabled(on);
        m_lateDays->setEnabled(on);
    };
    followNotify(notify.on);
    connect(m_notify, &QCheckBox::toggled, this, followNotify);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

salvenda::backup::VersionRule OptionsDialog::rule() const
{
    return {m_keep->isChecked(), m_days->value(), m_weeks->value(), m_months->value()};
}

int OptionsDialog::verifyDays() const { return m_verifyDays->value(); }

salvenda::frontend::NotifyOptions OptionsDialog::notifyOptions() const
{
    return {m_notify->isChecked(), m_notifyWell->isChecked(), m_lateDays->value()};
}
