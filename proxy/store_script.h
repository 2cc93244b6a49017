// A Lua script the shared store runs as one atomic step, sent by its SHA-1
// (EVALSHA) once the server knows it.
#pragma once

#include <string>

namespace orvel::proxy {

class StoreScript {
public:
  explicit StoreScript(std::string source);
  const std::string &source() const { return _source; }
  const std::string &sha1() const { return _sha1; }

private:
  std::string _source;
  std::string _sha1; // lower-case hex
};

} // namespace orvel::proxy
