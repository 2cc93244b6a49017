#pragma once
// Error wording shared by the chat providers: the detail read from a failed
// answer's body and the mapping of failures to the fixed user texts.
#include "core/errors.h"
#include "core/json.h"

#include <QString>

#include <exception>

namespace orvel {

// A JSON value as the error texts print it: maps as {key: value, ...},
// lists as [a, b], texts bare.
QString looseJsonText(const Json &value);

// The first n characters of a text, with "..." when it was longer (when asked).
QString firstChars(const QString &text, int n, bool ellipsis = false);

// Detail texts of failed answers, by provider.
QString claudeErrorDetail(const QString &body);
QString openAIErrorDetail(const QString &body);
QString perplexityErrorDetail(const QString &body);
// streamed: a body that is no JSON is quoted whole up to 200 characters and
// cut with "..." beyond; otherwise its first 200 characters.
QString geminiErrorDetail(const QString &body, bool streamed);

// Message of Claude's in-stream error event.
QString claudeStreamErrorDetail(const Json &event);

struct FailureMappingRules {
  bool timeoutByClass = false; // a TimeoutException matches the time-out row
  bool mapBadRequest = false;  // the "400" row applies
};

// The fixed texts for time-outs, 401, 429 and 400 ("Exception: ..."); other
// errors pass unchanged. A status marker such as "(401)" of the original
// text is kept, so the queue still sees what the proxy answered.
std::exception_ptr mapProviderFailure(const std::exception_ptr &error, bool streamed, FailureMappingRules rules);

} // namespace orvel
