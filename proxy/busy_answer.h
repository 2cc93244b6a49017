// The whole 503 "server_busy" answer to a connection past the connection
// limits, made once: it may be needed when no descriptor or memory is left
// for anything else.
#pragma once

#include <string>

namespace orvel::proxy {

const std::string &connectionBusyAnswer();

} // namespace orvel::proxy
