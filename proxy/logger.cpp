#include "logger.h"

#include <chrono>
#include <ctime>

namespace orvel::proxy {

namespace {
std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}
}  // namespace

void Logger::write(std::string_view severity, std::string_view message,
                   const nlohmann::ordered_json &fields) {
  nlohmann::ordered_json line;
  line["time"] = utcNow();
  line["severity"] = severity;
  line["message"] = message;
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  }
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');
  std::lock_guard lock(_mutex);
  std::fwrite(text.data(), 1, text.size(), _out);
  std::fflush(_out);
}

}  // namespace orvel::proxy
