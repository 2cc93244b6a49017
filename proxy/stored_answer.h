// An answer kept to be given again (a fal submission's, for its retries).
#pragma once

#include <string>

namespace orvel::proxy {

struct StoredAnswer {
  unsigned status = 200;
  std::string contentType;
  std::string body;
};

} // namespace orvel::proxy
