/*
 * Turns the composer's typed text and pending attachment into a send on ChatSource, and derives
 * the hint, busy and stop states from the source's current state. Every stateChanged re-emits
 * changed. A send asks the source to accept the message in the _send coroutine. It clears the
 * field only when the message is accepted and reports a refusal through the notice bar.
 */
#include "views/home/composer_model.h"

#include "utils/error_sanitizer.h"

#include <QPointer>

namespace orvel {

namespace {
std::optional<AIServiceType> typeOf(const std::optional<AIService> &service) {
  return service ? std::optional(service->type()) : std::nullopt;
}
} // namespace

ComposerModel::ComposerModel(ChatSource &source, NoticeBarModel &notices, QObject *parent)
    : QObject(parent), _source(source), _notices(notices) {
  // Records the starting conversation and model, so the first stateChanged does not treat them as
  // new and drop the attachment.
  _lastConversationId = _source.currentConversationId();
  _lastServiceType = typeOf(_source.currentService());
  connect(&_source, &ChatSource::stateChanged, this, &ComposerModel::_onStateChanged);
}

void ComposerModel::_onStateChanged() {
  const auto id = _source.currentConversationId();
  const auto type = typeOf(_source.currentService());
  // An attachment belongs to the conversation and model it was picked for.
  if (_attachment && (id != _lastConversationId || type != _lastServiceType)) _attachment.reset();
  _lastConversationId = id;
  _lastServiceType = type;
  emit changed();
}

void ComposerModel::setText(const QString &text) {
  if (text == _text) return;
  _text = text;
  emit changed();
}

void ComposerModel::setPendingAttachment(std::optional<MessageAttachment> attachment) {
  _attachment = std::move(attachment);
  emit changed();
}

// A send counts as in flight from send() until _send resumes.
bool ComposerModel::busy() const { return !_source.currentService() || _source.isLoading() || _sending; }

// The checks go in order: a reply here, then a reply elsewhere, then a missing model, then an
// attachment.
QString ComposerModel::hint() const {
  // Only where the reply is written: elsewhere the line above says where.
  if (_source.isLoading() && !_source.isRunningElsewhere()) return QStringLiteral("AI is responding...");
  if (_source.isRunningElsewhere()) return QStringLiteral("Type your message...");
  if (!_source.currentService()) return QStringLiteral("Please select an AI model...");
  if (!_attachment) return QStringLiteral("Type your message...");
  return QStringLiteral("Add a message, or tap send...");
}

bool ComposerModel::showStop() const {
  return (_source.isLoading() || _source.isGeneratingMedia()) && !_source.isRunningElsewhere();
}

QString ComposerModel::runningElsewhereText() const {
  if (!_source.isRunningElsewhere()) return {};
  const QString title = _source.runningConversationTitle();
  if (title.isEmpty()) return QStringLiteral("A reply is being written in another conversation.");
  return QStringLiteral("A reply is being written in “%1”.").arg(title);
}

void ComposerModel::send() {
  const QString text = _text.trimmed();
  // Also from the keyboard shortcut: nothing to send without a model.
  if ((text.isEmpty() && !_attachment) || busy()) return;
  // The file is checked only when a non-empty hash was recorded; a failed check drops the
  // attachment without sending.
  if (_attachment && _attachment->fileHash && !_attachment->fileHash->isEmpty() && !_attachment->verifyIntegrity()) {
    _notices.show(QStringLiteral("The attached file %1 was modified or is no longer available. Please re-attach it.")
                      .arg(_attachment->fileName),
                  NoticeBarModel::Kind::warning, std::chrono::seconds(6));
    setPendingAttachment(std::nullopt);
    return;
  }
  // While this is set, busy() is true, so a second send() before the outcome returns at once.
  _sending = true;
  emit changed();
  QCoro::connect(_send(text, _attachment), this, [] {});
}

QCoro::Task<void> ComposerModel::_send(QString text, std::optional<MessageAttachment> attachment) {
  // The model may be destroyed while the send is awaited; self then turns null and nothing is
  // touched.
  QPointer<ComposerModel> self(this);
  ChatSource::SendOutcome outcome;
  try {
    outcome = co_await _source.sendMessage(text, attachment);
  } catch (...) {
    // A thrown send is reported like a refusal, with a message meant for the user.
    outcome = {false, ErrorSanitizer::createUserFriendlyError(std::current_exception())};
  }
  if (!self) co_return;
  _sending = false;
  if (outcome.accepted) {
    _text.clear();
    _attachment.reset();
    emit fieldCleared();
    emit sent();
  } else if (!outcome.errorMessage.isEmpty()) {
    QString message = outcome.errorMessage;
    // "Exception: " is 11 characters long, so mid(11) leaves the text after that prefix.
    if (message.startsWith(QStringLiteral("Exception: "))) message = message.mid(11);
    _notices.show(message, NoticeBarModel::Kind::failure);
  }
  // Emitted on every outcome, because _sending changed and busy, canSend and hint follow from it.
  emit changed();
  emit focusRequested();
}

void ComposerModel::stop() {
  // Stop acts only where its button shows: never on a reply out of sight.
  if (_source.isRunningElsewhere()) return;
  // Media generation is stopped first if it runs; otherwise a running reply is stopped.
  if (_source.isGeneratingMedia()) _source.stopMediaGeneration();
  else if (_source.isLoading()) _source.stopGenerating();
}

} // namespace orvel
