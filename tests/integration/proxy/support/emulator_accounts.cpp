/*
 * Talks to the Firebase Auth emulator named by FIREBASE_AUTH_EMULATOR_HOST, with each call opening
 * a fresh HTTP/1.1 connection, posting JSON and requiring a 200 reply holding an object. signUp
 * creates an anonymous user and returns its id and ID token, while lookup, disable and remove use
 * project-scoped admin endpoints with a bearer header.
 */
#include "emulator_accounts.h"

#include <cstdlib>
#include <stdexcept>

#include "net.h"

namespace orvel::proxy::test {

// Yields nothing when the variable is unset, empty or has no colon; the port is taken after the
// last colon, so "localhost:9099" gives port "9099", and the whole value is kept for the Host
// header.
std::optional<EmulatorAccounts> EmulatorAccounts::fromEnvironment() {
  const char *v = std::getenv("FIREBASE_AUTH_EMULATOR_HOST");
  if (!v || !*v) return std::nullopt;
  std::string hostPort(v);
  auto colon = hostPort.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  EmulatorAccounts a;
  a._host = hostPort;
  a._port = hostPort.substr(colon + 1);
  return a;
}

nlohmann::json EmulatorAccounts::post(const std::string &target, const nlohmann::json &body, bool admin) const {
  net::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  stream.connect(resolver.resolve(_host.substr(0, _host.rfind(':')), _port));
  http::request<http::string_body> req{http::verb::post, target, 11};
  req.set(http::field::host, _host);
  req.set(http::field::content_type, "application/json");
  if (admin) req.set(http::field::authorization, "Bearer owner");
  req.body() = body.dump();
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  // Parsing without exceptions turns a malformed body into a non-object, so it also reaches the
  // throw below.
  auto j = nlohmann::json::parse(res.body(), nullptr, false);
  if (res.result_int() != 200 || !j.is_object()) throw std::runtime_error("emulator answered " + res.body());
  return j;
}

EmulatorUser EmulatorAccounts::signUp() const {
  auto j = post("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=fake-api-key", {{"returnSecureToken", true}}, false);
  // at() throws if the emulator's answer lacks either field.
  return {j.at("localId").get<std::string>(), j.at("idToken").get<std::string>()};
}

std::optional<nlohmann::json> EmulatorAccounts::lookup(const std::string &uid) const {
  auto j = post(std::string("/identitytoolkit.googleapis.com/v1/projects/") + kEmulatorProject + "/accounts:lookup",
                {{"localId", nlohmann::json::array({uid})}}, true);
  // A missing or empty users array means no such account; only the first match is returned.
  if (!j.contains("users") || j["users"].empty()) return std::nullopt;
  return j["users"][0];
}

void EmulatorAccounts::disable(const std::string &uid) const {
  post(std::string("/identitytoolkit.googleapis.com/v1/projects/") + kEmulatorProject + "/accounts:update",
       {{"localId", uid}, {"disableUser", true}}, true);
}

void EmulatorAccounts::remove(const std::string &uid) const {
  post(std::string("/identitytoolkit.googleapis.com/v1/projects/") + kEmulatorProject + "/accounts:delete", {{"localId", uid}},
       true);
}

} // namespace orvel::proxy::test
