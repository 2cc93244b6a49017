#include "startup/gpt_image_edit_adapter.h"

#include "services/api/gpt_image_service.h"

namespace orvel {

GptImageEditAdapter::GptImageEditAdapter(std::shared_ptr<GptImageService> service) : _service(std::move(service)) {}

QCoro::Task<ChatMessage> GptImageEditAdapter::editImage(QString imagePath, QString instruction, AIService service) {
  // Held for the whole edit, whatever the caller does with the adapter.
  const std::shared_ptr<GptImageService> edit = _service;
  ChatMessage result = co_await edit->editImage(std::move(imagePath), std::move(instruction), std::move(service));
  co_return result;
}

void GptImageEditAdapter::cancelGeneration() { _service->cancelGeneration(); }

void GptImageEditAdapter::dispose() { _service->dispose(); }

} // namespace orvel
