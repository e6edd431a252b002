#pragma once
// How a name (a file's, a folder's, a path) is shown to the user: on the
// console, in the account and its report file, in the window. Names come from
// the disk as they are, and on Linux a name may hold any byte but "/" and
// NUL: a name holding ESC, BEL or a line break would otherwise drive the
// terminal that shows it (retitle it, clear it, move the cursor) or split a
// line of the report. The archive keeps the real name; only its showing
// changes.
//
// The shown form is plain ASCII escapes, as C writes them:
//   tab, line feed, carriage return   \t  \n  \r
//   other control characters          \xHH   (U+0000..U+001F, U+007F: "\x1b" for ESC)
//   C1 control characters             \uHHHH (U+0080..U+009F: "\u009b")
//   a byte that is not valid UTF-8     \xHH   (80..FF, so never mistaken for the above)
// Everything else, valid UTF-8 in any script, is shown as it is. The
// backslash itself is not escaped: it is the separator of every Windows path,
// and doubling it there would make every path harder to read. So a name that
// holds the four characters "\x1b" shows like one holding ESC; the shown form
// is for reading, never for getting the name back.

#include <string>
#include <string_view>

namespace salvenda::frontend {

// `name` in its shown form (see above); `name` itself when nothing in it
// needs escaping.
std::string shownName(std::string_view name);

// Whether shownName would change `name`.
bool needsEscaping(std::string_view name);

}  // namespace salvenda::frontend
