/*
 * Tests PDF page rendering through FileTextExtractorService::renderPdfPages, and the rules of
 * PdfPageCollector. Documents come from makePdf with a black square at each page's top left.
 * render settles the task and flattens its result into one optional, and page decodes one page's
 * base64 JPEG. The tests cover the cap of ten pages, pixel sizes and the white background, falling
 * back from the path to the bytes, none when nothing opens, concurrent renders, and the per-page
 * and total byte limits.
 */
#include "attachment_files.h"
#include "services/attachments/file_text_extractor_service.h"
#include "services/attachments/pdf_page_collector.h"
#include "services/attachments/pdf_page_rasteriser.h"
#include "support/async_helpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace orvel {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The outer optional is empty when the task gave no value, so a failed task and a result of none
// both come back as nullopt.
std::optional<PdfPages> render(const QByteArray &bytes, const QString &path) {
  auto probe = test::settle(FileTextExtractorService::renderPdfPages(bytes, path), 60000);
  EXPECT_TRUE(probe->done);
  return probe->value ? *probe->value : std::nullopt;
}

QImage page(const PdfPages &pages, int index) {
  return QImage::fromData(QByteArray::fromBase64(pages.base64Pages.at(index).toLatin1()), "jpeg");
}

class PdfPagesTest : public ::testing::Test {
protected:
  QString write(const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(test::writeFile(path, bytes));
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(PdfPagesTest, AtMostTenPagesAreRenderedAndLongerDocumentsAreCapped) {
  struct Case {
    int pages;
    int kept;
    bool capped;
  };
  // totalPages always reports the whole document. Only the first ten pages are rendered, and
  // wasCapped is set only when pages were left out.
  for (const Case c : {Case{1, 1, false}, Case{3, 3, false}, Case{10, 10, false}, Case{11, 10, true}, Case{25, 10, true}}) {
    const QString path = write(QStringLiteral("doc%1.pdf").arg(c.pages), test::makePdf(c.pages, {200, 100}));
    const auto result = render(QByteArray(), path);
    ASSERT_TRUE(result) << c.pages;
    EXPECT_EQ(result->totalPages, c.pages);
    EXPECT_EQ(result->base64Pages.size(), c.kept) << c.pages;
    EXPECT_EQ(result->wasCapped, c.capped) << c.pages;
  }
}

TEST_F(PdfPagesTest, PagesRenderAtTwiceTheirSizeCappedAt2048OnWhite) {
  struct Case {
    QSizeF points;
    QSize pixels;
  };
  // Pages are rendered at twice their size in points, then cut so the longer side is at most 2048.
  // Example: 1500x1000 doubles to 3000x2000, and scaling by 2048/3000 gives 2048x1365. 300x200
  // becomes 600x400.
  for (const Case c : {Case{{1500, 1000}, {2048, 1365}}, Case{{1000, 1500}, {1365, 2048}}, Case{{300, 200}, {600, 400}},
                       Case{{1024, 1024}, {2048, 2048}}}) {
    EXPECT_EQ(PdfPageRasteriser::targetSize(c.points), c.pixels);
    const auto result = render(test::makePdf(1, c.points), QString());
    ASSERT_TRUE(result);
    const QImage image = page(*result, 0);
    EXPECT_EQ(image.size(), c.pixels) << c.points.width() << "x" << c.points.height();
    // The square painted at the top left, white where nothing was painted.
    EXPECT_LT(image.pixelColor(5, 5).lightness(), 20);
    EXPECT_GT(image.pixelColor(image.width() - 5, image.height() - 5).lightness(), 245);
  }
}

TEST_F(PdfPagesTest, OpensFromTheBytesWhenThePathFails) {
  const QByteArray pdf = test::makePdf(2, {200, 100});
  // The path does not exist, so the pages come from the bytes. Below, the path holds a file that
  // is not a PDF, and the bytes are used again.
  const auto fromBytes = render(pdf, dir.filePath("moved.pdf"));
  ASSERT_TRUE(fromBytes);
  EXPECT_EQ(fromBytes->base64Pages.size(), 2);
  const auto broken = render(pdf, write("broken.pdf", "not a pdf at all"));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->totalPages, 2);
}

TEST_F(PdfPagesTest, NothingThatOpensGivesNone) {
  // No bytes and no path, a missing file, a header with nothing valid after it, and random bytes
  // in both places all give none.
  EXPECT_FALSE(render(QByteArray(), QString()));
  EXPECT_FALSE(render(QByteArray(), dir.filePath("missing.pdf")));
  EXPECT_FALSE(render("%PDF-1.4 garbage", QString()));
  EXPECT_FALSE(render(test::randomBytes(4096), write("noise.pdf", test::randomBytes(4096))));
}

TEST_F(PdfPagesTest, DocumentsRenderInParallelWorkers) {
  const QByteArray pdf = test::makePdf(6, {300, 300});
  std::vector<std::shared_ptr<test::TaskProbe<std::optional<PdfPages>>>> probes;
  // All six renders of the same document are started before any is awaited. Each must give all six
  // pages, identical to the first render.
  for (int i = 0; i < 6; ++i) probes.push_back(test::probe(FileTextExtractorService::renderPdfPages(pdf, QString())));
  ASSERT_TRUE(
      test::waitUntil([&]() { return std::all_of(probes.begin(), probes.end(), [](const auto &p) { return p->done; }); }, 60000));
  for (const auto &p : probes) {
    ASSERT_TRUE(p->value && *p->value);
    EXPECT_EQ((*p->value)->base64Pages.size(), 6);
    EXPECT_EQ((*p->value)->base64Pages, (*probes[0]->value)->base64Pages);
  }
}

// Page images of a given size, to drive the size rules without rendering.
QByteArray jpegOf(qint64 size) { return QByteArray(size, 'j'); }

TEST(PdfPageCollectorTest, SizeRulesAndCapping) {
  struct Case {
    const char *what;
    int totalPages;
    std::vector<qint64> pages; // 0 = a page that rendered nothing
    int kept;
    bool capped;
  };
  // A single page may be up to 6 MiB; a larger one is skipped and sets wasCapped. The total may be
  // up to 20 MiB: in the fourth case 6+6+6 = 18 MiB fit, adding 3 MiB would reach 21 MiB, so
  // collecting stops with three pages kept. An empty page is dropped without capping. In the
  // 25-page case, one empty page of the ten rendered leaves 9, and the document is capped because
  // of its length.
  const Case cases[] = {
      {"page of exactly 6 MiB kept", 2, {6 * kMiB, 1000}, 2, false},
      {"page one byte over 6 MiB skipped", 3, {1000, 6 * kMiB + 1, 1000}, 2, true},
      {"total of exactly 20 MiB kept", 4, {5 * kMiB, 5 * kMiB, 5 * kMiB, 5 * kMiB}, 4, false},
      {"total over 20 MiB stops", 5, {6 * kMiB, 6 * kMiB, 6 * kMiB, 3 * kMiB, 1000}, 3, true},
      {"empty page of a short document", 3, {1000, 0, 1000}, 2, false},
      {"empty page among the first ten of 25", 25, {1, 1, 1, 0, 1, 1, 1, 1, 1, 1}, 9, true},
  };
  for (const auto &c : cases) {
    PdfPageCollector collector(c.totalPages);
    for (qint64 size : c.pages) {
      // Stops feeding once the collector has stopped asking, as a renderer would, so pages after
      // the stop are never added.
      if (!collector.wantsMore()) break;
      collector.add(size == 0 ? QByteArray() : jpegOf(size));
    }
    const auto result = collector.result();
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->base64Pages.size(), c.kept) << c.what;
    EXPECT_EQ(result->totalPages, c.totalPages) << c.what;
    EXPECT_EQ(result->wasCapped, c.capped) << c.what;
  }
  // No page is kept, one empty and one over the per-page limit, so the result is none.
  // pagesToRender is the page count, but never more than ten.
  PdfPageCollector nothing(2);
  EXPECT_EQ(nothing.pagesToRender(), 2);
  nothing.add(QByteArray());
  nothing.add(jpegOf(7 * kMiB));
  EXPECT_FALSE(nothing.result());
  EXPECT_EQ(PdfPageCollector(25).pagesToRender(), 10);
}

} // namespace
} // namespace orvel
