/*
 * Writes each log entry as one JSON line with time, severity and message first, under a mutex so
 * lines do not interleave. Refusal lines are limited per window: past the allowance they are only
 * counted by status, and rollOver writes those counts when a later call finds the window over.
 */
#include "logger.h"

#include <chrono>
#include <ctime>

namespace orvel::proxy {

namespace {
std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the second, for the .mmm part of the timestamp.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}
} // namespace

void Logger::write(std::string_view severity, std::string_view message, const nlohmann::ordered_json &fields) {
  nlohmann::ordered_json line;
  line["time"] = utcNow();
  line["severity"] = severity;
  line["message"] = message;
  if (fields.is_object()) {
    // Fields are copied after the first three keys, so a field with one of those names replaces
    // it.
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  }
  // The replace handler turns invalid UTF-8 into U+FFFD, so dump does not throw on it.
  std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');
  std::lock_guard lock(_mutex);
  std::fwrite(text.data(), 1, text.size(), _out);
  std::fflush(_out);
}

void Logger::limitRefusals(Duration interval, unsigned lines) {
  std::lock_guard lock(_refusalMutex);
  _refusalInterval = interval;
  _refusalLines = lines;
}

void Logger::rollOver(std::chrono::steady_clock::time_point now) {
  // _windowStart begins at the clock's epoch, so the first call always opens a new window.
  if (now - _windowStart < _refusalInterval) return;
  if (_suppressed > 0) {
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    for (const auto &[status, n] : _suppressedByStatus) counts[std::to_string(status)] = n;
    write("INFO", "refused requests not logged",
          {{"count", _suppressed},
           {"byStatus", counts},
           {"intervalSeconds", std::chrono::duration_cast<std::chrono::seconds>(_refusalInterval).count()}});
  }
  _windowStart = now;
  _linesInWindow = 0;
  _suppressed = 0;
  _suppressedByStatus.clear();
}

void Logger::refused(unsigned status, std::string_view message, const nlohmann::ordered_json &fields) {
  std::unique_lock lock(_refusalMutex);
  rollOver(std::chrono::steady_clock::now());
  if (_linesInWindow < _refusalLines) {
    ++_linesInWindow;
    // The refusal lock is dropped before writing; rollOver writes while holding it, which works
    // because write takes only _mutex.
    lock.unlock();
    write("INFO", message, fields);
    return;
  }
  ++_suppressed;
  ++_suppressedByStatus[status];
}

void Logger::flushRefusals() {
  std::lock_guard lock(_refusalMutex);
  rollOver(std::chrono::steady_clock::now());
}

} // namespace orvel::proxy
