#include "terminal_code_mailer.h"

namespace orvel::proxy {

Task<bool> TerminalCodeMailer::deliver(std::string email, std::string code) {
  std::lock_guard lock(_mutex);
  // The address passed the same check as the app's, so it holds no line break.
  const int n = std::fprintf(_out, "\norvel-proxy (local): verification code for %s: %s\n\n", email.c_str(), code.c_str());
  std::fflush(_out);
  co_return n > 0;
}

} // namespace orvel::proxy
