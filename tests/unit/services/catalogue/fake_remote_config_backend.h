#pragma once
// A loopback stand-in for the Installations and Remote Config backends, as
// an app SDK sees them: registration, token renewal, the template fetch and
// the live-update stream. The template and the answers are scripted.
#include "platform/firebase/firebase_options.h"
#include "support/fake_http_server.h"

#include <QMap>

#include <functional>
#include <optional>

namespace orvel::test {

class FakeRemoteConfigBackend {
public:
  FakeRemoteConfigBackend();

  FirebaseOptions options() const;
  FakeHttpServer &server() { return _server; }

  // The template served by the fetch endpoint; none: "NO_TEMPLATE".
  void setTemplate(std::optional<QMap<QString, QString>> entries, qint64 version = 1);
  // Answers every fetch with this status (0: the template again).
  void setFetchStatus(int status) { _fetchStatus = status; }
  // Fetches are answered with a head that never comes.
  void stallFetches(bool stall) { _stallFetches = stall; }
  // What the live-update endpoint answers (default: 404).
  void setRealtimeAnswer(std::function<FakeHttpResponse()> answer) { _realtime = std::move(answer); }
  // Called when a fetch arrives, before it is answered.
  void onFetch(std::function<void(const FakeHttpRequest &)> hook) { _onFetch = std::move(hook); }
  // Answers token renewals with this status (0: a new token).
  void setTokenStatus(int status) { _tokenStatus = status; }

  QList<FakeHttpRequest> requestsTo(const QByteArray &suffix) const;
  int fetchCount() const { return requestsTo(":fetch").size(); }
  int registrationCount() const { return requestsTo("/installations").size(); }
  int tokenCount() const { return requestsTo(":generate").size(); }
  int realtimeCount() const { return requestsTo(":streamFetchInvalidations").size(); }

private:
  FakeHttpResponse _answer(const FakeHttpRequest &request);

  FakeHttpServer _server;
  std::optional<QMap<QString, QString>> _entries;
  qint64 _version = 1;
  int _fetchStatus = 0;
  int _tokenStatus = 0;
  bool _stallFetches = false;
  int _tokens = 0;
  std::function<FakeHttpResponse()> _realtime;
  std::function<void(const FakeHttpRequest &)> _onFetch;
};

} // namespace orvel::test
