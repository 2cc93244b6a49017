#pragma once
// The one function libApp.so exports for the host, which loads the library at
// run time and resolves it by name:
//
//   extern "C" int orvel_app_main(quint32 abiVersion, QQmlEngine *engine,
//                                 QQuickView *view, orvel::BinaryMessenger *messenger);
//
// The host passes kAppAbiVersion, its view's engine, the view and the App end
// of its messenger. All three stay owned by the host and outlive everything
// App makes; App sets the view's root and keeps the messenger for its
// channels. Returns 0 on success; non-zero makes the host exit. Bump
// kAppAbiVersion whenever this signature or BinaryMessenger changes.
#include <QtGlobal>

class QQmlEngine;
class QQuickView;

namespace orvel {

class BinaryMessenger;

inline constexpr quint32 kAppAbiVersion = 1;
inline constexpr char kAppEntrySymbol[] = "orvel_app_main";

// The entry refuses a host of another ABI version with this result.
inline constexpr int kAppAbiMismatch = 64;

using AppEntryFunction = int (*)(quint32 abiVersion, QQmlEngine *engine, QQuickView *view, BinaryMessenger *messenger);

} // namespace orvel
