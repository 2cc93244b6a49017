// Reads one request head into the parser, holding it to what RFC 9112 lets a
// server refuse instead of guess: empty lines before the request line are
// skipped (section 2.2), a folded field line is refused (section 5.2: folding
// read another way by anything in front would hide a field from it), and a
// target longer than the setting is told apart from a head too large.
#pragma once

#include <cstddef>

#include "net.h"
#include "request_handler.h"

namespace orvel::proxy {

enum class HeadRead {
  Complete,
  ClientGone,    // closed or reset before a whole head
  Malformed,     // 400
  Folded,        // 400
  TargetTooLong, // 414
  OtherVersion,  // 505: a well-formed version other than 1.0 and 1.1
  TooLarge,      // 431
};

// Reads until the head is parsed; the caller bounds the time (the reads
// end with operation_aborted, reported as ClientGone). Bytes after the head
// stay in `buffer`.
Task<HeadRead> readRequestHead(beast::tcp_stream &stream, beast::flat_buffer &buffer, ClientParser &parser, std::size_t headLimit,
                               std::size_t targetLimit);

} // namespace orvel::proxy
