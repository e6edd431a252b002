#pragma once
// The "Opciones" dialog: the options the original program did not have
// (opciones.txt, frontend/optionsfile.h). For now whether what a run replaces
// is kept as a version, and for how long. It only shows and edits a rule;
// the window reads and writes the file.

#include "backup/versionformat.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QSpinBox;

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(const salvenda::backup::VersionRule& rule, QWidget* parent = nullptr);

    // The rule as the dialog shows it now.
    salvenda::backup::VersionRule rule() const;

    QCheckBox* keepBox() const { return m_keep; }
    QSpinBox* daysBox() const { return m_days; }
    QSpinBox* weeksBox() const { return m_weeks; }
    QSpinBox* monthsBox() const { return m_months; }
    QDialogButtonBox* buttons() const { return m_buttons; }

private:
    QCheckBox* m_keep;
    QSpinBox* m_days;
    QSpinBox* m_weeks;
    QSpinBox* m_months;
    QDialogButtonBox* m_buttons;
};
