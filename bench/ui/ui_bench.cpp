// The home screen under load, in a real window (run it on a display; under
// Xvfb: xvfb-run -a -s "-screen 0 1920x1200x24" <build>/bench/ui/ui_bench).
// Each case runs in a process of its own, so memory figures do not mix:
//   stream   a reply streaming to 36 KB of Markdown with code blocks: time
//            per update (model, then until the frame that shows it is on
//            screen), by size of the reply
//   long     opening a conversation of 5,000 messages (first frame), then
//            scrolling through it (frame times)
//   long-reference  a plain list in the same window, scrolled the same way:
//            what drawing costs on this machine and how often it stalls
//            by itself
//   drawer   the drawer with 1,000 conversations: time per search keystroke
//   media    a conversation with 50 generated images and 10 videos against
//            the same conversation without media: first frame and memory,
//            then memory after scrolling through it (players left behind
//            must go)
// With no argument every case runs, one after the other. For looking into
// the media case: UI_BENCH_IMAGES_ONLY=1 makes every reply an image,
// UI_BENCH_VIDEO_EVERY=n every n-th reply a video (default 6), and
// UI_BENCH_LIST_OBJECTS=1 lists the objects the open conversation made,
// UI_BENCH_SHOT=file.png saves what the window shows once it has settled
// (the long case: once opened; the media case: UI_BENCH_SHOT_AFTER_MS
// later), UI_BENCH_DARK=1 draws the dark theme,
// UI_BENCH_NO_REUSE=1 turns the transcript's reuse of bubbles off,
// UI_BENCH_STEPS=n scrolls the long case n steps instead of 4,000, and
// UI_BENCH_SCROLLED_SHOT=file.png saves what it shows at the end of the scroll.
#include "bench_home_state.h"
#include "core/frame_start.h"
#include "core/timers.h"
#include "models/media_result_record.h"
#include "views/media/media_access.h"
#include "views/qml_module.h"
#include "views/theme.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMap>
#include <QSet>
#include <QPainter>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace orvel;

namespace {

QElapsedTimer &benchClock() {
  static QElapsedTimer timer;
  return timer;
}
double nowMs() { return benchClock().nsecsElapsed() / 1e6; }
// CPU time of this thread: far below the wall time of a step means the
// step waited for a core (the machine is shared), not that it worked.
double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double rssMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

// Of the resident memory, what is the process's own (heap, stacks,
// buffers), what is mapped from files (libraries loaded on the way) and
// what is shared with the display.
QString rssParts() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  QStringList parts;
  for (const QByteArray &line : status.readAll().split('\n')) {
    for (const auto &[key, name] :
         {std::pair{"RssAnon:", "anonymous"}, std::pair{"RssFile:", "files"}, std::pair{"RssShmem:", "shared"}})
      if (line.startsWith(key))
        parts << QStringLiteral("%1 %2 MB")
                     .arg(QLatin1String(name))
                     .arg(line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble() / 1024.0, 0, 'f', 1);
  }
  return parts.join(QStringLiteral(", "));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}
double median(const std::vector<double> &v) { return percentile(v, 0.5); }
double maxOf(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
// The indices of v, its largest value's first.
std::vector<size_t> largestFirst(const std::vector<double> &v) {
  std::vector<size_t> order(v.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] > v[b]; });
  return order;
}

// The phases of one frame, in ms on the bench's clock.
struct Frame {
  double start = 0, syncStart = 0, syncEnd = 0, renderStart = 0, renderEnd = 0, swapped = 0;
  // From the window's update request (the frame's start) to the sync: the
  // items' polish (layout).
  double polish() const { return syncStart - start; }
  double sync() const { return syncEnd - syncStart; }
  double render() const { return renderEnd - renderStart; }
  // After the scene graph's renderer has issued its commands: the GL driver
  // drawing them (on this machine's software rasteriser) and the swap.
  double swap() const { return swapped - renderEnd; }
};

// One turn of the event loop. The bench drives the window from main(),
// outside any running loop, where Qt never carries out the deleteLater()
// calls made at that level (items a list or repeater lets go); an
// application's loop does that after every event, so this does too.
// Without it every scrolled-out bubble stays alive and the script engine's
// collections grow with the scroll.
void pumpEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Notes when a frame starts: the basic render loop renders a window on its
// update request.
struct FrameStartFilter : QObject {
  double *start;
  explicit FrameStartFilter(double *s) : start(s) {}
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::UpdateRequest) *start = nowMs();
    return false;
  }
};

// The home screen in a window, with the phases of every frame. The basic
// render loop runs them one after the other on this thread, so each frame's
// costs are its own and never a wait for another frame in flight.
struct Screen {
  RealTimers timers;
  BenchHomeState state{timers};
  QQuickView view;
  std::vector<Frame> frameLog;
  Frame current;
  int frames = 0;
  double lastFrame = 0;
  QTemporaryDir documents;
  FrameStartFilter startFilter{&current.start};

