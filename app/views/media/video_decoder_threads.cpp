#include "views/media/video_decoder_threads.h"

#include "views/views_log.h"

#include <QByteArray>
#include <QtGlobal>

#include <dlfcn.h>
#include <mutex>

// GLib's headers use "signals" as a field name, which Qt defines away.
#undef signals
#include <glib-object.h>

namespace orvel::VideoDecoderThreads {

namespace {

// Every bin tells its ancestors of each element added below it, before the
// element changes state: the decoder is bounded before it opens.
gboolean boundDecoder(GSignalInvocationHint *, guint count, const GValue *values, gpointer) {
  if (count < 3 || !G_VALUE_HOLDS_OBJECT(&values[2])) return TRUE;
  auto *element = static_cast<GObject *>(g_value_get_object(&values[2]));
  if (!element || !g_str_has_prefix(G_OBJECT_TYPE_NAME(element), "avdec_")) return TRUE;
  const auto *threads = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads");
  if (threads && threads->value_type == G_TYPE_INT) g_object_set(element, "max-threads", kThreads, nullptr);
  return TRUE; // stays installed
}

void install() {
  const QByteArray backend = qgetenv("QT_MEDIA_BACKEND");
  if (!backend.isEmpty() && backend != "gstreamer") return;
  // The backend loads GStreamer itself; it may not have yet, and the type
  // of a bin exists only once GStreamer is initialised (a second
  // initialisation does nothing).
  void *library = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (!library) return;
  using InitCheck = gboolean (*)(int *, char ***, GError **);
  auto initCheck = reinterpret_cast<InitCheck>(dlsym(library, "gst_init_check"));
  GError *error = nullptr;
  if (!initCheck || !initCheck(nullptr, nullptr, &error)) {
    qCWarning(lcViews).noquote() << "video decoders keep their default threads:"
                                 << (error ? QString::fromUtf8(error->message) : QStringLiteral("no GStreamer"));
    if (error) g_error_free(error);
    return;
  }
  const GType bin = g_type_from_name("GstBin");
  const guint signal = bin ? g_signal_lookup("deep-element-added", bin) : 0;
  if (!signal) return;
  g_signal_add_emission_hook(signal, 0, &boundDecoder, nullptr, nullptr);
}

} // namespace

void limit() {
  static std::once_flag once;
  std::call_once(once, install);
}

} // namespace orvel::VideoDecoderThreads
