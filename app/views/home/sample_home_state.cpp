/*
 * Holds sample conversations in memory and serves them to the home screen through two views of one
 * state: SampleHomeState answers the conversation list, and SampleChatSource, a friend holding a
 * reference to it, reads the same private fields to answer the open chat. Each change to the list
 * goes through _changed, which signals the list and then has the chat source emit its own change.
 * Knob setters emit knobsChanged for QML and also notify the chat. Counters for sends, stops, new
 * conversations and retries record calls from the screen so tests can read them. The constructor
 * builds the chat source before the model that takes both, and the destructor drops them in
 * reverse.
 */
#include "views/home/sample_home_state.h"

#include "core/timers.h"

#include <algorithm>

namespace orvel {

// Keeps no copy of its own: every answer is read from the owning state, so the chat always matches
// the list side.
class SampleChatSource : public ChatSource {
public:
  explicit SampleChatSource(SampleHomeState &state) : _state(state) {}

  std::optional<QString> currentConversationId() const override { return _state._currentId; }
  QList<ChatMessage> currentMessages() const override {
    // Linear search for the open conversation; with no open id, or an id no longer in the list,
    // the chat is empty.
    for (const Conversation &c : _state._conversations)
      if (_state._currentId && c.id() == *_state._currentId) return c.messages();
    return {};
  }
  // With the model knob off there is no service; otherwise the answer is the first listed service
  // of the type new conversations get, or none if the list has no such service.
  std::optional<AIService> currentService() const override {
    if (!_state._modelSelected) return std::nullopt;
    for (const AIService &s : AIService::getAllServices())
      if (s.type() == AIServiceType::claude) return s;
    return std::nullopt;
  }
  bool isLoading() const override { return _state._loading; }
  bool isGeneratingMedia() const override { return _state._generatingMedia; }
  QString streamedResponse() const override { return _state._streamed; }
  bool canRetryDownload() const override { return _state._downloadRetryOffered; }
  // Only counts the retry and signals the knobs; the failed reply stays in place and the retry
  // offer stays set.
  void retryDownload() override {
    ++_state._downloadRetryCount;
    emit _state.knobsChanged();
  }
  double fontSize() const override { return 15.0; }

  // Every send is counted and its text kept, even a failing one. With sendError set the send fails
  // with that text and nothing is added. Otherwise the text becomes a user message at the end of
  // the open conversation, and that conversation's last-modified time moves to now. With nothing
  // open, nothing is appended, yet the send still succeeds.
  QCoro::Task<SendOutcome> sendMessage(QString text, std::optional<MessageAttachment>) override {
    ++_state._sendCount;
    _state._lastSentText = text;
    emit _state.knobsChanged();
    if (!_state._sendError.isEmpty()) co_return SendOutcome{false, _state._sendError};
    for (Conversation &c : _state._conversations) {
      if (_state._currentId && c.id() == *_state._currentId) {
        QList<ChatMessage> messages = c.messages();
        ChatMessage m;
        m.content = text;
        m.type = MessageType::user;
        m.timestamp = DateTime::now();
        messages.append(m);
        c = c.copyWith({std::nullopt, messages, DateTime::now()});
      }
    }
    // Signals the list as well as the chat, since the new last-modified time can move this
    // conversation in the sorted list.
    _state._changed();
    co_return SendOutcome{true, {}};
  }
  void stopGenerating() override {
    ++_state._stopCount;
    emit _state.knobsChanged();
  }
  void stopMediaGeneration() override {
    ++_state._mediaStopCount;
    emit _state.knobsChanged();
  }

