#pragma once
// The application state's image edit, done by a GPT image service made for
// that one edit.
#include "providers/image_edit_runner.h"

#include <memory>

namespace orvel {

class GptImageService;

class GptImageEditAdapter final : public ImageEditRunner {
public:
  explicit GptImageEditAdapter(std::shared_ptr<GptImageService> service);

  QCoro::Task<ChatMessage> editImage(QString imagePath, QString instruction, AIService service) override;
  void cancelGeneration() override;
  void dispose() override;

  const std::shared_ptr<GptImageService> &service() const { return _service; }

private:
  std::shared_ptr<GptImageService> _service;
};

} // namespace orvel
