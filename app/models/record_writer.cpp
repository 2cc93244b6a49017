/*
 * Converts a QString to a JSON string value through one UTF-8 conversion.
 */
#include "models/record_writer.h"

#include "core/utf8_text.h"

namespace orvel::record {

Json textValue(const QString &text) { return Json(toUtf8String(text)); }

} // namespace orvel::record
