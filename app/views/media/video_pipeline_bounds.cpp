#include "views/media/video_pipeline_bounds.h"

#include "views/views_log.h"

#include <QByteArray>
#include <QtGlobal>

#include <dlfcn.h>
#include <malloc.h>
#include <mutex>

// GLib's headers use "signals" as a field name, which Qt defines away.
#undef signals
#include <glib-object.h>

namespace orvel::VideoPipelineBounds {

namespace {

// GStreamer is opened at run time; these are the few calls the bounds make.
struct Gst {
  using GetStaticPad = gpointer (*)(gpointer element, const gchar *name);
  using ProbeCallback = int (*)(gpointer pad, gpointer info, gpointer data);
  using AddProbe = gulong (*)(gpointer pad, int mask, ProbeCallback callback, gpointer data, GDestroyNotify destroy);
  using ProbeEvent = gpointer (*)(gpointer info);
  using EventStructure = gconstpointer (*)(gpointer event);
  using ParseCaps = void (*)(gpointer event, gpointer *caps);
  using CapsStructure = gconstpointer (*)(gconstpointer caps, guint index);
  using HasName = gboolean (*)(gconstpointer structure, const gchar *name);
  using GetInt = gboolean (*)(gconstpointer structure, const gchar *field, gint *value);
  using Unref = void (*)(gpointer object);

  GetStaticPad getStaticPad = nullptr;
  AddProbe addProbe = nullptr;
  ProbeEvent probeEvent = nullptr;
  EventStructure eventStructure = nullptr;
  ParseCaps parseCaps = nullptr;
  CapsStructure capsStructure = nullptr;
  HasName hasName = nullptr;
  GetInt getInt = nullptr;
  Unref unref = nullptr;

  bool resolve(void *library) {
    const auto find = [library](auto &function, const char *name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      return function != nullptr;
    };
    return find(getStaticPad, "gst_element_get_static_pad") && find(addProbe, "gst_pad_add_probe") &&
           find(probeEvent, "gst_pad_probe_info_get_event") && find(eventStructure, "gst_event_get_structure") &&
           find(parseCaps, "gst_event_parse_caps") && find(capsStructure, "gst_caps_get_structure") &&
           find(hasName, "gst_structure_has_name") && find(getInt, "gst_structure_get_int") && find(unref, "gst_object_unref");
  }
};

Gst gst; // written once, before the hook is installed

constexpr int kProbeEventDownstream = 1 << 6; // GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
constexpr int kProbeOk = 1;                   // GST_PAD_PROBE_OK
constexpr const char *kBoundedKey = "orvel-bounded";

// The decoder opens its codec when the stream's format reaches its input;
// the picture size is known then, and the probe runs just before.
int sizeThreads(gpointer, gpointer info, gpointer decoder) {
  gpointer event = gst.probeEvent(info);
  const gconstpointer structure = event ? gst.eventStructure(event) : nullptr;
  if (!structure || !gst.hasName(structure, "GstEventCaps")) return kProbeOk;
  gpointer caps = nullptr;
  gst.parseCaps(event, &caps);
  const gconstpointer format = caps ? gst.capsStructure(caps, 0) : nullptr;
  gint width = 0, height = 0;
  if (format && gst.getInt(format, "width", &width) && gst.getInt(format, "height", &height) && width > 0 && height > 0) {
    const bool small = qint64(width) * height <= kSmallPixels;
    g_object_set(static_cast<GObject *>(decoder), "max-threads", small ? kSmallThreads : kThreads, nullptr);
  }
  return kProbeOk;
}

void boundDecoder(GObject *decoder) {
  const auto *threads = g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), "max-threads");
  if (!threads || threads->value_type != G_TYPE_INT) return;
  g_object_set(decoder, "max-threads", kThreads, nullptr);
  if (gpointer pad = gst.getStaticPad(decoder, "sink")) {
    gst.addProbe(pad, kProbeEventDownstream, &sizeThreads, decoder, nullptr);
    gst.unref(pad);
  }
}

// The backend's video output: its queues carry decoded frames.
bool isVideoOutputBin(GObject *bin) {
  gchar *name = nullptr;
  g_object_get(bin, "name", &name, nullptr);
  const bool video = g_strcmp0(name, "videoOutput") == 0 || g_strcmp0(name, "videoSinkBin") == 0;
  g_free(name);
  return video;
}

// Every bin tells its ancestors of each element added below it, before the
// element changes state: each element is bounded before it opens (once,
// though each ancestor reports it).
gboolean boundElement(GSignalInvocationHint *, guint count, const GValue *values, gpointer) {
  if (count < 3 || !G_VALUE_HOLDS_OBJECT(&values[1]) || !G_VALUE_HOLDS_OBJECT(&values[2])) return TRUE;
  auto *parent = static_cast<GObject *>(g_value_get_object(&values[1]));
  auto *element = static_cast<GObject *>(g_value_get_object(&values[2]));
  if (!parent || !element || g_object_get_data(element, kBoundedKey)) return TRUE;
  const char *type = G_OBJECT_TYPE_NAME(element);
  if (g_str_has_prefix(type, "avdec_")) {
    g_object_set_data(element, kBoundedKey, element);
    boundDecoder(element);
  } else if (g_strcmp0(type, "GstQueue") == 0 && isVideoOutputBin(parent)) {
    g_object_set_data(element, kBoundedKey, element);
    g_object_set(element, "max-size-buffers", kQueuedFrames, nullptr);
  }
  return TRUE; // stays installed
}

void installHook() {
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
    qCWarning(lcViews).noquote() << "video pipelines keep their default bounds:"
                                 << (error ? QString::fromUtf8(error->message) : QStringLiteral("no GStreamer"));
    if (error) g_error_free(error);
    return;
  }
  if (!gst.resolve(library)) {
    qCWarning(lcViews) << "video pipelines keep their default bounds: GStreamer lacks a call they need";
    return;
  }
  const GType bin = g_type_from_name("GstBin");
  const guint signal = bin ? g_signal_lookup("deep-element-added", bin) : 0;
  if (!signal) return;
  g_signal_add_emission_hook(signal, 0, &boundElement, nullptr, nullptr);
}

} // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A fixed threshold also stops the allocator from raising it each time
    // such a block is freed, which would send the next frames to the arenas.
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    installHook();
  });
}

} // namespace orvel::VideoPipelineBounds
