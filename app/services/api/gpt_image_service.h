#pragma once
// GPT Image 1 and GPT Image 1 Mini through the proxy's image endpoint: one
// 1024x1024 PNG per request, saved in the documents folder and returned as
// a message carrying its media record; edits upload an earlier image.
//
// Generation runs on its own client, replaced on every cancel, so a stop
// aborts the request at once; each edit gets a client of its own.
#include "models/media_folders.h"
#include "services/api/api_service_base.h"

#include <QString>

namespace orvel {

class GptImageService : public ApiServiceBase {
public:
  static constexpr const char *kImagesFolder = media_folders::kGptImages;
  static constexpr const char *kEditsFolder = media_folders::kGptImageEdits;

  // documentsDirectory: where the two image folders live; empty for the
  // app's data folder (media_folders::defaultRoot()).
  explicit GptImageService(std::shared_ptr<AIService> service, QString documentsDirectory = {},
                           std::shared_ptr<SecureHttpClient> clients = nullptr);

  QString baseUrl() const override;
  std::chrono::milliseconds requestTimeout() const override { return std::chrono::seconds(120); }
  // The proxy headers, then "X-Provider": "gptimage".
  HttpHeaders headers();

  // The model sent: the effective one when it is a GPT image model.
  QString gptImageModel() const;
  // "medium" for a mini model, else "high".
  QString quality() const;
  static QString buildEnhancedPrompt(const QString &prompt, const QList<ChatMessage> &history);

  QCoro::Task<ChatMessage> sendRequest(QString message, QList<ChatMessage> history, CancelToken cancel) override;
  // "Generating image with <name>...", then the media record. A listener
  // that leaves on the first piece starts no generation; one that leaves
  // later aborts it.
  Stream<QString> streamRequest(QString message, QList<ChatMessage> history) override;
  // Edits the PNG at imagePath as the prompt says; the reply names `service`.
  QCoro::Task<ChatMessage> editImage(QString imagePath, QString prompt, AIService service);

  void cancelGeneration() override;
  bool isGenerationCancelled() const override { return isCancelled(); }
  // True once this send's generation request went out.
  bool paidRequestSent() const override { return _paidRequestSent; }
  void dispose() override;

  const QString &documentsDirectory() const { return _documentsDirectory; }
  const std::shared_ptr<HttpClient> &generationClient() const { return _generationClient; }
  const std::shared_ptr<HttpClient> &editClient() const { return _editClient; }

private:
  QCoro::Task<void> _streamGeneration(std::shared_ptr<StreamController<QString>> out, QString message,
                                      QList<ChatMessage> history);
  // Closes the generation client (aborting what runs on it) and makes a new one.
  void _renewGenerationClient();
  void _endEdit(const std::shared_ptr<HttpClient> &edit);
  HttpHeaders _editHeaders(const QString &model, const QString &quality);

  QString _documentsDirectory;
  std::shared_ptr<HttpClient> _generationClient;
  std::shared_ptr<HttpClient> _editClient;
  bool _paidRequestSent = false;
};

} // namespace orvel
