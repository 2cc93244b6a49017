// Structured one-line JSON logs on standard output, the form container
// platforms collect. Callers pass only metadata: never a token, key, prompt
// or reply.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvel::proxy {

class Logger {
public:
  explicit Logger(std::FILE *out = stdout) : _out(out) {}

  void info(std::string_view message, const nlohmann::ordered_json &fields = {}) {
    write("INFO", message, fields);
  }
  void warning(std::string_view message, const nlohmann::ordered_json &fields = {}) {
    write("WARNING", message, fields);
  }
  void error(std::string_view message, const nlohmann::ordered_json &fields = {}) {
    write("ERROR", message, fields);
  }

  void write(std::string_view severity, std::string_view message,
             const nlohmann::ordered_json &fields);

private:
  std::FILE *_out;
  std::mutex _mutex;
};

}  // namespace orvel::proxy
