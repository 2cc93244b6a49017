/*
 * Sets Qt's update idle time to zero, unless the environment already sets it.
 */
#include "core/frame_start.h"

#include <QByteArray>
#include <QtGlobal>

namespace orvel {

void startFramesWithoutIdleWait() {
  constexpr char kIdleWait[] = "QT_QPA_UPDATE_IDLE_TIME";
  if (!qEnvironmentVariableIsSet(kIdleWait)) qputenv(kIdleWait, QByteArrayLiteral("0"));
}

} // namespace orvel
