// The words for what was kept aside: one sentence per record, each naming
// the key the user finds it under.
#include "shell/kept_aside_notice.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace orvel;

// Each of the ten record kinds gets its own sentence, naming its key in double quotes. An empty
// list gives empty text, and a list gives the sentences in order, joined by single spaces.
TEST(KeptAsideNoticeTest, EachRecordKeptAsideIsToldWithItsKey) {
  using What = KeptAside::What;
  const std::vector<KeptAside> kept{
      {"conv_all_unreadable_1", What::History},         {"conv_all_unreadable_2", What::HistoryPart},
      {"conv_all_unreadable_3", What::HistoryLost},     {"conv_unsaved_unreadable_4", What::Unsaved},
      {"conv_unsaved_unreadable_5", What::UnsavedPart}, {"conv_unsaved_unreadable_6", What::UnsavedLost},
      {"conv_recent_unreadable_7", What::Recent},       {"conv_recent_unreadable_8", What::RecentLost},
      {"conv_runs_unreadable_9", What::RunIndex},       {"conv_runs_unreadable_10", What::RunIndexLost}};
  EXPECT_TRUE(keptAsideNotice({}).isEmpty());
  QStringList sentences;
  for (const KeptAside &k : kept) {
    const QString one = keptAsideNotice({k});
    EXPECT_TRUE(one.contains(QLatin1Char('"') + k.key + QLatin1Char('"'))) << one.toStdString();
    // No two kinds may share a sentence, so each kind's wording can be told apart.
    EXPECT_FALSE(sentences.contains(one));
    sentences << one;
  }
  EXPECT_EQ(keptAsideNotice(kept), sentences.join(QLatin1Char(' ')));
}