  Screen() {
    view.installEventFilter(&startFilter);
    registerQmlModule(*view.engine());
    MediaAccess::of(*view.engine())->setGuard(MediaAccessGuard(documents.path(), {}));
    const auto direct = Qt::DirectConnection;
    QObject::connect(
        &view, &QQuickWindow::beforeSynchronizing, &view, [this] { current.syncStart = nowMs(); }, direct);
    QObject::connect(
        &view, &QQuickWindow::afterSynchronizing, &view, [this] { current.syncEnd = nowMs(); }, direct);
    QObject::connect(
        &view, &QQuickWindow::beforeRendering, &view, [this] { current.renderStart = nowMs(); }, direct);
    QObject::connect(
        &view, &QQuickWindow::afterRendering, &view, [this] { current.renderEnd = nowMs(); }, direct);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &view,
        [this] {
          current.swapped = lastFrame = nowMs();
          frameLog.push_back(current);
          ++frames;
        },
        direct);
  }

  bool show() {
    const QString failure =
        setRootPage(view, QStringLiteral("home/HomeScreen.qml"), {{QStringLiteral("model"), QVariant::fromValue(state.model())}});
    if (!failure.isEmpty()) {
      std::fprintf(stderr, "ui_bench: %s\n", qPrintable(failure));
      return false;
    }
    if (qEnvironmentVariableIsSet("UI_BENCH_DARK"))
      if (Theme *theme = Theme::of(*view.engine())) theme->setDarkMode(true);
    return showRoot();
  }
  // A plain Qt Quick document in the same window, for a reference.
  bool showDocument(const QByteArray &qml) {
    QQmlComponent component(view.engine());
    component.setData(qml, QUrl(QStringLiteral("qrc:/bench/Reference.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root) {
      std::fprintf(stderr, "ui_bench: %s\n", qPrintable(component.errorString()));
      return false;
    }
    view.setContent(component.url(), &component, root);
    return showRoot();
  }
  bool showRoot() {
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1200, 800);
    view.show();
    waitFrame();
    settle(500);
    return true;
  }

  QObject *root() const { return view.rootObject(); }
  QQuickItem *item(const char *alias) const { return qobject_cast<QQuickItem *>(root()->property(alias).value<QObject *>()); }

  // Runs the loop until the frame after `before` is on screen; its time in ms.
  double waitFrame(int before = -1, int timeoutMs = 10000) {
    if (before < 0) before = frames;
    const double deadline = nowMs() + timeoutMs;
    while (frames <= before && nowMs() < deadline) pumpEvents();
    return lastFrame;
  }
  // The first frame after `before`.
  const Frame &frameAfter(int before) const { return frameLog.at(std::min<size_t>(before, frameLog.size() - 1)); }
  void settle(int ms) {
    const double until = nowMs() + ms;
    while (nowMs() < until) pumpEvents();
  }
};

ChatMessage message(MessageType type, QString content, qint64 atMs) {
  ChatMessage m;
  m.type = type;
  m.content = std::move(content);
  m.timestamp = DateTime::fromMillisSinceEpoch(atMs);
  return m;
}

qint64 baseMs() { return DateTime::now().millisecondsSinceEpoch() - 100LL * 24 * 3600 * 1000; }

QString codeLines(int n, int seed) {
  QString code;
  for (int i = 0; i < n; ++i)
    code += QStringLiteral("    auto value%1 = table.lookup(\"key_%2\").value_or(%3); // step %1\n")
                .arg(i)
                .arg(seed)
                .arg(i * seed % 97);
  return code;
}

// Markdown of about `bytes` characters: headings, prose with inline styles,
// lists, quotes and fenced code, as long replies have.
QString longReply(int bytes) {
  QString text;
  for (int s = 1; text.size() < bytes; ++s) {
    text += QStringLiteral("## Step %1: configure the parser\n\n").arg(s);
    text +=
        QStringLiteral("The **parser** reads `config.toml` and hands each table to the [loader](https://example.invalid/loader). "
                       "Keep the *defaults* small: every key you add is one more thing to document, test and migrate "
                       "when the format changes. Section %1 builds on the previous one.\n\n")
            .arg(s);
    text += QStringLiteral("- first, check the input\n- then, normalise the paths\n- finally, report what changed\n\n");
    text += QStringLiteral("```cpp\nint step%1(Table &table) {\n").arg(s) + codeLines(10, s) +
            QStringLiteral("    return 0;\n}\n```\n\n");
    text +=
        QStringLiteral("> The loader is re-entrant, so step %1 may run while step %2 is still writing.\n\n").arg(s).arg(s - 1);
  }
  return text.left(bytes);
}

// A transcript message of the long conversation: questions, and answers of
// one to a few paragraphs, every fifth with code.
ChatMessage transcriptMessage(int i, qint64 atMs) {
  if (i % 2 == 0)
    return message(MessageType::user, QStringLiteral("Question %1: how do I keep the cache warm after a restart?").arg(i), atMs);
  QString text =
      QStringLiteral("Answer %1. Load the **hot keys** first, then the rest in the background; `warmUp()` does both. ").arg(i);
  for (int p = 0; p < i % 3; ++p)
    text += QStringLiteral(
        "\n\nA second thought: measure *before* you tune, and keep the numbers next to the code that they describe.");
  if (i % 5 == 1)
    text += QStringLiteral("\n\n```python\n") + codeLines(4 + i % 7, i) + QStringLiteral("```\n\nThat is all it takes.");
  return message(MessageType::ai, text, atMs);
}

