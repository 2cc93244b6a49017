#pragma once
// Where the host keeps its own files, under the user's XDG config folder.
#include <QString>

namespace orvel {

inline constexpr char kHostAppId[] = "ai.orvel.app";
inline constexpr char kHostAppName[] = "Orvel AI";

// <config home>/ai.orvel.app/window.ini
QString windowGeometryFile(const QString &configHome);

} // namespace orvel
