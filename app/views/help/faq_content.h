#pragma once
// The help page's questions and answers, grouped in sections. Paragraphs
// are separated by an empty line, bullet lines by single line breaks.
#include <QList>
#include <QString>

namespace orvel {

struct FaqItem {
  QString question;
  QString answer;
};

struct FaqSection {
  QString title;
  QString icon;
  QList<FaqItem> items;
};

const QList<FaqSection> &faqSections();

} // namespace orvel
