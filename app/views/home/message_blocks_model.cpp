/*
 * Holds one bubble's blocks as a list model, with a parallel list of their rendered rich text kept
 * at the same length. New block lists are diffed against the current ones, so unchanged rows keep
 * their rendering. setStyle re-renders everything. setSpeech stores the message and drops the
 * cached spoken words, which _speak rebuilds on the next read of spokenText or copyName.
 */
#include "views/home/message_blocks_model.h"

#include "views/home/spoken_message.h"

namespace orvel {

MessageBlocksModel::MessageBlocksModel(QObject *parent) : QAbstractListModel(parent) {
  // Rendered here so lineRichText exists before any style is set; setStyle renders it again.
  _lineRich = MarkdownRenderer::toRichText(QString(QChar::Nbsp), _style);
}

template <typename Change> void MessageBlocksModel::_watchAwaiting(Change change) {
  // awaitingText depends on both the streaming flag and the block count, so it is compared around
  // the change. For example, a streaming reply going from zero blocks to one flips it from true to
  // false.
  const bool before = awaitingText();
  change();
  if (awaitingText() != before) emit awaitingTextChanged();
}

QString MessageBlocksModel::_render(const MessageBlock &block) {
  // Other kinds get an empty string and are not counted, so renderCount counts only Markdown work.
  if (block.kind != MessageBlock::Kind::text) return {};
  ++_renders;
  return MarkdownRenderer::toRichText(block.text, _style);
}

void MessageBlocksModel::setBlocks(const QList<MessageBlock> &blocks) {
  _watchAwaiting([&] { _setBlocks(blocks); });
}

void MessageBlocksModel::_setBlocks(const QList<MessageBlock> &blocks) {
  // Shared rows are compared one by one, and only unequal ones are re-rendered and reported. For
  // example, with 3 old blocks and 4 new ones where block 2 differs, row 2 gets dataChanged and
  // row 3 is inserted.
  const int common = std::min(_blocks.size(), blocks.size());
  for (int i = 0; i < common; ++i) {
    if (_blocks[i] == blocks[i]) continue;
    _blocks[i] = blocks[i];
    _rich[i] = _render(blocks[i]);
    emit dataChanged(index(i), index(i));
  }
  if (blocks.size() > _blocks.size()) {
    beginInsertRows({}, _blocks.size(), blocks.size() - 1);
    for (int i = _blocks.size(); i < blocks.size(); ++i) {
      _blocks.append(blocks[i]);
      _rich.append(_render(blocks[i]));
    }
    endInsertRows();
  } else if (blocks.size() < _blocks.size()) {
    // Both lists are cut to the new size together, keeping rows and renderings aligned.
    beginRemoveRows({}, blocks.size(), _blocks.size() - 1);
    _blocks.resize(blocks.size());
    _rich.resize(blocks.size());
    endRemoveRows();
  }
}

void MessageBlocksModel::setStyle(const MarkdownStyle &style) {
  if (style == _style) return;
  _style = style;
  _lineRich = MarkdownRenderer::toRichText(QString(QChar::Nbsp), _style);
  emit lineRichTextChanged();
  for (int i = 0; i < _blocks.size(); ++i) _rich[i] = _render(_blocks[i]);
  if (!_blocks.isEmpty()) emit dataChanged(index(0), index(_blocks.size() - 1));
}

int MessageBlocksModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : _blocks.size(); }

QVariant MessageBlocksModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= _blocks.size()) return {};
  const MessageBlock &b = _blocks[index.row()];
  switch (role) {
  case KindRole: return messageBlockKindName(b.kind);
  case RichTextRole: return _rich[index.row()];
  case CodeRole: return b.text;
  case LanguageRole: return b.language;
  case PathRole: return b.path;
  case UrlRole: return b.url;
  case MetadataRole: return b.metadata;
  default: return {};
  }
}

QHash<int, QByteArray> MessageBlocksModel::roleNames() const { return roles(); }

const QHash<int, QByteArray> &MessageBlocksModel::roles() {
  static const QHash<int, QByteArray> names{{KindRole, "kind"},         {RichTextRole, "richText"}, {CodeRole, "code"},
                                            {LanguageRole, "language"}, {PathRole, "path"},         {UrlRole, "url"},
                                            {MetadataRole, "metadata"}};
  return names;
}

void MessageBlocksModel::setSpeech(const ChatMessage &message, bool streaming) {
  // The same message and streaming state keep the cached words and emit nothing.
  if (_speechOf && *_speechOf == message && _streaming == streaming) return;
  _speechOf = message;
  _watchAwaiting([&] { _streaming = streaming; });
  _spoken.reset();
  emit speechChanged();
}

void MessageBlocksModel::_speak() const {
  if (_spoken) return;
  if (!_speechOf) {
    _spoken = QString();
    _copyName.clear();
    return;
  }
  const QString sender = spokenSender(*_speechOf);
  if (_streaming) {
    _spoken = sender + QStringLiteral(": writing a reply…");
    _copyName = QStringLiteral("Copy reply");
    return;
  }
  const QString body = spokenBody(*_speechOf, _speechOf->content);
  _spoken = sender + QStringLiteral(": ") + (body.isEmpty() ? QStringLiteral("(empty)") : body);
  _copyName = QStringLiteral("Copy reply: ") + spokenExcerpt(body);
}

QString MessageBlocksModel::spokenText() const {
  _speak();
  return *_spoken;
}

QString MessageBlocksModel::copyName() const {
  _speak();
  return _copyName;
}

} // namespace orvel
