#pragma once
// What the application state is built from. The composition root binds the
// production services; tests hand in fakes. Empty members mean "none".
#include "providers/image_edit_runner.h"
#include "providers/kontext_edit_runner.h"
#include "providers/media_record.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>

namespace orvel {

class AIService;
class ApiServiceBase;
class CrashReporter;
class MessageQueueHandler;
class Timers;

// Builds the AI service of one model record (with the shared catalogue and
// Claude model list already bound by whoever makes the factory).
using ServiceFactory = std::function<std::shared_ptr<ApiServiceBase>(std::shared_ptr<AIService>)>;

struct AppStateDependencies {
  std::shared_ptr<MessageQueueHandler> queue; // none: one of its own
  ServiceFactory createService;
  ImageEditRunnerFactory createImageEdit;
  KontextEditRunnerFactory createKontextEdit;
  // Refreshes the proxy token; true when one is available afterwards.
  // None: never signed in.
  std::function<QCoro::Task<bool>()> authenticate;
  // Folders whose files a media reply may show, and the check for media
  // addresses (no check: no address is taken).
  QStringList mediaFolders;
  MediaUrlCheck mediaUrlCheck;
  // Where failures and breadcrumbs go while reporting is enabled; none: nowhere.
  std::shared_ptr<CrashReporter> crashReporter;
  // What the save, retry and notify timers run on (outlives the state);
  // none: the installed timers.
  Timers *timers = nullptr;
};

} // namespace orvel
