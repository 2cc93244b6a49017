#pragma once
// What a window manager sends when the user clicks a window's close button:
// a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
#include <QString>

namespace orvel::test {

// window: the X window id ("12345" or "0x3039"); true once the message is sent.
bool requestWindowClose(const QString &display, const QString &window);

} // namespace orvel::test
