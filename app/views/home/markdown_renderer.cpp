/*
 * Renders Markdown to Qt rich-text HTML by driving md4c's callbacks into a Writer. Each block and
 * span callback first flushes buffered text, then appends the opening or closing tag. Colours
 * follow the dark flag and sizes scale from the style's font size. Text is buffered between tags
 * so that emoji sequences split across md4c's pieces are marked whole. The result is wrapped in
 * one div that carries the base size and colour.
 */
#include "views/home/markdown_renderer.h"

#include "views/emoji_sequences.h"

#include <md4c.h>

#include <QByteArray>

namespace orvel {

namespace {

// The size is given with one decimal, for example 14.4 becomes "14.4px" and 16 becomes "16.0px".
QString px(double size) { return QString::number(size, 'f', 1) + QStringLiteral("px"); }

// Holds the output HTML and the pending text for one parse. md4c reaches it through the parser's
// userdata pointer.
struct Writer {
  const MarkdownStyle &style;
  QString out;
  // Text arrives in pieces (md4c splits it at characters that could be
  // marks): an emoji sequence may span two, so it is set once whole.
  QString pendingText;
  // Counts open image spans, including nested ones. While the count is above zero, only
  // alternative text gets through.
  int imageDepth = 0;

  QString quoteText() const { return style.dark ? QStringLiteral("#BDBDBD") : QStringLiteral("#757575"); }
  QString quoteBorder() const { return style.dark ? QStringLiteral("#757575") : QStringLiteral("#BDBDBD"); }
  QString codeFill() const { return style.dark ? QStringLiteral("#2D2D2D") : QStringLiteral("#E8E8E8"); }
  QString blockFill() const { return style.dark ? QStringLiteral("#1E1E1E") : QStringLiteral("#F5F5F5"); }
  QString linkColor() const { return style.dark ? QStringLiteral("#64B5F6") : QStringLiteral("#1976D2"); }

  void text(const MD_CHAR *data, MD_SIZE size) { pendingText += QString::fromUtf8(data, size); }
  // Marks the whole pending run for emoji at once, then empties the buffer. Every tag-writing
  // callback calls this first so text stays ahead of the tag that follows it.
  void flush() {
    if (pendingText.isEmpty()) return;
    out += emojiMarkedHtml(pendingText, style.emojiFamily, style.signFamily);
    pendingText.clear();
  }

  // md4c gives an attribute as substrings whose start offsets end with one equal to the total
  // size. The loop joins each range [offset i, offset i+1). The result is HTML-escaped because it
  // is placed inside double quotes.
  static QString attribute(const MD_ATTRIBUTE &a) {
    QString value;
    for (unsigned i = 0; a.substr_offsets[i] < a.size; ++i) {
      const MD_OFFSET from = a.substr_offsets[i];
      const MD_OFFSET to = a.substr_offsets[i + 1];
      value += QString::fromUtf8(a.text + from, to - from);
    }
    return value.toHtmlEscaped();
  }

