// Delivers a verification code to an address.
#pragma once

#include <string>

#include "net.h"

namespace orvel::proxy {

class CodeMailer {
public:
  virtual ~CodeMailer() = default;
  // False when the code could not be handed on.
  virtual Task<bool> deliver(std::string email, std::string code) = 0;
};

} // namespace orvel::proxy
