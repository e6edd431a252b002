#pragma once
// The box that closes a mirror copy started from its button: brief for a
// clean copy, every failure otherwise.

#include "backup/mirrorcopyjob.h"

#include <QString>

#include <vector>

class QWidget;

namespace MirrorCopySummary {

void show(QWidget* window, const std::vector<salvenda::backup::MirrorOutcome>& outcomes, const QString& backupFolder);

}  // namespace MirrorCopySummary
