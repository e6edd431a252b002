#pragma once
// The program's one place for showing a failure to the user: a modal box with
// the error icon and an OK button, titled with the application's title.

#include <QString>

class QWidget;

namespace ErrorDisplay {

// The application's title: the program file's name up to its first full
// stop, its first letter unchanged and every later letter in lower case.
QString applicationTitle(const QString& executableFileName);
// The title of the running program.
QString applicationTitle();

// The message as the box shows it: a full stop is added when the last
// character's code is above that of the full stop (a letter, a digit, ...).
QString boxText(const QString& message);

// Shows the modal box and returns when the user has closed it. Once the
// desktop session is ending it shows nothing: the program is on its way out.
void show(QWidget* parent, const QString& message);

}  // namespace ErrorDisplay
