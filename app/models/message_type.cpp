/*
 * Converts MessageType to and from its stored text; any other text, including empty, reads back as
 * user.
 */
#include "models/message_type.h"

namespace orvel {

QString messageTypeToText(MessageType type) {
  return type == MessageType::ai ? QStringLiteral("MessageType.ai") : QStringLiteral("MessageType.user");
}

MessageType messageTypeFromText(QStringView text) {
  return text == QLatin1String("MessageType.ai") ? MessageType::ai : MessageType::user;
}

} // namespace orvel
