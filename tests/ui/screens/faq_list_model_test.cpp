// The help page's filtering, highlighting and tile states.
#include "views/help/faq_highlight.h"
#include "views/help/faq_list_model.h"
#include "views/help/help_screen_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Flattens the model into its visible order. Header rows become "# " plus their title, and other
// rows their question text, so a test compares the whole list at once.
QStringList rows(const FaqListModel &m) {
  QStringList list;
  for (int r = 0; r < m.rowCount(); ++r) {
    const QModelIndex i = m.index(r);
    if (m.data(i, FaqListModel::KindRole) == "header") list << "# " + m.data(i, FaqListModel::TitleRole).toString();
    else list << m.data(i, FaqListModel::QuestionRole).toString();
  }
  return list;
}

// Returns the first row whose question starts with the prefix, or -1 when none does. Tests match
// on a prefix because the query can change the rest of the row.
int rowOf(const FaqListModel &m, const QString &questionStart) {
  for (int r = 0; r < m.rowCount(); ++r)
    if (m.data(m.index(r), FaqListModel::QuestionRole).toString().startsWith(questionStart)) return r;
  return -1;
}

bool expanded(const FaqListModel &m, int row) { return m.data(m.index(row), FaqListModel::ExpandedRole).toBool(); }

TEST(FaqHighlight, MarksEveryMatchInItsOwnCaseAndEscapesTheRest) {
  // An empty query marks nothing. Only <, > and & are escaped, and the newline becomes <br>.
  EXPECT_EQ(faqHighlightHtml("a <b> & c\nd", "", "red"), "a &lt;b&gt; &amp; c<br>d");
  EXPECT_EQ(faqHighlightHtml("PDFs and pdf", "pdf", "red"),
            "<span style=\"font-weight:700; background-color:red\">PDF</span>s and "
            "<span style=\"font-weight:700; background-color:red\">pdf</span>");
  // Matches never overlap, and markup in the text or the query stays text.
  EXPECT_EQ(faqHighlightHtml("aaa", "aa", "c"), "<span style=\"font-weight:700; background-color:c\">aa</span>a");
  EXPECT_EQ(faqHighlightHtml("x<b>y", "<b>", "c"), "x<span style=\"font-weight:700; background-color:c\">&lt;b&gt;</span>y");
}

TEST(FaqList, FiltersByQuestionOrAnswerAndOpensTheMatches) {
  FaqListModel m;
  // The unfiltered list has 16 rows, the same count the blank query restores below.
  EXPECT_EQ(m.rowCount(), 3 + 13);
  EXPECT_FALSE(m.searching());

  // The query is trimmed but keeps its case. Matching still ignores case, as the "PDF" hits below
  // show.
  m.setQuery("  PdF ");
  EXPECT_EQ(m.query(), "PdF");
  const QStringList found = rows(m);
  ASSERT_EQ(found.size(), 2) << found.join(" | ").toStdString();
  EXPECT_EQ(found[0], "# IMAGES & VIDEOS") << "only the section that matches";
  EXPECT_EQ(found[1], "Can I attach a file to my message?");
  EXPECT_TRUE(expanded(m, 1));
  const QString answer = m.data(m.index(1), FaqListModel::AnswerRole).toString();
  // Both case forms in the answer are marked, each in its own span.
  EXPECT_EQ(answer.count("font-weight:700"), 2) << "\"PDF\" and \"PDFs\"";
  EXPECT_TRUE(answer.contains(">PDF</span>s are rendered"));

  m.setQuery("zzzz nothing");
  EXPECT_EQ(m.rowCount(), 0);

  // A query of only spaces trims to empty. That ends the search, and every tile closes.
  m.setQuery("   ");
  EXPECT_EQ(m.query(), "");
  EXPECT_EQ(m.rowCount(), 16);
  for (int r = 0; r < m.rowCount(); ++r) EXPECT_FALSE(expanded(m, r));
}

TEST(FaqList, TypingKeepsToggledTilesAndNeverResets) {
  FaqListModel m;
  // Filtering must change the list by removing and inserting rows; the spies check that it never
  // resets the whole model.
  QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
  QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);

  const int closedBefore = rowOf(m, "How do I make a video?");
  // A toggle made before searching does not carry in, because starting a search opens every tile.
  m.toggle(closedBefore);
  m.setQuery("vid");
  int video = rowOf(m, "How do I make a ");
  ASSERT_GE(video, 0);
  EXPECT_TRUE(expanded(m, video)) << "starting a search opens every tile";
  m.toggle(video);
  m.setQuery("vide");
  video = rowOf(m, "How do I make a ");
  ASSERT_GE(video, 0);
  EXPECT_FALSE(expanded(m, video)) << "the user's toggle survives typing";
  // No rows match here, so the video tile leaves the list. The next query brings it back open and
  // drops the earlier toggle.
  m.setQuery("videx");
  EXPECT_EQ(m.rowCount(), 0);
  m.setQuery("vide");
  EXPECT_TRUE(expanded(m, rowOf(m, "How do I make a "))) << "a tile that left and came back starts open";

  m.setQuery("");
  EXPECT_EQ(m.rowCount(), 16);
  for (int r = 0; r < m.rowCount(); ++r) EXPECT_FALSE(expanded(m, r)) << "ending the search closes every tile";
  EXPECT_EQ(resets.count(), 0);
  EXPECT_GT(removed.count(), 0);
  EXPECT_GT(inserted.count(), 0);
}

TEST(HelpScreen, TheNoResultTextShowsTheQueryAsTyped) {
  HelpScreenModel help;
  // The query is shown trimmed and otherwise as typed. Its markup is not escaped in the text.
  help.faq()->setQuery(" <i>nope</i> ");
  EXPECT_EQ(help.noResultsText(), "No results for \"<i>nope</i>\"");
  EXPECT_EQ(help.stillStuckText(), "Still stuck? Use \"Send Feedback\" in the side menu.");
}

} // namespace
} // namespace orvel