// Stores `measured` beside a small conversation, opens the small one and
// shows the home screen: the case opens `measured` itself, from there.
bool showBesideSmallConversation(Screen &screen, const Conversation &measured) {
  const qint64 t0 = measured.createdAt().millisecondsSinceEpoch();
  const QList<ChatMessage> small = {message(MessageType::user, QStringLiteral("Hello"), t0)};
  screen.state.setConversations(
      {measured, Conversation(QStringLiteral("c-small"), QStringLiteral("Small"), AIServiceType::claude,
                              DateTime::fromMillisSinceEpoch(t0), DateTime::fromMillisSinceEpoch(t0), small, false)});
  screen.state.open(QStringLiteral("c-small"));
  return screen.show();
}

void printRow(const char *label, const std::vector<double> &v) {
  std::printf("  %-28s median %6.2f ms  p95 %6.2f ms  max %6.2f ms  (n=%zu)\n", label, median(v), percentile(v, 0.95), maxOf(v),
              v.size());
}

int streamCase() {
  Screen screen;
  const qint64 t0 = baseMs();
  QList<ChatMessage> messages;
  for (int i = 0; i < 6; ++i) messages.append(transcriptMessage(i, t0 + i * 1000));
  messages.append(message(MessageType::user, QStringLiteral("Walk me through configuring the parser, with code."), t0 + 7000));
  messages.append(message(MessageType::ai, QString(), t0 + 8000));
  screen.state.setConversations(
      {Conversation(QStringLiteral("c-stream"), QStringLiteral("Streaming"), AIServiceType::claude,
                    DateTime::fromMillisSinceEpoch(t0), DateTime::fromMillisSinceEpoch(t0 + 8000), messages, false)});
  screen.state.open(QStringLiteral("c-stream"));
  if (!screen.show()) return 1;
  screen.state.setLoading(true);
  screen.settle(100);

  const QString reply = longReply(36 * 1024);
  const int chunk = 120;
  const std::vector<int> marks = {2, 4, 9, 18, 27, 36};
  std::printf("stream: a reply growing by %d characters per update to %lld KB (updates %d ms apart, the model's own pace)\n",
              chunk, static_cast<long long>(reply.size() / 1024),
              static_cast<int>(MessageListModel::kStreamInterval.count()) + 1);
  struct Sample {
    int size;
    double model, layout, sync, render, swap;
    double work() const { return model + layout + sync + render; }
    double shown() const { return work() + swap; }
  };
  std::vector<Sample> samples;
  double last = nowMs();
  for (int size = chunk; size <= reply.size() + chunk - 1; size += chunk) {
    const int n = std::min<int>(size, reply.size());
    // The model applies at most one update per 16 ms; wait it out so each
    // update here is applied at once and timed alone.
    while (nowMs() - last < MessageListModel::kStreamInterval.count() + 1) pumpEvents();
    const int before = screen.frames;
    const double start = nowMs();
    screen.state.setStreamed(reply.left(n));
    const double modelDone = nowMs();
    screen.waitFrame(before);
    const Frame &f = screen.frameAfter(before);
    samples.push_back({n, modelDone - start, f.polish(), f.sync(), f.render(), f.swap()});
    last = start;
  }
  std::printf("  %-9s %s\n", "size",
              "median / max, ms: model | layout (polish) | sync | render | = work | + driver & swap = on screen");
  auto column = [](const std::vector<Sample> &in, double (*get)(const Sample &)) {
    std::vector<double> v;
    for (const Sample &s : in) v.push_back(get(s));
    return std::make_pair(median(v), maxOf(v));
  };
  auto row = [&](const char *label, const std::vector<Sample> &in) {
    const auto m = column(in, [](const Sample &s) { return s.model; });
    const auto l = column(in, [](const Sample &s) { return s.layout; });
    const auto y = column(in, [](const Sample &s) { return s.sync; });
    const auto r = column(in, [](const Sample &s) { return s.render; });
    const auto w = column(in, [](const Sample &s) { return s.work(); });
    const auto o = column(in, [](const Sample &s) { return s.shown(); });
    std::printf("  %-9s %5.2f/%5.2f | %5.2f/%5.2f | %5.2f/%5.2f | %5.2f/%5.2f | = %5.2f/%5.2f | %6.2f/%6.2f\n", label, m.first,
                m.second, l.first, l.second, y.first, y.second, r.first, r.second, w.first, w.second, o.first, o.second);
    return w;
  };
  int from = 0;
  std::pair<double, double> lastWork;
  for (int mark : marks) {
    std::vector<Sample> in;
    for (const Sample &s : samples)
      if (s.size > from * 1024 && s.size <= mark * 1024) in.push_back(s);
    const QByteArray label = QStringLiteral("%1-%2 KB").arg(from).arg(mark).toLatin1();
    row(label.constData(), in);
    from = mark;
  }
  std::vector<Sample> tail;
  for (const Sample &s : samples)
    if (s.size > 34 * 1024) tail.push_back(s);
  lastWork = row("34-36 KB", tail);
  std::printf("  at 36 KB: %.2f ms per update (median; max %.2f)  [goal <= 10 ms]\n", lastWork.first, lastWork.second);
  return 0;
}

