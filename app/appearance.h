#pragma once
// The program's look: the Tahoma font (or the closest one this system has),
// and the warm "caramel" style sheet that every window shares.

#include <QString>

class QWidget;

namespace Appearance {

// The cream of the window's columns.
inline constexpr unsigned kCream = 0xFFFBDF;  // RGB(255, 251, 223)

// Loads the font and the style sheet into the running application. Safe to
// call more than once.
void apply();

// The family the windows use: Tahoma where it can be had, else a metric
// compatible sans font.
QString fontFamily();

// Gives every widget under `root` that carries a "fontPixelSize" property a
// font of that character height in pixels.
void applyFontSizes(QWidget* root);

}  // namespace Appearance
