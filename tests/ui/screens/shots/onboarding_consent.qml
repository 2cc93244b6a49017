// The onboarding screen's consent step.
import QtQuick
import Orvel

OnboardingScreen {
  property OnboardingPreview preview: OnboardingPreview {}
  model: preview.model
  Component.onCompleted: { model.next(); model.next(); model.next() }
}
