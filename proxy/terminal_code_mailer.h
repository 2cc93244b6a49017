// The local backend's mail: the code is written to the terminal (standard
// error, never the JSON log on standard output), as the Auth emulator shows
// its own sign-in links. Used only while the Auth emulator is configured.
#pragma once

#include <cstdio>
#include <mutex>

#include "code_mailer.h"

namespace orvel::proxy {

class TerminalCodeMailer final : public CodeMailer {
public:
  explicit TerminalCodeMailer(std::FILE *out = stderr) : _out(out) {}
  Task<bool> deliver(std::string email, std::string code) override;

private:
  std::FILE *_out;
  std::mutex _mutex;
};

} // namespace orvel::proxy
