#pragma once
// Text forms of the Desktop Entry format used by the autostart entry.
#include <QString>

namespace orvel {

// One argument of an Exec key as it is written in the file: quoted when it
// holds a reserved character (with ", `, $ and \ escaped inside the quotes),
// "%" doubled so it is no field code, then escaped as a string value
// (\ as \\, line breaks and tabs as \n, \r, \t). A plain path stays as it is.
QString desktopExecArgument(const QString &argument);

// A string value of any other key: \, line breaks and tabs escaped.
QString desktopStringValue(const QString &value);

} // namespace orvel