  void enterBlock(MD_BLOCKTYPE type, void *detail) {
    flush();
    switch (type) {
    case MD_BLOCK_DOC: break;
    case MD_BLOCK_QUOTE:
      // A quote is a one-row table: a 4-pixel cell filled with the border colour, then an italic
      // cell in the quote colour.
      out += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\" border=\"0\" style=\"margin-bottom:8px\"><tr>"
                            "<td width=\"4\" bgcolor=\"%1\"></td><td style=\"padding-left:16px; color:%2; font-style:italic\">")
                 .arg(quoteBorder(), quoteText());
      break;
    case MD_BLOCK_UL: out += QStringLiteral("<ul style=\"margin-top:0; margin-bottom:8px\">"); break;
    case MD_BLOCK_OL: {
      const auto *ol = static_cast<MD_BLOCK_OL_DETAIL *>(detail);
      // The list keeps the number md4c read for its first item, so a list beginning "3." starts at
      // 3.
      out += QStringLiteral("<ol start=\"%1\" style=\"margin-top:0; margin-bottom:8px\">").arg(ol->start);
      break;
    }
    case MD_BLOCK_LI: out += QStringLiteral("<li>"); break;
    case MD_BLOCK_HR: out += QStringLiteral("<hr/>"); break;
    case MD_BLOCK_H: {
      // The factor is indexed by heading level minus one, so level 1 at size 16 gives "32.0px" and
      // level 3 gives "20.8px". The min keeps the index inside the six entries.
      static const double scale[] = {2.0, 1.5, 1.3, 1.15, 1.05, 1.0};
      const unsigned level = static_cast<MD_BLOCK_H_DETAIL *>(detail)->level;
      out += QStringLiteral("<h%1 style=\"font-size:%2; font-weight:700; margin-top:4px; margin-bottom:8px\">")
                 .arg(level)
                 .arg(px(scale[std::min(level, 6u) - 1] * style.fontSize));
      break;
    }
    case MD_BLOCK_CODE:
      // A fenced or indented code block is a full-width table cell with the block fill, holding
      // pre text at 0.9 times the size, for example "14.4px" at size 16.
      out += QStringLiteral(
                 "<table width=\"100%\" border=\"0\" cellpadding=\"8\" bgcolor=\"%1\" style=\"margin-bottom:8px\"><tr><td>"
                 "<pre style=\"font-family:monospace; font-size:%2\">")
                 .arg(blockFill(), px(0.9 * style.fontSize));
      break;
    // Adds no tag for an HTML block.
    case MD_BLOCK_HTML: break;
    case MD_BLOCK_P: out += QStringLiteral("<p style=\"margin-top:0; margin-bottom:8px\">"); break;
    case MD_BLOCK_TABLE:
      out +=
          QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" style=\"margin-bottom:8px; border-color:%1\">")
              .arg(quoteBorder());
      break;
    case MD_BLOCK_THEAD:
    // The table head and body wrappers produce no tags; their rows go straight into the table.
    case MD_BLOCK_TBODY: break;
    case MD_BLOCK_TR: out += QStringLiteral("<tr>"); break;
    case MD_BLOCK_TH: out += QStringLiteral("<th") + cellAlign(detail) + QLatin1Char('>'); break;
    case MD_BLOCK_TD: out += QStringLiteral("<td") + cellAlign(detail) + QLatin1Char('>'); break;
    }
  }

  // A column marked ":--", ":-:" or "--:" keeps its side in every cell.
  static QString cellAlign(void *detail) {
    // md4c gives header and body cells the same detail type, so one cast serves both. Columns
    // without a marker get no align attribute.
    switch (static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align) {
    case MD_ALIGN_LEFT: return QStringLiteral(" align=\"left\"");
    case MD_ALIGN_CENTER: return QStringLiteral(" align=\"center\"");
    case MD_ALIGN_RIGHT: return QStringLiteral(" align=\"right\"");
    default: return QString();
    }
  }

  // Closes each tag that enterBlock opened. The document, HTML, head and body wrappers opened
  // nothing and fall through to default.
  void leaveBlock(MD_BLOCKTYPE type, void *detail) {
    flush();
    switch (type) {
    case MD_BLOCK_QUOTE: out += QStringLiteral("</td></tr></table>"); break;
    case MD_BLOCK_UL: out += QStringLiteral("</ul>"); break;
    case MD_BLOCK_OL: out += QStringLiteral("</ol>"); break;
    case MD_BLOCK_LI: out += QStringLiteral("</li>"); break;
    case MD_BLOCK_H: out += QStringLiteral("</h%1>").arg(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level); break;
    case MD_BLOCK_CODE: out += QStringLiteral("</pre></td></tr></table>"); break;
    case MD_BLOCK_P: out += QStringLiteral("</p>"); break;
    case MD_BLOCK_TABLE: out += QStringLiteral("</table>"); break;
    case MD_BLOCK_TR: out += QStringLiteral("</tr>"); break;
    case MD_BLOCK_TH: out += QStringLiteral("</th>"); break;
    case MD_BLOCK_TD: out += QStringLiteral("</td>"); break;
    default: break;
    }
  }