// The frame-to-frame figures of one scroll.
struct ScrollFigures {
  double median = 0, worst = 0;
  long over = 0; // intervals over 16 ms
  size_t frames = 0;
};

// Scrolls `transcript` toward its oldest row at a steady 100 px per frame
// and tells where the time of each frame went: with `detail` the slowest
// steps, the engine's collection and the idle check too.
ScrollFigures scrollThrough(Screen &screen, QQuickItem *transcript, bool detail) {
  std::vector<double> intervals, work, swaps;
  struct Phases {
    double move, polish, sync, render;
    int delegates, index;
    double cpu;
    double gap, swap, interval;
  };
  auto *contentItem = qobject_cast<QQuickItem *>(transcript->property("contentItem").value<QObject *>());
  std::vector<Phases> phases;
  int noFrame = 0;
  double prev = nowMs();
  int steps = 0;
  const double scrollStart = nowMs();
  const int maxSteps = qEnvironmentVariableIsSet("UI_BENCH_STEPS") ? qEnvironmentVariableIntValue("UI_BENCH_STEPS") : 4000;
  while (steps < maxSteps && !transcript->property("atYBeginning").toBool()) {
    const int before = screen.frames;
    const double start = nowMs();
    const double cpuStart = cpuMs();
    transcript->setProperty("contentY", transcript->property("contentY").toDouble() - 100);
    const double moved = nowMs();
    const double at = screen.waitFrame(before, 1000);
    if (screen.frames == before) { // nothing to draw at this position
      ++noFrame;
      ++steps;
      prev = nowMs();
      continue;
    }
    const Frame &f = screen.frameAfter(before);
    intervals.push_back(at - prev);
    work.push_back(moved - start + f.renderEnd - f.start);
    int index = -1;
    QMetaObject::invokeMethod(transcript, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, 20.0),
                              Q_ARG(qreal, transcript->property("contentY").toDouble() + 20));
    phases.push_back({moved - start, f.polish(), f.sync(), f.render(), static_cast<int>(contentItem->childItems().size()), index,
                      cpuMs() - cpuStart, start - prev, f.swap(), at - prev});
    swaps.push_back(f.swap());
    prev = at;
    ++steps;
  }
  auto over = [](const std::vector<double> &v) { return std::count_if(v.begin(), v.end(), [](double x) { return x > 16.0; }); };
  const ScrollFigures figures{median(intervals), maxOf(intervals), static_cast<long>(over(intervals)), intervals.size()};
  screen.settle(500);
  // What the reused bubbles show at the end of the scroll.
  if (qEnvironmentVariableIsSet("UI_BENCH_SCROLLED_SHOT"))
    screen.view.grabWindow().save(qEnvironmentVariable("UI_BENCH_SCROLLED_SHOT"));
  if (!detail) {
    printRow("driver & swap", swaps);
    printRow("frame to frame", intervals);
    std::printf("  frames over 16 ms: %ld of %zu\n", figures.over, figures.frames);
    return figures;
  }
  // Settled, the window must draw nothing: a frame now would be one of a
  // loop that renders without being asked.
  const int idleBefore = screen.frames;
  screen.settle(2000);
  const int idleFrames = screen.frames - idleBefore;
  const double gcStart = nowMs();
  const double gcCpu = cpuMs();
  screen.view.engine()->collectGarbage();
  std::printf("  one full garbage collection of the engine now: %.1f ms (CPU %.1f ms)\n", nowMs() - gcStart, cpuMs() - gcCpu);
  const int count = transcript->property("count").toInt();
  std::printf("  scrolled %d steps (%.0f px, %s; %d steps drew nothing) in %.1f s; %d rows\n", steps, steps * 100.0,
              transcript->property("atYBeginning").toBool() ? "reached the oldest message" : "stopped before the top", noFrame,
              (nowMs() - scrollStart) / 1000.0, count);
  printRow("work (scroll to rendered)", work);
  const std::vector<size_t> order = largestFirst(work);
  std::printf("  slowest frames (move | polish | sync | render ms, CPU ms of the whole step, delegates alive, top row):");
  for (size_t k = 0; k < std::min<size_t>(5, order.size()); ++k) {
    const Phases &p = phases[order[k]];
    std::printf(" #%zu %.1f|%.1f|%.1f|%.1f cpu %.1f, %d, row %d;", order[k], p.move, p.polish, p.sync, p.render, p.cpu,
                p.delegates, p.index);
  }
  std::printf("\n");
  // Where the longest intervals went: the bench's own turn between frames,
  // the scroll step, the frame's phases, and the driver drawing and swapping.
  const std::vector<size_t> byInterval = largestFirst(intervals);
  std::printf("  longest frame to frame (gap | move | polish | sync | render | driver & swap ms, CPU ms of the step, top row, "
              "bubbles made):");
  for (size_t k = 0; k < std::min<size_t>(5, byInterval.size()); ++k) {
    const Phases &p = phases[byInterval[k]];
    const int made = byInterval[k] > 0 ? p.delegates - phases[byInterval[k] - 1].delegates : 0;
    std::printf(" #%zu %.1f = %.1f|%.1f|%.1f|%.1f|%.1f|%.1f cpu %.1f, row %d, made %d;", byInterval[k], p.interval, p.gap, p.move,
                p.polish, p.sync, p.render, p.swap, p.cpu, p.index, made);
  }
  std::printf("\n");
  printRow("driver & swap", swaps);
  printRow("frame to frame", intervals);
  std::printf("  frames over 16 ms: work %ld, frame to frame %ld, of %zu; worst work %.2f ms, worst frame %.2f ms  [goal: none "
              "over 16 ms]\n",
              static_cast<long>(over(work)), static_cast<long>(over(intervals)), intervals.size(), maxOf(work), maxOf(intervals));
  std::printf("  frames drawn in 2 s of idle after the scroll: %d  [goal: none]\n", idleFrames);
  return figures;
}

