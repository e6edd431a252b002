#include "mirrorcopysummary.h"

#include "errordisplay.h"
#include "pathtext.h"

#include "frontend/mirrorcopytexts.h"

#include <QMessageBox>

using namespace salvenda::backup;
namespace texts = salvenda::frontend::mirrorcopytexts;

namespace MirrorCopySummary {

void show(QWidget* window, const std::vector<MirrorOutcome>& outcomes, const QString& backupFolder)
{
    const bool clean = texts::allCopied(outcomes);
    // A long list of failures would outgrow the screen: the box shows the
    // first ones of each mirror and keeps the whole list under its details.
    constexpr int kFailuresShown = 12;
    QMessageBox box(clean ? QMessageBox::Information : QMessageBox::Warning, ErrorDisplay::applicationTitle(),
                    fromUtf8Text(texts::summary(outcomes, toUtf8Path(backupFolder), kFailuresShown)), QMessageBox::Ok,
                    window);
    box.setObjectName(QStringLiteral("mirrorCopySummary"));
    box.setTextFormat(Qt::PlainText);
    const QString everything = fromUtf8Text(texts::summary(outcomes, toUtf8Path(backupFolder)));
    if (everything != box.text())
        box.setDetailedText(everything);
    box.exec();
}

}  // namespace MirrorCopySummary
