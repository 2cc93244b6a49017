#pragma once
// Edits an earlier generated GPT image (one object per edit). Production
// binds the GPT image service; tests hand in scripted ones.
#include "models/ai_service.h"
#include "models/chat_message.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace orvel {

class ImageEditRunner {
public:
  virtual ~ImageEditRunner() = default;
  // The edited image as one AI message holding its media record.
  virtual QCoro::Task<ChatMessage> editImage(QString imagePath, QString instruction, AIService service) = 0;
  virtual void cancelGeneration() = 0;
  virtual void dispose() = 0;
};

using ImageEditRunnerFactory = std::function<std::shared_ptr<ImageEditRunner>(const AIService &)>;

} // namespace orvel
