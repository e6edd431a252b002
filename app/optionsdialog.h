#pragma once
// The "Opciones" dialog: the options added beside the first settings files
// (opciones.txt, frontend/optionsfile.h): whether what a run replaces is kept
// as a version, and for how long; after how many days a scheduled backup
// checks the copies; the desktop notifications; and the S3 service of the
// remote mirrors (its address and region, typed in two fields that take
// only what the options file takes). It only shows and edits
// the values; the window reads and writes the file.

#include "backup/versionformat.h"
#include "frontend/optionsfile.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QSpinBox;

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    OptionsDialog(const salvenda::backup::VersionRule& rule, int verifyDays,
                  const salvenda::frontend::NotifyOptions& notify, QWidget* parent = nullptr);

    // The rule as the dialog shows it now.
    salvenda::backup::VersionRule rule() const;
    // The days after which a scheduled backup checks the copies (0: never).
    int verifyDays() const;
    // The notifications as the dialog shows them now.
    salvenda::frontend::NotifyOptions notifyOptions() const;
    // The S3 service of the remote mirrors, shown and as edited; OK stays
    // off while a field holds what the option does not take.
    void setS3Options(const salvenda::frontend::S3Options& s3);
    salvenda::frontend::S3Options s3Options() const;

    QCheckBox* keepBox() const { return m_keep; }
    QSpinBox* daysBox() const { return m_days; }
    QSpinBox* weeksBox() const { return m_weeks; }
    QSpinBox* monthsBox() const { return m_months; }
    QSpinBox* verifyDaysBox() const { return m_verifyDays; }
    QCheckBox* notifyBox() const { return m_notify; }
    QCheckBox* notifyWellBox() const { return m_notifyWell; }
    QSpinBox* lateDaysBox() const { return m_lateDays; }
    QLineEdit* endpointEdit() const { return m_endpoint; }
    QLineEdit* regionEdit() const { return m_region; }
    QDialogButtonBox* buttons() const { return m_buttons; }

private:
    QCheckBox* m_keep;
    QSpinBox* m_days;
    QSpinBox* m_weeks;
    QSpinBox* m_months;
    QSpinBox* m_verifyDays;
    QCheckBox* m_notify;
    QCheckBox* m_notifyWell;
    QSpinBox* m_lateDays;
    QLineEdit* m_endpoint;
    QLineEdit* m_region;
    QDialogButtonBox* m_buttons;
};
