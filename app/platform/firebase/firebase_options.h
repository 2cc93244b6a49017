#pragma once
// The app's Firebase options and the REST endpoints the Installations and
// Remote Config clients talk to. The build's values are the default; tests
// point the endpoints at loopback servers.
#include <QString>
#include <QUrl>

namespace orvel {

struct FirebaseOptions {
  QString apiKey;
  QString appId;
  QString projectId;
  QString projectNumber;
  QUrl installationsEndpoint;        // scheme and host, no path
  QUrl remoteConfigEndpoint;         // fetch
  QUrl remoteConfigRealtimeEndpoint; // live updates

  // From orvel_build_settings.h, with the production endpoints.
  static FirebaseOptions fromBuildSettings();
  // Every endpoint at one base (a test server).
  static FirebaseOptions forTesting(const QUrl &base);

  // {installations}/v1/projects/{projectId}/installations[/suffix]
  QUrl installationsUrl(const QString &suffix = QString()) const;
  // {remote config}/v1/projects/{projectNumber}/namespaces/firebase:fetch
  QUrl remoteConfigFetchUrl() const;
  // {realtime}/v1/projects/{projectNumber}/namespaces/firebase:streamFetchInvalidations
  QUrl remoteConfigRealtimeUrl() const;
};

} // namespace orvel
