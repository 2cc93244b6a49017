/*
 * Builds byte-exact streaming bodies for the fake upstream to replay: server-sent events for
 * Claude, chat-completion chunks ended by [DONE], and Gemini chunks.
 */
#pragma once
// The upstream providers' streaming wire formats, as their servers send them.
#include <QByteArray>

namespace orvel::test {

// Each provider's streaming wire format.
namespace wire {

inline QByteArray claudeStart() {
  return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_e2e\",\"role\":\"assistant\"}}\n\n"
         "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
         "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
}
// text is pasted raw into a JSON string, so it must hold nothing that needs escaping, such as
// quotes or backslashes.
inline QByteArray claudeDelta(const char *text) {
  return QByteArray("event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                    "\"delta\":{\"type\":\"text_delta\",\"text\":\"") +
         text + "\"}}\n\n";
}
// Closes block 0 and then the message with end_turn, the order in which a finished reply arrives.
inline QByteArray claudeStop() {
  return "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
         "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
         "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}
// lineEnd sets the framing, and each event ends with two of them; passing a carriage-return pair
// gives CRLF framing.
inline QByteArray chatCompletionChunk(const char *text, const char *lineEnd = "\n") {
  return QByteArray("data: {\"id\":\"chatcmpl-e2e\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
                    "\"delta\":{\"content\":\"") +
         text + "\"},\"finish_reason\":null}]}" + lineEnd + lineEnd;
}
inline QByteArray chatCompletionsDone(const char *lineEnd = "\n") { return QByteArray("data: [DONE]") + lineEnd + lineEnd; }
// Gemini's events are always framed with CRLF pairs.
inline QByteArray geminiChunk(const char *text) {
  return QByteArray("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"") + text +
         "\"}],\"role\":\"model\"},\"index\":0}]}\r\n\r\n";
}

} // namespace wire

} // namespace orvel::test
