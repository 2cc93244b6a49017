#include "views/home/bubble_block.h"

namespace orvel {

BubbleBlock::BubbleBlock(QObject *parent) : QObject(parent) {}

QString BubbleBlock::kind() const { return _shown ? messageBlockKindName(_kind) : QStringLiteral("none"); }

void BubbleBlock::show(const MessageBlock &block, const QString &richText) {
  const bool media = block.isMedia();
  _set(true, block.kind,
       block.kind == MessageBlock::Kind::text ? richText
       : media                                ? QString()
                                              : block.text,
       media ? block.url : QString(), media ? block.metadata : QString());
}

void BubbleBlock::clear() { _set(false, MessageBlock::Kind::text, {}, {}, {}); }

void BubbleBlock::_set(bool shown, MessageBlock::Kind kind, const QString &text, const QString &url, const QString &metadata) {
  const bool kindChange = shown != _shown || kind != _kind;
  // A view moving between prose and code changes its format and font, and
  // each of those lays out the text it holds again: it lets go of the old
  // text first, so only the new one is laid out, once.
  if (kindChange && !_text.isEmpty() && text != _text) {
    _text.clear();
    emit textChanged();
  }
  // Media first: a media view made for the new kind starts with its record.
  if (url != _url || metadata != _metadata) {
    _url = url;
    _metadata = metadata;
    emit mediaChanged();
  }
  _shown = shown;
  _kind = kind;
  if (kindChange) emit kindChanged();
  if (text != _text) {
    _text = text;
    emit textChanged();
  }
}

} // namespace orvel
