#pragma once
// The base of every AI service: owns the HTTP client and the request
// identifier, builds the proxy headers, bounds every send by a time-out,
// reports to the crash client and lets a running request be cancelled.
//
// Services are owned by std::shared_ptr; operations that outlive the call
// keep the service alive through shared_from_this().
//
// Cancels reach the wire: every request a service makes takes a CancelToken
// (client()->send(request, token)). sendRequest gets the token of its send,
// which the send's time-out and cancelCurrentRequest cancel; a stream's work
// makes its own CancelSource from cancelToken() and cancels it when its
// listener leaves. A time-out inside a service bounds its task with
// withTimeout(task, limit, text, source), source being the one whose token
// the task's requests carry.
#include "core/cancel_token.h"
#include "core/stream.h"
#include "models/ai_service.h"
#include "models/chat_message.h"
#include "platform/http/http_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class ApiCrashReporting;
class ApiProxyConfig;
class ClaudeModelSelection;
class ProviderModelCatalogue;
class SecureHttpClient;
class Timers;

class ApiServiceBase : public std::enable_shared_from_this<ApiServiceBase> {
public:
  // The record is shared: the queue's fall-back and a provider's 404 change
  // the model record that the application state holds.
  // clients makes the HTTP clients (the shared one of the composition root);
  // none: a factory of its own with the same settings.
  explicit ApiServiceBase(std::shared_ptr<AIService> service, std::shared_ptr<SecureHttpClient> clients = nullptr);
  virtual ~ApiServiceBase();
  ApiServiceBase(const ApiServiceBase &) = delete;
  ApiServiceBase &operator=(const ApiServiceBase &) = delete;

  // The endpoint, named in error reports.
  virtual QString baseUrl() const = 0;
  // One complete request; its requests carry cancel, which the send's
  // time-out and cancelCurrentRequest cancel.
  virtual QCoro::Task<ChatMessage> sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) = 0;
  // The reply as text pieces; work starts on listen.
  virtual Stream<QString> streamRequest(QString message, QList<ChatMessage> history) = 0;

  virtual std::chrono::milliseconds requestTimeout() const { return std::chrono::seconds(30); }
  virtual QString effectiveModel() const;

  // The client for the next request; after a cancel, a fresh one.
  std::shared_ptr<HttpClient> client();
  // Content-Type, Authorization, X-Request-Id, X-Platform and, when known,
  // X-Firebase-AppCheck; a new map on each read.
  HttpHeaders proxyHeaders();

  // A new request identifier for the next send.
  virtual void refreshForNewSend();
  // The current request identifier (made on first use).
  QString requestId();

  // sendRequest bounded by requestTimeout as a whole.
  QCoro::Task<ChatMessage> sendMessage(QString message, QList<ChatMessage> history);
  // streamRequest bounded by requestTimeout between pieces; lazy. isRetry
  // keeps the request identifier of the attempt before.
  Stream<QString> streamResponse(QString message, QList<ChatMessage> history, bool isRetry);
  // Aborts what runs on the client and cancels cancelToken(); streams stop
  // at their next line.
  void cancelCurrentRequest();
  // The token of the operations running now; cancelCurrentRequest and
  // dispose cancel it, and later operations get a fresh one.
  CancelToken cancelToken() const { return _operations.token(); }
  virtual void dispose();

  // Media controls; chat services ignore them.
  virtual void cancelGeneration() {}
  virtual bool isGenerationCancelled() const { return false; }
  // True once the current send has handed a paid generation to its
  // provider: sending it again would pay for a second one, so the queue
  // never retries it.
  virtual bool paidRequestSent() const { return false; }

  AIService &service() { return *_service; }
  const AIService &service() const { return *_service; }
  const std::shared_ptr<AIService> &serviceRecord() const { return _service; }

  bool isCancelled() const { return _isCancelled; }
  bool isRecreatingClient() const { return _isRecreatingClient; }

  // Virtual so that a wrapper hands the sources on to the service it wraps.
  virtual void setClaudeModelService(std::shared_ptr<const ClaudeModelSelection> service) {
    _claudeModelService = std::move(service);
  }
  virtual void setRemoteModelConfigService(std::shared_ptr<const ProviderModelCatalogue> service) {
    _remoteModelConfigService = std::move(service);
  }
  // The tokens that proxyHeaders carry (the composition root's); none: a
  // configuration without a user, so no tokens (the default).
  virtual void setProxyConfig(std::shared_ptr<const ApiProxyConfig> proxy);
  // Never null.
  const std::shared_ptr<const ApiProxyConfig> &proxyConfig() const { return _proxy; }
  // Where requests and failures are reported; none: nothing is reported
  // (the default).
  virtual void setCrashReporting(std::shared_ptr<ApiCrashReporting> reporting);
  // Never null.
  const std::shared_ptr<ApiCrashReporting> &crashReporting() const { return _reporting; }
  // What the request limits and the services' own waits run on (the
  // composition root's; they outlive the service); none: the installed ones.
  virtual void setTimers(Timers &timers) { _timers = &timers; }
  Timers &timers() const;
  const std::shared_ptr<const ClaudeModelSelection> &claudeModelService() const { return _claudeModelService; }
  const std::shared_ptr<const ProviderModelCatalogue> &remoteModelConfigService() const { return _remoteModelConfigService; }

  // Media download progress (0..1); used by the fal wrapper.
  std::function<void(double)> onDownloadProgress;

protected:
  QString _refreshRequestId();
  // The factory of this service's HTTP clients, for services that keep
  // clients of their own beside the base one.
  const std::shared_ptr<SecureHttpClient> &clientFactory() const { return _clients; }

private:
  void _cancelOperations();
  void _startStream(const std::shared_ptr<StreamController<QString>> &out, const QString &message,
                    const QList<ChatMessage> &history, bool isRetry);

  std::shared_ptr<AIService> _service;
  std::shared_ptr<SecureHttpClient> _clients;
  std::shared_ptr<HttpClient> _client;
  std::optional<QString> _requestId;
  bool _isCancelled = false;
  bool _isRecreatingClient = false;
  CancelSource _operations;
  std::shared_ptr<const ClaudeModelSelection> _claudeModelService;
  std::shared_ptr<const ProviderModelCatalogue> _remoteModelConfigService;
  std::shared_ptr<ApiCrashReporting> _reporting;
  std::shared_ptr<const ApiProxyConfig> _proxy;
  Timers *_timers = nullptr;
};

} // namespace orvel
