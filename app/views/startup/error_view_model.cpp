/*
 * Holds one flag; setReported emits changed only on a real change, which also refreshes detail.
 */
#include "views/startup/error_view_model.h"

namespace orvel {

ErrorViewModel::ErrorViewModel(QObject *parent) : QObject(parent) {}

void ErrorViewModel::setReported(bool reported) {
  if (_reported == reported) return;
  _reported = reported;
  emit changed();
}

} // namespace orvel
