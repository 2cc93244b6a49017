import QtQuick
import QtQuick.Controls
import QtTest
import Orvel

TestCase {
  id: testCase
  name: "OnboardingScreen"
  when: windowShown
  visible: true
  width: 800
  height: 600

  Component {
    id: fixture
    OnboardingScreen {
      width: 800
      height: 600
      property OnboardingPreview preview: OnboardingPreview {}
      model: preview.model
    }
  }

  function test_pagesThenConsentThenHomeOnce() {
    const screen = createTemporaryObject(fixture, testCase)
    waitForRendering(screen)
    const next = findChild(screen, "nextButton")
    compare(next.text, "Next")
    mouseClick(next)
    mouseClick(next)
    tryCompare(screen.carousel, "currentIndex", 2)
    compare(next.text, "Get Started")
    mouseClick(next)
    tryCompare(findChild(screen, "consentStep"), "visible", true)
    verify(!screen.carousel.visible)
    compare(screen.preview.completedCount, 0)

    mouseClick(findChild(screen, "declineButton"))
    tryCompare(screen.preview, "completedCount", 1)
    compare(screen.preview.storeCalls, ["consent false", "consentDialogShown", "onboardingComplete"])
  }
}
