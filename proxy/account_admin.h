// The Auth admin API for one project: read, change and delete a user's
// account record (identitytoolkit v1 "accounts:lookup", "accounts:update",
// "accounts:delete").
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "admin_credentials.h"
#include "net.h"
#include "upstream_client.h"
#include "url.h"

namespace orvel::proxy {

class AccountAdmin {
public:
  AccountAdmin(Url baseUrl, std::string projectId, AdminCredentials &credentials, UpstreamClient &client)
      : _baseUrl(std::move(baseUrl)), _projectId(std::move(projectId)), _credentials(credentials), _client(client) {}

  // The record, or nullopt when there is no such user.
  Task<std::optional<nlohmann::json>> lookup(const std::string &uid);
  Task<void> setCustomAttributes(const std::string &uid, const std::string &attributes);
  // False when there was no such user.
  Task<bool> remove(const std::string &uid);

  // Failures throw ProxyError 502/503 "upstream_unavailable"; the message
  // names the operation, never the user's data.

private:
  Task<nlohmann::json> call(const char *operation, const nlohmann::json &body, bool *userNotFound);

  Url _baseUrl;
  std::string _projectId;
  AdminCredentials &_credentials;
  UpstreamClient &_client;
};

} // namespace orvel::proxy
