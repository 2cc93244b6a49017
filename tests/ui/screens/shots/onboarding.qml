// The onboarding screen on its first page (set "consent" to show the consent step).
import QtQuick
import Orvel

OnboardingScreen {
  id: screen
  property OnboardingPreview preview: OnboardingPreview {}
  property bool consent: false
  model: preview.model
  Component.onCompleted: if (consent) { model.next(); model.next(); model.next() }
}
