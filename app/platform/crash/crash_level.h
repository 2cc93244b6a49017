/*
 * Severity levels of crash events and breadcrumbs, and their lowercase names in a report.
 */
#pragma once
// Severity of a crash-report event or breadcrumb.
#include <QString>

namespace orvel {

enum class CrashLevel { Debug, Info, Warning, Error, Fatal };

inline QString crashLevelText(CrashLevel level) {
  switch (level) {
  case CrashLevel::Debug: return QStringLiteral("debug");
  case CrashLevel::Info: return QStringLiteral("info");
  case CrashLevel::Warning: return QStringLiteral("warning");
  case CrashLevel::Error: return QStringLiteral("error");
  case CrashLevel::Fatal: return QStringLiteral("fatal");
  }
  // A value outside the five enumerators, such as one cast from an int, reports as error.
  return QStringLiteral("error");
}

} // namespace orvel
