import QtQuick
import QtQuick.Controls.Material
import QtTest
import Orvel

TestCase {
  id: testCase
  name: "StartingPage"
  when: windowShown
  width: 640
  height: 480

  // The page before its model, so the page goes first when the fixture does.
  Component {
    id: fixtureComponent
    Item {
      property alias page: startingPage
      property alias model: pageModel
      width: 640
      height: 480

      StartingPage {
        id: startingPage
        anchors.fill: parent
        model: pageModel
      }
      StartingPageModel {
        id: pageModel
      }
    }
  }

  function makeFixture() {
    const fixture = createTemporaryObject(fixtureComponent, testCase)
    verify(fixture, "the page was created")
    return fixture
  }

  function cleanup() {
    Theme.darkMode = false
  }

  function test_showsTheModelsTexts() {
    const fixture = makeFixture()
    const page = fixture.page
    compare(findChild(page, "title").text, "Orvel AI")
    compare(findChild(page, "status").text, "Starting…")
    fixture.model.statusText = "Loading conversations"
    compare(findChild(page, "status").text, "Loading conversations")
  }

  // The background and the text follow Theme.darkMode through Material.theme,
  // which only happens when the Material style is in use.
  function test_followsTheThemesDarkMode() {
    const page = makeFixture().page
    const title = findChild(page, "title")
    compare(page.Material.theme, Material.Light)
    verify(page.background.color.hslLightness > 0.9, "light background " + page.background.color)
    verify(title.color.hslLightness < 0.3, "dark text " + title.color)

    Theme.darkMode = true
    compare(page.Material.theme, Material.Dark)
    verify(page.background.color.hslLightness < 0.2, "dark background " + page.background.color)
    verify(title.color.hslLightness > 0.8, "light text " + title.color)
  }
}
