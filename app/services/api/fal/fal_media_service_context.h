#pragma once
// What every fal media service is handed by its owner (the composition root
// builds one and passes it to the factory): the transport, the clock, the
// process-wide download slots and where results are stored.
#include "core/timers.h"
#include "services/api/fal/fal_http_client.h"
#include "services/api/fal/fal_url_validation.h"
#include "services/api/fal/media_download_slots.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace orvel {

class SecureHttpClient;

struct FalMediaServiceContext {
  // Makes the transport of every submission, status poll, size probe and
  // download (each FalHttpClient and the download manager get this one).
  FalHttpClient::ClientFactory clientFactory;
  // Drives the polls' waits, the stream pacing and the time-outs; null for
  // the installed timers.
  Timers *timers = nullptr;
  // The process-wide limit on concurrent media downloads (one instance).
  std::shared_ptr<MediaDownloadSlots> downloadSlots;
  // Where new media go (empty: the app's data folder); each service keeps
  // its results in a folder of its own below it (models/media_folders.h).
  QString documentsDirectory;
  // The hosts a result may be downloaded from.
  QStringList mediaHosts = falDefaultMediaHosts();
  // The media service's web domain as messages show it.
  QString falDomain = QStringLiteral("fal.ai");
  // The base client of ApiServiceBase (never sent through); null for its own.
  std::shared_ptr<SecureHttpClient> clients;

  Timers &timersOrCurrent() const { return timersOr(timers); }
};

} // namespace orvel
