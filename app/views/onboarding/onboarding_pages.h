#pragma once
// The introduction pages of the first-run carousel, in the order shown.
#include <QList>
#include <QString>

namespace orvel {

struct OnboardingPage {
  QString title;
  QString description;
  QString emoji;
};

const QList<OnboardingPage> &onboardingPages();

} // namespace orvel
