/*
 * Adapts a FLUX Kontext service to the KontextEditRunner interface. Edits are forwarded with their
 * optional guidance scale and image count unchanged, and cancel and dispose go straight to the
 * same service.
 */
#include "startup/kontext_edit_adapter.h"

#include "services/api/fal/fal_flux_kontext_service.h"

namespace orvel {

KontextEditAdapter::KontextEditAdapter(std::shared_ptr<FalFluxKontextService> service) : _service(std::move(service)) {}

QCoro::Task<QList<ChatMessage>> KontextEditAdapter::editImage(QString imageUrl, QString instruction, AIService service,
                                                              std::optional<double> guidanceScale, std::optional<int> numImages) {
  // Held for the whole edit, whatever the caller does with the adapter.
  const std::shared_ptr<FalFluxKontextService> edit = _service;
  QList<ChatMessage> result =
      co_await edit->editImage(std::move(imageUrl), std::move(instruction), std::move(service), guidanceScale, numImages);
  co_return result;
}

// Unlike editImage, this uses the member directly, so the adapter must hold a non-null service.
void KontextEditAdapter::cancelGeneration() { _service->cancelGeneration(); }

void KontextEditAdapter::dispose() { _service->dispose(); }

} // namespace orvel
