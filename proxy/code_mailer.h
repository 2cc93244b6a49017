// Delivers a verification code to an address.
#pragma once

#include <string>

#include "net.h"

namespace orvel::proxy {

class CodeMailer {
public:
  virtual ~CodeMailer() = default;
  // False when the code could not be handed on.
  virtual Task<bool> deliver(const std::string &email, const std::string &code) = 0;
};

}  // namespace orvel::proxy
