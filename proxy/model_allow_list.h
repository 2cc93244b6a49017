// The provider and fal models this deployment pays for.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::proxy {

class ModelAllowList {
public:
  explicit ModelAllowList(const std::vector<std::string> &models) : _models(models.begin(), models.end()) {}

  bool allows(std::string_view model) const { return _models.find(model) != _models.end(); }
  // Throws ProxyError 403 "model not allowed" unless listed.
  void require(std::string_view model) const;

private:
  std::set<std::string, std::less<>> _models;
};

} // namespace orvel::proxy
