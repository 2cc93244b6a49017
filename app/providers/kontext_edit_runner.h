#pragma once
// Edits an earlier image by its address through the instruction-based edit
// model (one object per edit). Production binds the fal edit service; tests
// hand in scripted ones.
#include "models/ai_service.h"
#include "models/chat_message.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class KontextEditRunner {
public:
  virtual ~KontextEditRunner() = default;
  // One AI message per edited image.
  virtual QCoro::Task<QList<ChatMessage>> editImage(QString imageUrl, QString instruction, AIService service,
                                                    std::optional<double> guidanceScale, std::optional<int> numImages) = 0;
  virtual void cancelGeneration() = 0;
  virtual void dispose() = 0;
};

using KontextEditRunnerFactory = std::function<std::shared_ptr<KontextEditRunner>()>;

} // namespace orvel