  void enterSpan(MD_SPANTYPE type, void *detail) {
    flush();
    // Nested images only adjust the count. Any other span inside an image adds no tag.
    if (imageDepth > 0) { // inside an image only its alternative text counts
      if (type == MD_SPAN_IMG) ++imageDepth;
      return;
    }
    switch (type) {
    case MD_SPAN_EM: out += QStringLiteral("<i>"); break;
    case MD_SPAN_STRONG: out += QStringLiteral("<span style=\"font-weight:700\">"); break;
    case MD_SPAN_A:
      // The href is the escaped attribute text. No scheme or address check happens here.
      out += QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:underline\">")
                 .arg(attribute(static_cast<MD_SPAN_A_DETAIL *>(detail)->href), linkColor());
      break;
    case MD_SPAN_IMG: ++imageDepth; break;
    case MD_SPAN_CODE:
      out += QStringLiteral("<code style=\"font-family:monospace; font-size:%1; background-color:%2\">")
                 .arg(px(0.9 * style.fontSize), codeFill());
      break;
    case MD_SPAN_DEL: out += QStringLiteral("<s>"); break;
    case MD_SPAN_U: out += QStringLiteral("<u>"); break;
    default: break;
    }
  }

  // Mirrors enterSpan. The image span that brought the count down to zero writes nothing on
  // leaving.
  void leaveSpan(MD_SPANTYPE type) {
    flush();
    if (imageDepth > 0) {
      if (type == MD_SPAN_IMG) --imageDepth;
      return;
    }
    switch (type) {
    case MD_SPAN_EM: out += QStringLiteral("</i>"); break;
    case MD_SPAN_STRONG: out += QStringLiteral("</span>"); break;
    case MD_SPAN_A: out += QStringLiteral("</a>"); break;
    case MD_SPAN_CODE: out += QStringLiteral("</code>"); break;
    case MD_SPAN_DEL: out += QStringLiteral("</s>"); break;
    case MD_SPAN_U: out += QStringLiteral("</u>"); break;
    default: break;
    }
  }

  void onText(MD_TEXTTYPE type, const MD_CHAR *data, MD_SIZE size) {
    // Normal and code text build up in the buffer. Every other kind first flushes, so the buffered
    // text is written before it.
    if (type != MD_TEXT_NORMAL && type != MD_TEXT_CODE) flush();
    switch (type) {
    // A NUL in the input becomes U+FFFD, the replacement character.
    case MD_TEXT_NULLCHAR: out += QChar(0xFFFD); break;
    case MD_TEXT_BR: out += QStringLiteral("<br/>"); break;
    // A single line break inside a paragraph becomes a space, as in the header's rules.
    case MD_TEXT_SOFTBR: out += QLatin1Char(' '); break;
    // md4c checked the entity's form; the document decodes it.
    case MD_TEXT_ENTITY: out += QString::fromUtf8(data, size); break;
    // Normal text, code text and other kinds are buffered for the emoji pass.
    default: text(data, size); break;
    }
  }
};

Writer &writer(void *userdata) { return *static_cast<Writer *>(userdata); }

} // namespace

QString MarkdownRenderer::toRichText(const QString &markdown, const MarkdownStyle &style) {
  // The buffer and output start empty; the opening div is set just below.
  Writer w{style, {}, {}};
  w.out = QStringLiteral("<div style=\"font-size:%1; color:%2\">").arg(px(style.fontSize), style.textColor.name());
  const QByteArray utf8 = markdown.toUtf8();
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_NOHTML;
  // Each callback returns 0, which tells md4c to go on parsing.
  parser.enter_block = [](MD_BLOCKTYPE t, void *d, void *u) {
    writer(u).enterBlock(t, d);
    return 0;
  };
  parser.leave_block = [](MD_BLOCKTYPE t, void *d, void *u) {
    writer(u).leaveBlock(t, d);
    return 0;
  };
  parser.enter_span = [](MD_SPANTYPE t, void *d, void *u) {
    writer(u).enterSpan(t, d);
    return 0;
  };
  parser.leave_span = [](MD_SPANTYPE t, void *, void *u) {
    writer(u).leaveSpan(t);
    return 0;
  };
  parser.text = [](MD_TEXTTYPE t, const MD_CHAR *s, MD_SIZE n, void *u) {
    writer(u).onText(t, s, n);
    return 0;
  };
  // If md4c reports an error, the whole input is shown as escaped plain text in a bare div instead
  // of partly rendered HTML.
  if (md_parse(utf8.constData(), static_cast<MD_SIZE>(utf8.size()), &parser, &w) != 0)
    return QStringLiteral("<div>%1</div>").arg(markdown.toHtmlEscaped());
  // Writes out any text still buffered after the last callback before the wrapper is closed.
  w.flush();
  w.out += QStringLiteral("</div>");
  return w.out;
}

} // namespace orvel
