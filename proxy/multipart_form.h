// multipart/form-data: reading the client's upload and writing the one sent
// upstream, so that only the fields the proxy chose reach the provider.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::proxy {

struct FormPart {
  std::string name;
  std::string fileName;    // empty for a plain field
  std::string contentType; // empty when the part names none
  std::string data;
};

class MultipartForm {
public:
  // nullopt when the content type names no boundary, the body is not well
  // formed or it has more than `maxParts` parts.
  static std::optional<MultipartForm> parse(std::string_view contentType, std::string_view body,
                                            std::size_t maxParts = std::numeric_limits<std::size_t>::max());

  const FormPart *find(std::string_view name) const;
  void add(FormPart part) { _parts.push_back(std::move(part)); }

  // A fresh random boundary; returns the body and sets `contentType`.
  std::string serialize(std::string &contentType) const;

private:
  std::vector<FormPart> _parts;
};

} // namespace orvel::proxy
