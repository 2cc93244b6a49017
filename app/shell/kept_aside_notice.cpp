/*
 * Turns the records kept aside this run into one notice text. It writes one sentence per record,
 * in list order, and each sentence names the key the record was kept under. An empty list gives an
 * empty string, which the window takes as nothing to show.
 */
#include "shell/kept_aside_notice.h"

#include <QStringList>

namespace orvel {

QString keptAsideNotice(const std::vector<KeptAside> &kept) {
  QStringList parts;
  // Order follows the list. For example, a History record with key "a" and a Recent record with
  // key "b" give those two sentences joined by one space.
  for (const KeptAside &k : kept) {
    // There is no default case, so a value outside the listed kinds adds no sentence.
    switch (k.what) {
    case KeptAside::What::History:
      // %1 is the record's key, so an empty key leaves empty quotes in the text.
      parts << QStringLiteral("Your saved conversations could not be read. They were kept unchanged under \"%1\"; new "
                              "conversations start an empty history.")
                   .arg(k.key);
      break;
    case KeptAside::What::HistoryPart:
      parts << QStringLiteral("Some of your saved conversations could not be read. The saved record was kept unchanged "
                              "under \"%1\"; the others are shown.")
                   .arg(k.key);
      break;
    case KeptAside::What::HistoryLost:
      // The Lost kinds say the stored file is damaged or missing and that what was left was kept;
      // the other kinds say the record was kept unchanged.
      parts << QStringLiteral("Your saved conversations can no longer be read: their stored file is damaged or missing. "
                              "What is left of them was kept under \"%1\"; new conversations start an empty history.")
                   .arg(k.key);
      break;
    case KeptAside::What::UnsavedLost:
      parts << QStringLiteral("Conversations kept from an earlier run can no longer be read: their stored file is "
                              "damaged or missing. What is left of them was kept under \"%1\".")
                   .arg(k.key);
      break;
    case KeptAside::What::Unsaved:
      parts << QStringLiteral("Conversations kept from an earlier run could not be read. They were kept unchanged under "
                              "\"%1\".")
                   .arg(k.key);
      break;
    case KeptAside::What::UnsavedPart:
      parts << QStringLiteral("Some conversations kept from an earlier run could not be read. Their record was kept "
                              "unchanged under \"%1\"; the others are shown.")
                   .arg(k.key);
      break;
    case KeptAside::What::Recent:
      parts << QStringLiteral("The latest changes to your conversations could not be read. They were kept unchanged "
                              "under \"%1\".")
                   .arg(k.key);
      break;
    case KeptAside::What::RecentLost:
      parts << QStringLiteral("The latest changes to your conversations can no longer be read: their stored file is "
                              "damaged or missing. What is left of them was kept under \"%1\".")
                   .arg(k.key);
      break;
    case KeptAside::What::RunIndex:
      parts << QStringLiteral("The list of conversations kept from earlier runs could not be read. It was kept "
                              "unchanged under \"%1\".")
                   .arg(k.key);
      break;
    case KeptAside::What::RunIndexLost:
      parts << QStringLiteral("The list of conversations kept from earlier runs can no longer be read: its stored file "
                              "is damaged or missing. What is left of it was kept under \"%1\".")
                   .arg(k.key);
      break;
    }
  }
  // The sentences are joined with a single space, with nothing after the last one.
  return parts.join(QLatin1Char(' '));
}

} // namespace orvel