  // Let the state raise this source's signals from outside the class.
  void notify() { emit stateChanged(); }
  void notifyStream() { emit streamedResponseChanged(); }

private:
  SampleHomeState &_state;
};

namespace {

ChatMessage message(MessageType type, QString content, DateTime at) {
  ChatMessage m;
  m.type = type;
  m.content = std::move(content);
  m.timestamp = at;
  return m;
}

} // namespace

SampleHomeState::SampleHomeState(QObject *parent) : ConversationSource(parent) {
  const DateTime now = DateTime::now();
  // Times here count in microseconds (addMicros), so a minute is 60 × 1000 × 1000 = 60,000,000.
  const qint64 minute = 60LL * 1000 * 1000;
  const qint64 hour = 60 * minute;
  // at(back) is a time that long before now. For example, at(2 * hour + 5 * minute) is 2 h 5 min
  // ago, so the four file-reading messages read oldest first: 2:05, 2:04, 2:00 and 1:59 ago.
  auto at = [&](qint64 back) { return now.addMicros(-back); };
  const QList<ChatMessage> rust = {
      message(MessageType::user, QStringLiteral("How do I read a file line by line in Rust?"), at(2 * hour + 5 * minute)),
      message(MessageType::ai,
              QStringLiteral("Use a **`BufReader`** around the file and iterate over its lines:\n\n"
                             "```rust\nuse std::fs::File;\nuse std::io::{BufRead, BufReader};\n\n"
                             "fn main() -> std::io::Result<()> {\n    let file = File::open(\"notes.txt\")?;\n"
                             "    for line in BufReader::new(file).lines() {\n        println!(\"{}\", line?);\n    }\n"
                             "    Ok(())\n}\n```\n\nEach `line` is a `Result<String>`; the `?` hands errors to the caller.\n\n"
                             "> Reading the whole file at once with `read_to_string` is simpler for small files."),
              at(2 * hour + 4 * minute)),
      message(MessageType::user, QStringLiteral("Thanks! And for a huge file?"), at(2 * hour)),
      message(MessageType::ai,
              QStringLiteral("The same code works: `lines()` reads lazily, so memory stays flat.\n"
                             "Only one line is held at a time.\n\n1. Open the file\n2. Wrap it\n3. Iterate"),
              at(2 * hour - minute)),
  };
  // The seeded list covers the drawer's cases: one pinned conversation, several model types,
  // conversations with no messages, a long title, and times from minutes to days back.
  _conversations = {
      Conversation(QStringLiteral("c-rust"), QStringLiteral("Reading files in Rust"), AIServiceType::claude, at(3 * hour),
                   at(2 * hour - minute), rust, false),
      Conversation(QStringLiteral("c-trip"), QStringLiteral("Weekend trip to the mountains"), AIServiceType::chatGPT,
                   at(30 * hour), at(26 * hour), {message(MessageType::user, QStringLiteral("Plan a trip"), at(26 * hour))},
                   true),
      Conversation(QStringLiteral("c-poem"), QStringLiteral("A short poem about autumn"), AIServiceType::claude,
                   at(4 * 24 * hour), at(4 * 24 * hour),
                   {message(MessageType::user, QStringLiteral("Write a poem"), at(4 * 24 * hour))}, false),
      Conversation(QStringLiteral("c-cat"), QStringLiteral("Cat in a spacesuit"), AIServiceType::gptImage1, at(9 * 24 * hour),
                   at(9 * 24 * hour), {}, false),
      Conversation(QStringLiteral("c-sql"), QStringLiteral("Explain SQL joins with examples for a beginner course"),
                   AIServiceType::gemini, at(20 * minute), at(12 * minute), {}, false),
  };
  _currentId = QStringLiteral("c-rust");
  // The chat source must exist before the model, which is handed references to both this state and
  // the chat source.
  _chat = std::make_unique<SampleChatSource>(*this);
  // The opener ignores the address and answers with the mailOpens knob, so a test chooses whether
  // opening mail succeeds.
  _model = std::make_unique<HomeScreenModel>(*this, *_chat, Timers::current(), QStringLiteral("support@orvel.invalid"),
                                             [this](const QUrl &) { return _mailOpens; });
}

// The model goes first, since it refers to the chat source; then the chat source, which refers
// back to this state, goes while the fields it reads still exist.
SampleHomeState::~SampleHomeState() {
  _model.reset();
  _chat.reset();
}

// Pinned conversations come before unpinned ones, each group newest-modified first, and
// stable_sort keeps list order among equal keys. For the seeded list that gives: the pinned trip
// (26 h ago), then SQL (12 min), file reading (1 h 59 min), poem (4 days) and cat (9 days).
QList<Conversation> SampleHomeState::conversationsSorted() const {
  QList<Conversation> sorted = _conversations;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Conversation &a, const Conversation &b) {
    if (a.isPinned() != b.isPinned()) return a.isPinned();
    return a.lastModified() > b.lastModified();
  });
  return sorted;
}

// The chat check makes this a list-only signal while the chat source is not yet built or already
// dropped.
void SampleHomeState::_changed() {
  emit conversationsChanged();
  if (_chat) _chat->notify();
}