// For the run of every case, which compares the transcript with the reference.
void printScrollResult(const char *name, const ScrollFigures &f) {
  std::printf("RESULT %s median=%.3f worst=%.3f over=%ld frames=%zu\n", name, f.median, f.worst, f.over, f.frames);
}

// The same window with a plain list where the transcript is: one-line
// bubbles of the transcript's sizes and colours, nothing rich, no blocks.
// Scrolled as the transcript is, it shows what this machine's drawing costs
// and how often it stalls by itself.
const char kReferenceList[] = R"(
import QtQuick
Rectangle {
  color: "#FAFAFA"
  property alias transcript: list
  ListView {
    id: list
    anchors.fill: parent
    anchors.topMargin: 48
    anchors.bottomMargin: 90
    clip: true
    verticalLayoutDirection: ListView.BottomToTop
    reuseItems: true
    currentIndex: -1
    spacing: 2
    model: 5000
    delegate: Item {
      required property int index
      width: ListView.view.width
      height: index % 2 ? 84 + (index % 3) * 27 + (index % 5 === 1 ? 190 : 0) : 78
      Rectangle {
        x: index % 2 ? 12 : parent.width - width - 12
        y: 6
        width: label.implicitWidth + 32
        height: parent.height - 30
        radius: 20
        color: index % 2 ? "#EEEEEE" : "#42A5F5"
        Text {
          id: label
          x: 16
          y: 10
          font.pixelSize: 15
          text: "Answer. Load the hot keys first, then the rest in the background; warmUp() does both."
        }
      }
    }
  }
  Rectangle { width: parent.width; height: 48; color: "white" }
}
)";

int referenceCase() {
  Screen screen;
  if (!screen.showDocument(kReferenceList)) return 1;
  std::printf("long-reference: a plain list of one-line bubbles in the same window, scrolled the same way\n");
  printScrollResult("long-reference", scrollThrough(screen, screen.item("transcript"), false));
  return 0;
}

int longCase() {
  Screen screen;
  const qint64 t0 = baseMs();
  QList<ChatMessage> messages;
  for (int i = 0; i < 5000; ++i) messages.append(transcriptMessage(i, t0 + i * 1000LL));
  if (!showBesideSmallConversation(screen, Conversation(QStringLiteral("c-long"), QStringLiteral("Long"), AIServiceType::claude,
                                                        DateTime::fromMillisSinceEpoch(t0),
                                                        DateTime::fromMillisSinceEpoch(t0 + 5000000), messages, false)))
    return 1;

  // For comparing: the transcript without reusing its bubbles.
  if (qEnvironmentVariableIsSet("UI_BENCH_NO_REUSE")) screen.item("transcript")->setProperty("reuseItems", false);
  // Opened three times (from a small conversation each time): the machine
  // is shared, so the median and the best are both given.
  std::vector<double> opens, models;
  for (int round = 0; round < 3; ++round) {
    if (round > 0) {
      screen.state.open(QStringLiteral("c-small"));
      screen.settle(500);
    }
    const int before = screen.frames;
    const double start = nowMs();
    screen.state.open(QStringLiteral("c-long"));
    const double modelDone = nowMs();
    opens.push_back(screen.waitFrame(before) - start);
    models.push_back(modelDone - start);
    screen.settle(300);
  }
  if (qEnvironmentVariableIsSet("UI_BENCH_SHOT")) screen.view.grabWindow().save(qEnvironmentVariable("UI_BENCH_SHOT"));
  std::printf("long: open 5,000 messages: first frame median %.1f ms, best %.1f ms (model median %.1f ms)  [goal <= 200 ms]\n",
              median(opens), *std::min_element(opens.begin(), opens.end()), median(models));

  const ScrollFigures figures = scrollThrough(screen, screen.item("transcript"), true);
  printScrollResult("long", figures);
  return 0;
}

