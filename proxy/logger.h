// Structured one-line JSON logs on standard output, the form container
// platforms collect. Callers pass only metadata: never a token, key, prompt
// or reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvel::proxy {

class Logger {
public:
  using Duration = std::chrono::steady_clock::duration;

  explicit Logger(std::FILE *out = stdout) : _out(out) {}

  void info(std::string_view message, const nlohmann::ordered_json &fields = {}) { write("INFO", message, fields); }
  void warning(std::string_view message, const nlohmann::ordered_json &fields = {}) { write("WARNING", message, fields); }
  void error(std::string_view message, const nlohmann::ordered_json &fields = {}) { write("ERROR", message, fields); }

  void write(std::string_view severity, std::string_view message, const nlohmann::ordered_json &fields);

  // Refused requests and connections cost no more than `lines` lines per
  // interval, whatever their rate: the rest are counted by status and the
  // counts written in one line ("refused requests not logged") once the
  // interval is over.
  void limitRefusals(Duration interval, unsigned lines);
  void refused(unsigned status, std::string_view message, const nlohmann::ordered_json &fields);
  // Writes the counts of an interval that has ended; call it now and then
  // so that they come out when the refusals stop.
  void flushRefusals();

private:
  // Under _refusalMutex.
  void rollOver(std::chrono::steady_clock::time_point now);

  std::FILE *_out;
  std::mutex _mutex;

  std::mutex _refusalMutex;
  Duration _refusalInterval = std::chrono::seconds(10);
  unsigned _refusalLines = 10;
  std::chrono::steady_clock::time_point _windowStart{};
  unsigned _linesInWindow = 0;
  std::uint64_t _suppressed = 0;
  std::map<unsigned, std::uint64_t> _suppressedByStatus;
};

} // namespace orvel::proxy