// Any id is taken without checking that it is in the list; an unknown id leaves the chat empty.
QCoro::Task<void> SampleHomeState::switchToConversation(Conversation conversation) {
  _currentId = conversation.id();
  _changed();
  co_return;
}

// The pin is set to the opposite of the passed conversation's flag, while every other field is
// kept as stored.
QCoro::Task<void> SampleHomeState::togglePinConversation(Conversation conversation) {
  for (Conversation &c : _conversations)
    if (c.id() == conversation.id())
      c = Conversation(c.id(), c.title(), c.aiServiceType(), c.createdAt(), c.lastModified(), c.messages(),
                       !conversation.isPinned());
  _changed();
  co_return;
}

QCoro::Task<void> SampleHomeState::deleteConversation(Conversation conversation) {
  // Removes every entry with that id. If the removed conversation was open, nothing is open
  // afterwards and the chat shows no messages.
  _conversations.removeIf([&](const Conversation &c) { return c.id() == conversation.id(); });
  if (_currentId == conversation.id()) _currentId.reset();
  _changed();
  co_return;
}

// Every attempt is counted. With startError set, the call returns that text and changes nothing;
// otherwise a new conversation goes first in the list, is opened, and no error is returned.
QCoro::Task<std::optional<QString>> SampleHomeState::startNewConversation() {
  ++_newCount;
  if (!_startError.isEmpty()) {
    const QString error = _startError;
    co_return error;
  }
  Conversation c = Conversation::create(AIServiceType::claude);
  _conversations.prepend(c);
  _currentId = c.id();
  _changed();
  co_return std::nullopt;
}

// Each setter signals the knobs for QML and then the chat source, whose getters read the same
// field.
void SampleHomeState::setLoading(bool loading) {
  _loading = loading;
  emit knobsChanged();
  _chat->notify();
}

void SampleHomeState::setGeneratingMedia(bool generating) {
  _generatingMedia = generating;
  emit knobsChanged();
  _chat->notify();
}

void SampleHomeState::setModelSelected(bool selected) {
  _modelSelected = selected;
  emit knobsChanged();
  _chat->notify();
}

void SampleHomeState::setStreamed(const QString &text) {
  _streamed = text;
  emit knobsChanged();
  // Streamed text raises the chat's stream signal, not its general one.
  _chat->notifyStream();
}

// The reply text is the raw service wording, as a failed media reply is stored.
void SampleHomeState::addFailedDownload() {
  _appendReply(QStringLiteral("Generating video…\n\nError: Exception: Video download failed: Download failed: "
                              "ClientException: Host not found (https://v3.fal.media/files/x/output.mp4)"));
  _downloadRetryOffered = true;
  emit knobsChanged();
  _changed();
}

// Adds an empty reply, clears the stream and turns loading on, all together, before signalling
// once.
void SampleHomeState::beginReply() {
  _appendReply(QString());
  _streamed.clear();
  _loading = true;
  emit knobsChanged();
  _changed();
}

// With nothing open, no conversation matches and nothing is appended. The matched conversation's
// last-modified time moves to now, which can change its sorted position.
void SampleHomeState::_appendReply(const QString &content) {
  for (Conversation &c : _conversations) {
    if (!_currentId || c.id() != *_currentId) continue;
    QList<ChatMessage> messages = c.messages();
    ChatMessage reply;
    reply.type = MessageType::ai;
    reply.timestamp = DateTime::now();
    reply.content = content;
    messages.append(reply);
    c = c.copyWith({std::nullopt, messages, DateTime::now()});
  }
}

void SampleHomeState::attachSampleFile() {
  MessageAttachment a;
  a.fileName = QStringLiteral("quarterly-report.pdf");
  a.fileType = QStringLiteral("pdf");
  // Goes through the model's composer, so the composer's own pending-attachment handling runs as
  // it would for a picked file.
  _model->composer()->setPendingAttachment(a);
}

void SampleHomeState::showNotice(const QString &text) { _model->notices()->show(text, NoticeBarModel::Kind::success); }

// Returns the first conversation in list order whose title matches exactly; the result is empty
// when none does.
QString SampleHomeState::idOf(const QString &title) const {
  for (const Conversation &c : _conversations)
    if (c.title() == title) return c.id();
  return {};
}

} // namespace orvel
