import QtQuick
import QtQuick.Controls
import QtTest
import Orvel

TestCase {
  id: testCase
  name: "FaqScreen"
  when: windowShown
  visible: true
  width: 800
  height: 900

  Component {
    id: fixture
    FaqScreen {
      width: 800
      height: 900
      model: HelpScreenModel {}
    }
  }

  function type(text) {
    for (const c of text)
      keyClick(c)
  }

  function test_searchOpensMatchesAndClearingClosesThem() {
    const screen = createTemporaryObject(fixture, testCase)
    waitForRendering(screen)
    verify(findChild(screen, "stillStuck").visible)
    screen.searchField.forceActiveFocus()
    type("pdf")
    tryCompare(screen.faq, "count", 2)
    waitForRendering(screen)
    const answer = findChild(screen, "faqAnswer")
    verify(answer && answer.visible, "the match is open")

    // A tile the user closes stays closed while typing on.
    mouseClick(findChild(screen, "faqQuestion"))
    tryCompare(answer, "visible", false)
    keyClick(Qt.Key_S)
    compare(screen.faq.query, "pdfs")
    verify(!findChild(screen, "faqAnswer").visible)

    type("zz")
    tryCompare(findChild(screen, "noResults"), "visible", true)
    compare(findChild(screen, "noResultsText").text, "No results for \"pdfszz\"")

    mouseClick(findChild(screen, "clearButton"))
    tryCompare(screen.faq, "count", 16)
    compare(screen.searchField.text, "")
  }
}