void typeKey(QQuickView &view, Qt::Key key, const QString &text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QGuiApplication::sendEvent(&view, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QGuiApplication::sendEvent(&view, &release);
}

int drawerCase() {
  Screen screen;
  const qint64 t0 = baseMs();
  const QStringList topics = {"Python", "Rust", "Travel", "Recipe", "Async", "SQL", "Garden", "Budget", "Poem", "Physics"};
  const QStringList subjects = {"tips", "questions", "plan", "errors", "ideas", "review", "notes", "draft"};
  const QList<AIServiceType> types = {AIServiceType::claude, AIServiceType::chatGPT, AIServiceType::gemini,
                                      AIServiceType::gptImage1};
  QList<Conversation> conversations;
  for (int c = 0; c < 1000; ++c) {
    const QString title =
        QStringLiteral("%1 %2 %3 %4")
            .arg(topics[c % topics.size()], topics[(c / 10) % topics.size()].toLower(), subjects[c % subjects.size()])
            .arg(c);
    QList<ChatMessage> messages = {message(MessageType::user, title, t0 + c * 60000LL),
                                   message(MessageType::ai, QStringLiteral("A reply."), t0 + c * 60000LL + 1000)};
    conversations.append(Conversation(QStringLiteral("c-%1").arg(c), title, types[c % types.size()],
                                      DateTime::fromMillisSinceEpoch(t0 + c * 60000LL),
                                      DateTime::fromMillisSinceEpoch(t0 + c * 60000LL + 1000), messages, c % 97 == 0));
  }
  screen.state.setConversations(conversations);
  screen.state.open(QStringLiteral("c-0"));
  if (!screen.show()) return 1;
  QObject *drawer = screen.root()->property("drawer").value<QObject *>();
  QMetaObject::invokeMethod(drawer, "open");
  screen.settle(800);
  auto *field = qobject_cast<QQuickItem *>(drawer->property("searchField").value<QObject *>());
  field->forceActiveFocus();
  screen.settle(100);

  auto rowsNow = [&] { return screen.state.model()->sections()->rowCount(); };
  const QString query = QStringLiteral("python async");
  std::vector<double> typing, typingModel, erasing, erasingModel, swaps;
  auto stroke = [&](Qt::Key key, const QString &text, std::vector<double> &total, std::vector<double> &model) {
    screen.settle(40);
    const int before = screen.frames;
    const double start = nowMs();
    typeKey(screen.view, key, text);
    const double done = nowMs();
    screen.waitFrame(before);
    const Frame &f = screen.frameAfter(before);
    model.push_back(done - start);
    total.push_back(done - start + f.renderEnd - f.start);
    swaps.push_back(f.swap());
  };
  std::printf("drawer: 1,000 conversations, %d rows; typing \"%s\" then erasing it\n", rowsNow(), qPrintable(query));
  for (const QChar ch : query) {
    const Qt::Key key = ch == QLatin1Char(' ') ? Qt::Key_Space : static_cast<Qt::Key>(Qt::Key_A + (ch.toLatin1() - 'a'));
    stroke(key, QString(ch), typing, typingModel);
  }
  const int matched = rowsNow();
  for (int i = 0; i < query.size(); ++i) stroke(Qt::Key_Backspace, QString(), erasing, erasingModel);
  std::printf("  \"%s\" leaves %d rows; erased: %d rows (search now \"%s\")\n", qPrintable(query), matched, rowsNow(),
              qPrintable(screen.state.model()->sections()->searchQuery()));
  printRow("typing: model", typingModel);
  printRow("typing: work (key to rendered)", typing);
  printRow("erasing: model", erasingModel);
  printRow("erasing: work", erasing);
  printRow("driver & swap", swaps);
  std::printf("  worst keystroke %.2f ms  [goal <= 16 ms]\n", std::max(maxOf(typing), maxOf(erasing)));
  return 0;
}

// 50 images of 1024x1024 and 10 videos of 1280x720, 4 s, H.264 in 8-bit
// 4:2:0 as generated videos are (the encoder would otherwise pick 10-bit
// 4:4:4, whose frames are four times the size), in the media folders of the
// screen's documents folder; the paths, images first.
QStringList makeMedia(const QString &documents) {
  QDir(documents).mkpath(QStringLiteral("gptimage_images"));
  QDir(documents).mkpath(QStringLiteral("fal_sora2_videos"));
  QStringList paths;
  for (int i = 0; i < 50; ++i) {
    QImage image(1024, 1024, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1024, 1024);
    gradient.setColorAt(0, QColor::fromHsv((i * 37) % 360, 200, 220));
    gradient.setColorAt(1, QColor::fromHsv((i * 37 + 120) % 360, 200, 120));
    painter.fillRect(image.rect(), gradient);
    for (int k = 0; k < 40; ++k)
      painter.fillRect((k * 97 + i * 13) % 1000, (k * 53 + i * 29) % 1000, 24 + k, 24 + k,
                       QColor::fromHsv((k * 23) % 360, 255, 255));
    painter.end();
    const QString path = documents + QStringLiteral("/gptimage_images/image_%1.png").arg(i);
    image.save(path);
    paths.append(path);
  }
  const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
  const QString first = documents + QStringLiteral("/fal_sora2_videos/video_0.mp4");
  if (!gst.isEmpty()) {
    QProcess process;
    process.start(gst, {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=120"),
                        QStringLiteral("!"), QStringLiteral("video/x-raw,width=1280,height=720,framerate=30/1"),
                        QStringLiteral("!"), QStringLiteral("videoconvert"), QStringLiteral("!"),
                        QStringLiteral("video/x-raw,format=I420"), QStringLiteral("!"), QStringLiteral("x264enc"),
                        QStringLiteral("speed-preset=ultrafast"), QStringLiteral("!"), QStringLiteral("mp4mux"),
                        QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + first});
    process.waitForFinished(120000);
  }
  if (!QFile::exists(first))
    std::fprintf(stderr,
                 "ui_bench: no video could be made (gst-launch-1.0 with x264enc); the video rows point at a missing file\n");
  for (int i = 0; i < 10; ++i) {
    const QString path = documents + QStringLiteral("/fal_sora2_videos/video_%1.mp4").arg(i);
    if (i > 0) QFile::copy(first, path);
    paths.append(path);
  }
  return paths;
}

int mediaCase(bool withMedia) {
  Screen screen;

  const qint64 t0 = baseMs();
  const QStringList paths = makeMedia(screen.documents.path());
  QList<ChatMessage> messages;
  // Every sixth reply is one of the videos, the others the images.
  int nextImage = 0, nextVideo = 50;
  for (int i = 0; i < paths.size(); ++i) {
    const int every =
        qEnvironmentVariableIntValue("UI_BENCH_VIDEO_EVERY") > 0 ? qEnvironmentVariableIntValue("UI_BENCH_VIDEO_EVERY") : 6;
    const bool video = i % every == every - 1 && !qEnvironmentVariableIsSet("UI_BENCH_IMAGES_ONLY");
    const int p = video ? 50 + (nextVideo++ - 50) % 10 : nextImage++ % 50;
    const qint64 at = t0 + i * 10000LL;
    const QString prompt = QStringLiteral("A lighthouse at dusk, variation %1").arg(i);
    messages.append(message(MessageType::user, prompt, at));
    MediaResultRecord record;
    record.type = video ? QStringLiteral("fal-sora2-video") : QStringLiteral("gpt-image");
    record.path = paths[p];
    record.prompt = prompt;
    record.model = video ? QStringLiteral("sora-2") : QStringLiteral("gpt-image-1");
    record.resolution = QStringLiteral("720p");
    record.aspectRatio = QStringLiteral("16:9");
    record.duration = 4;
    record.outputFormat = QStringLiteral("png");
    record.timestamp = DateTime::fromMillisSinceEpoch(at + 5000);
    ChatMessage reply = message(MessageType::ai, record.toJsonText(), at + 5000);
    if (withMedia) {
      (video ? reply.isVideoMessage : reply.isImageMessage) = true;
      (video ? reply.videoPath : reply.imagePath) = paths[p];
    } else {
      reply.content = QStringLiteral("Here is %1 %2: %3.")
                          .arg(video ? QStringLiteral("the video") : QStringLiteral("the image"), QString::number(i), prompt);
    }
    messages.append(reply);
  }
  if (!showBesideSmallConversation(screen, Conversation(QStringLiteral("c-media"), QStringLiteral("Media"),
                                                        AIServiceType::gptImage1, DateTime::fromMillisSinceEpoch(t0),
                                                        DateTime::fromMillisSinceEpoch(t0 + 1000000), messages, false)))
    return 1;
  screen.settle(500);
  const double rssBefore = rssMb();
  const QString partsBefore = rssParts();
  const int before = screen.frames;
  const double start = nowMs();
  screen.state.open(QStringLiteral("c-media"));
  const double first = screen.waitFrame(before);
  screen.settle(3000);
  // For looking into it: what shows later (UI_BENCH_SHOT_AFTER_MS more).
  screen.settle(qEnvironmentVariableIntValue("UI_BENCH_SHOT_AFTER_MS"));
  const double rssAfter = rssMb();
  const QString partsAfter = rssParts();
  if (qEnvironmentVariableIsSet("UI_BENCH_SHOT")) screen.view.grabWindow().save(qEnvironmentVariable("UI_BENCH_SHOT"));

  // What the images were decoded at: an Image's implicit size is the decoded one.
  QList<QQuickItem *> images;
  std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
    if (item->objectName() == QLatin1String("messageImage")) images.append(item);
    for (QQuickItem *child : item->childItems()) collect(child);
  };
  collect(screen.view.contentItem());
  QMap<QByteArray, int> kinds;
  // The video players alive now (and, on request, every kind of object).
  const auto countPlayers = [&](bool listKinds) {
    int players = 0;
    QSet<QObject *> seen;
    std::function<void(QObject *)> walk = [&](QObject *o) {
      if (seen.contains(o)) return;
      seen.insert(o);
      if (auto *item = qobject_cast<QQuickItem *>(o))
        for (QQuickItem *child : item->childItems()) walk(child);
      const QByteArray name = o->metaObject()->className();
      if (name.contains("MediaPlayer")) ++players;
      if (listKinds) ++kinds[name];
      for (QObject *child : o->children()) walk(child);
    };
    walk(screen.view.contentItem());
    return players;
  };
  const int players = countPlayers(qEnvironmentVariableIsSet("UI_BENCH_LIST_OBJECTS"));
  for (auto it = kinds.begin(); it != kinds.end(); ++it) std::printf("    %5d %s\n", it.value(), it.key().constData());
  QString decoded = QStringLiteral("no image items made");
  if (!images.isEmpty())
    decoded = QStringLiteral("%1 image items made; the first decoded at %2x%3 for a frame %4 wide")
                  .arg(images.size())
                  .arg(images[0]->implicitWidth())
                  .arg(images[0]->implicitHeight())
                  .arg(images[0]->width());
  std::printf(
      "media-%s: first frame %.1f ms; RSS %.1f MB before opening (%s), %.1f MB 3 s after (%s); %s; %d video players made\n",
      withMedia ? "on" : "off", first - start, rssBefore, qPrintable(partsBefore), rssAfter, qPrintable(partsAfter),
      qPrintable(decoded), players);
  // Again, now that the process has shown such a conversation once.
  screen.state.open(QStringLiteral("c-small"));
  screen.settle(1000);
  const int beforeAgain = screen.frames;
  const double again = nowMs();
  screen.state.open(QStringLiteral("c-media"));
  std::printf("  opened again: first frame %.1f ms\n", screen.waitFrame(beforeAgain) - again);
  // Through to the oldest message a screen at a time, each held long enough
  // for its videos to play: the players of bubbles scrolled past must go,
  // and their memory with them.
  screen.settle(1000);
  QQuickItem *transcript = screen.item("transcript");
  int steps = 0, most = 0;
  while (transcript && !transcript->property("atYBeginning").toBool() && steps < 100) {
    transcript->setProperty("contentY", transcript->property("contentY").toDouble() - transcript->height());
    screen.settle(700);
    most = std::max(most, countPlayers(false));
    ++steps;
  }
  screen.settle(1000);
  std::printf("  scrolled to the oldest in %d screens: RSS %.1f MB (%s); %d video players alive, at most %d at once\n", steps,
              rssMb(), qPrintable(rssParts()), countPlayers(false), most);
  std::printf("RESULT media-%s first=%.1f rss=%.1f\n", withMedia ? "on" : "off", first - start, rssAfter);
  return 0;
}

