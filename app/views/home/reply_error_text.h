#pragma once
// A reply's error line as the user reads it. A media reply that failed is
// stored with the service's own words ("Error: Exception: Video download
// failed: Download failed: ClientException: Host not found (https://…)"),
// which callers and tests read; the bubble shows a sentence instead: what
// failed, that the connection is the likely cause, and to retry the
// download when the line names the output's address (no second payment).
#include <QString>

namespace orvel {

// The text with each such error line in words for the user; any other text
// as it is.
QString withReadableErrors(const QString &text);

} // namespace orvel
