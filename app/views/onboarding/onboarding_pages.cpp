/*
 * Holds the three introduction pages. They are built once, on the first call, as a function-local
 * static and returned by reference. So the model's page list and page count always see the same
 * list in the same order. Each page has a title, a description and an emoji.
 */
#include "views/onboarding/onboarding_pages.h"

namespace orvel {

const QList<OnboardingPage> &onboardingPages() {
  static const QList<OnboardingPage> pages{
      {QStringLiteral("All Your Favourite AI Models"),
       QStringLiteral("Chat with ChatGPT, Claude, Gemini, and more — no API keys or separate provider accounts "
                      "needed. Just open the app and go."),
       QStringLiteral("🚀")},
      {QStringLiteral("Images & Videos Too"),
       QStringLiteral("Generate stunning images and videos with top models like GPT Image 1, Veo 3, and Wan 2.6 — "
                      "all in one place."),
       QStringLiteral("💵")},
      {QStringLiteral("Secure & Private"),
       QStringLiteral("Your conversations stay on your device. Messages are routed through our secure cloud proxy "
                      "and are not stored as conversation history on our servers."),
       QStringLiteral("🏰")},
  };
  return pages;
}

} // namespace orvel
