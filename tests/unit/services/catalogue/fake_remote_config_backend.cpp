/*
 * Implements the scripted backend. Every request the loopback server receives goes to _answer,
 * which picks the reply by the percent-decoded path suffix. Registration echoes the fid from the
 * request body. Registration and renewal draw numbered tokens from one counter. The fetch serves
 * the template, NO_TEMPLATE, a scripted error status or a stall. The live-update endpoint uses its
 * scripted answer when one is set, and every other path gets a 404.
 */
#include "fake_remote_config_backend.h"

#include "core/json.h"

namespace orvel::test {

FakeRemoteConfigBackend::FakeRemoteConfigBackend() {
  // The handler captures this. The server is a member, so it cannot outlive the backend.
  _server.setHandler([this](const FakeHttpRequest &request) { return _answer(request); });
}

// Options point the client at the loopback server's URL.
FirebaseOptions FakeRemoteConfigBackend::options() const { return FirebaseOptions::forTesting(_server.url(QString())); }

void FakeRemoteConfigBackend::setTemplate(std::optional<QMap<QString, QString>> entries, qint64 version) {
  _entries = std::move(entries);
  _version = version;
}

// Matching on the decoded path lets ":fetch" find "firebase:fetch" even when the colon was
// percent-encoded.
QList<FakeHttpRequest> FakeRemoteConfigBackend::requestsTo(const QByteArray &suffix) const {
  QList<FakeHttpRequest> found;
  for (const FakeHttpRequest &r : _server.requests())
    if (QByteArray::fromPercentEncoding(r.path).endsWith(suffix)) found << r;
  return found;
}

FakeHttpResponse FakeRemoteConfigBackend::_answer(const FakeHttpRequest &request) {
  const QByteArray path = QByteArray::fromPercentEncoding(request.path);
  const auto body = parseJsonObject(std::string_view(request.body.constData(), size_t(request.body.size())));
  if (path.endsWith("/installations")) {
    Json answer = Json::object();
    // A missing or unparsable body gives an empty fid rather than an error.
    const std::string fid = body ? body->value("fid", std::string()) : std::string();
    answer["name"] = "projects/orvel-test/installations/" + fid;
    answer["fid"] = fid;
    answer["refreshToken"] = "refresh-" + fid;
    // Registration and renewal share the counter, so the first token is token-1 and the first
    // renewal token-2. 604800 s is seven days.
    answer["authToken"] = Json::object({{"token", "token-" + std::to_string(++_tokens)}, {"expiresIn", "604800s"}});
    return FakeHttpResponse::json(QByteArray::fromStdString(toJsonText(answer)));
  }
  if (path.endsWith("/authTokens:generate")) {
    // An error status leaves the counter unchanged.
    if (_tokenStatus)
      return FakeHttpResponse::json(R"({"error":{"code":404,"message":"gone","status":"NOT_FOUND"}})", _tokenStatus);
    Json answer = Json::object({{"token", "token-" + std::to_string(++_tokens)}, {"expiresIn", "604800s"}});
    return FakeHttpResponse::json(QByteArray::fromStdString(toJsonText(answer)));
  }
  if (path.endsWith("/namespaces/firebase:fetch")) {
    // The hook runs before the stall and status checks, so it sees every fetch.
    if (_onFetch) _onFetch(request);
    if (_stallFetches) return FakeHttpResponse::silent();
    if (_fetchStatus) return FakeHttpResponse::json(R"({"error":{"code":500}})", _fetchStatus);
    Json answer = Json::object();
    if (!_entries) {
      answer["state"] = "NO_TEMPLATE";
    } else {
      Json entries = Json::object();
      for (auto it = _entries->constBegin(); it != _entries->constEnd(); ++it)
        entries[it.key().toStdString()] = it.value().toStdString();
      answer["entries"] = std::move(entries);
      answer["state"] = "UPDATE";
      // The version is sent as a string.
      answer["templateVersion"] = std::to_string(_version);
    }
    return FakeHttpResponse::json(QByteArray::fromStdString(toJsonText(answer)));
  }
  // Without a scripted answer, this falls through to the 404.
  if (path.endsWith(":streamFetchInvalidations") && _realtime) return _realtime();
  return FakeHttpResponse::json(R"({"error":{"code":404}})", 404);
}

} // namespace orvel::test
