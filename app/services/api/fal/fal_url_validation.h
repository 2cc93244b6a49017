#pragma once
// The guard in front of every media download: HTTPS only, and a host that
// is one of the media hosts or exactly one label in front of one. The list
// of hosts is a build setting; tests pass their own.
#include <QString>
#include <QStringList>

namespace orvel {

// The media hosts of this build (ORVEL_MEDIA_HOSTS).
QStringList falDefaultMediaHosts();

// Throws Exception "Security: URL must use HTTPS (got: <scheme>)" or
// "Security: URL from unexpected domain: <host>"; returns when acceptable.
void validateFalDownloadUrl(const QString &url, const QStringList &mediaHosts);

// A host equal to an entry, or one label ("a.b" is two) in front of one.
bool isAllowedFalHost(const QString &host, const QStringList &mediaHosts);

} // namespace orvel
