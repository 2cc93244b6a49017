#pragma once
// Who a transcript entry comes from.
#include <QString>
#include <QStringView>

namespace orvel {

enum class MessageType { user, ai };

QString messageTypeToText(MessageType type); // "MessageType.user"
// Exact match; anything else reads as user.
MessageType messageTypeFromText(QStringView text);

} // namespace orvel
