// The routes whose calls the operator pays for.
#pragma once

namespace orvel::proxy {

enum class PaidRoute { text, image, falSubmit };

inline const char *paidRouteName(PaidRoute route) {
  switch (route) {
  case PaidRoute::text: return "chat requests";
  case PaidRoute::image: return "image requests";
  case PaidRoute::falSubmit: return "generations";
  }
  return "requests";
}

} // namespace orvel::proxy