// Runs each case in a child process; prints their output and the media
// comparison.
int runAll(const QString &self) {
  QMap<QByteArray, QMap<QByteArray, double>> results; // case -> figure -> value
  for (const char *name : {"stream", "long", "long-reference", "drawer", "media-off", "media-on"}) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {QString::fromLatin1(name)});
    child.waitForFinished(-1);
    const QByteArray out = child.readAllStandardOutput();
    for (const QByteArray &line : out.split('\n')) {
      if (line.startsWith("RESULT ")) {
        const QList<QByteArray> fields = line.split(' ');
        for (const QByteArray &field : fields.mid(2)) {
          const qsizetype eq = field.indexOf('=');
          results[fields.value(1)][field.left(eq)] = field.mid(eq + 1).toDouble();
        }
        continue;
      }
      if (!line.isEmpty()) std::printf("%s\n", line.constData());
    }
    std::fflush(stdout);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
      std::printf("%s: failed (exit %d)\n", name, child.exitCode());
  }
  const auto &on = results["media-on"], &off = results["media-off"];
  std::printf(
      "media: first frame %.1f ms  [goal <= 300 ms]; RSS %.1f MB above the same conversation without media  [goal <= 150 MB]\n",
      on.value("first"), on.value("rss") - off.value("rss"));
  const auto &chat = results["long"], &plain = results["long-reference"];
  std::printf("long: frame to frame over 16 ms %.0f of %.0f  [goal: none]; the plain reference list in this run: %.0f of %.0f; "
              "median frame %.2f ms against the reference's %.2f ms (%.2fx)\n",
              chat.value("over"), chat.value("frames"), plain.value("over"), plain.value("frames"), chat.value("median"),
              plain.value("median"), plain.value("median") > 0 ? chat.value("median") / plain.value("median") : 0.0);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  benchClock().start();
  // As the application starts its frames.
  startFramesWithoutIdleWait();
  if (!qEnvironmentVariableIsSet("QSG_RENDER_LOOP")) qputenv("QSG_RENDER_LOOP", "basic");
  QGuiApplication app(argc, argv);
  const QString which = app.arguments().value(1);
  if (which == QLatin1String("stream")) return streamCase();
  if (which == QLatin1String("long")) return longCase();
  if (which == QLatin1String("long-reference")) return referenceCase();
  if (which == QLatin1String("drawer")) return drawerCase();
  if (which == QLatin1String("media-on")) return mediaCase(true);
  if (which == QLatin1String("media-off")) return mediaCase(false);
  if (!which.isEmpty()) {
    std::fprintf(stderr, "usage: ui_bench [stream|long|long-reference|drawer|media-on|media-off]\n");
    return 2;
  }
  return runAll(QCoreApplication::applicationFilePath());
}
