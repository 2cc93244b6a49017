#pragma once
// The picker's two time limits; tests shorten nothing, they run on virtual
// time, but a test of the cap may pick its own.
#include <chrono>

namespace orvel {

class Timers;

struct ModelPickerOptions {
  // How long the remembered open/closed flags may keep the picker hidden.
  std::chrono::milliseconds loadCap{5000};
  // The edit strength is stored this long after the slider's last release.
  std::chrono::milliseconds strengthSaveDelay{300};
  // What both limits run on (outlives the picker); none: the installed timers.
  Timers *timers = nullptr;
};

} // namespace orvel
