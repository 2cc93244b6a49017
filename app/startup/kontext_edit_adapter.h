#pragma once
// The application state's instruction-based image edit, done by a FLUX
// Kontext service made for that one edit.
#include "providers/kontext_edit_runner.h"

#include <memory>

namespace orvel {

class FalFluxKontextService;

class KontextEditAdapter final : public KontextEditRunner {
public:
  explicit KontextEditAdapter(std::shared_ptr<FalFluxKontextService> service);

  QCoro::Task<QList<ChatMessage>> editImage(QString imageUrl, QString instruction, AIService service,
                                            std::optional<double> guidanceScale, std::optional<int> numImages) override;
  void cancelGeneration() override;
  void dispose() override;

  const std::shared_ptr<FalFluxKontextService> &service() const { return _service; }

private:
  std::shared_ptr<FalFluxKontextService> _service;
};

} // namespace orvel
