#include "item_dump.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocumentFragment>

#include <cstdio>

namespace orvel {

bool ItemDump::requested() { return qEnvironmentVariable("ORVEL_DUMP_ITEMS") == QLatin1String("1"); }

ItemDump::ItemDump(QQuickWindow &window) : _window(window) {
  _timer.setInterval(500);
  connect(&_timer, &QTimer::timeout, this, &ItemDump::_dump);
  _timer.start();
}

void ItemDump::_dump() {
  QByteArray out = "items-begin " + QByteArray::number(++_sequence) + '\n';
  _dumpItem(_window.contentItem(), out);
  out += "items-end " + QByteArray::number(_sequence) + '\n';
  std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stderr);
  std::fflush(stderr);
}

// One line per item: "item <name> <x> <y> <w> <h> <flags> <text>", the text
// on one line; flags: f has the keyboard focus, d is disabled, c is checked
// (a switch that is on), - none.
void ItemDump::_dumpItem(QQuickItem *item, QByteArray &out) {
  if (!item || !item->isVisible()) return;
  if (!item->objectName().isEmpty()) {
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // A combo box shows its choice as displayText.
    const QVariant textValue = item->property("text");
    QString text = textValue.isValid() ? textValue.toString() : item->property("displayText").toString();
    // Rich text items give their whole document; the dump wants what shows.
    if (text.startsWith(QLatin1String("<!DOCTYPE HTML"))) text = QTextDocumentFragment::fromHtml(text).toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    QByteArray flags;
    if (item->hasActiveFocus()) flags += 'f';
    if (!item->isEnabled()) flags += 'd';
    if (item->property("checked").toBool()) flags += 'c';
    if (flags.isEmpty()) flags = "-";
    out += "item " + item->objectName().toUtf8() + ' ' + QByteArray::number(qRound(r.x())) + ' ' +
           QByteArray::number(qRound(r.y())) + ' ' + QByteArray::number(qRound(r.width())) + ' ' +
           QByteArray::number(qRound(r.height())) + ' ' + flags + ' ' + text.toUtf8() + '\n';
  }
  for (QQuickItem *child : item->childItems()) _dumpItem(child, out);
}

} // namespace orvel
