/*
 * Tests the send controller built from separate parts (a conversation store, a model selection,
 * reporting, settings and an error slot) rather than from the whole application state. makeParts
 * loads both stores, opens a conversation for the chosen model and lets the selection ask the
 * controller whether a service is still in use. endParts disposes the controller, then the
 * selection, then the store, and waits for pending saves before freeing them. The cases cover
 * stopping an image edit while it runs, and how often download progress is shown.
 */
#include "app_state_fixture.h"
#include "edit_fakes.h"

#include "providers/app_state_reporting.h"
#include "providers/conversation_store.h"
#include "providers/model_selection.h"
#include "providers/send_controller.h"

#include <QFile>
#include <QTemporaryDir>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

class SendControllerTest : public AppStateTest {
protected:
  // The parts are ended before the base fixture tears down its own state.
  void TearDown() override {
    endParts();
    AppStateTest::TearDown();
  }

  // The parts over the store, with this model selected and a conversation open.
  void makeParts(AIServiceType type) {
    store->put(keys::kSelectedServiceName, nameOf(type));
    conversations = std::make_unique<ConversationStore>(time.timers());
    models = std::make_unique<ModelSelection>(factory.function());
    run(conversations->load());
    run(models->load());
    run(conversations->startConversation(type));
    AppStateDependencies deps;
    deps.authenticate = []() -> QCoro::Task<bool> { co_return true; };
    deps.timers = &time.timers();
    // The controller receives whichever fakes the fixture holds when it asks, so a case that
    // replaces them before makeParts gets its own.
    deps.createImageEdit = [this](const AIService &) { return imageEdit; };
    deps.createKontextEdit = [this]() { return kontext; };
    deps.mediaFolders = {media.path()};
    // Only addresses under this prefix pass the media URL check.
    deps.mediaUrlCheck = [](const QString &url) { return url.startsWith(QStringLiteral("https://media.test/")); };
    ConversationStore *c = conversations.get();
    ModelSelection *m = models.get();
    // The last part opens a conversation for the current model whenever none is open.
    sender = std::make_unique<SendController>(SendController::Parts{*conversations, *models, reporting, settings, error,
                                                                    [c, m]() -> QCoro::Task<void> {
                                                                      if (!c->open())
                                                                        co_await c->startConversation(m->current()->type());
                                                                    }},
                                              deps, queue);
    // The selection leaves a service alone while the controller reports it as in use.
    models->setInUse([s = sender.get()](const std::shared_ptr<ApiServiceBase> &service) { return s->uses(service); });
    QObject::connect(sender.get(), &SendController::changed, [this] { ++changes; });
  }

  void endParts() {
    if (!sender) return;
    sender->dispose();
    models->dispose();
    conversations->dispose();
    // The conversation store's pending saves finish on virtual time before the parts are freed.
    driveShortTimers(time, [this] { return !conversations->saver().isBusy(); });
    sender.reset();
    models.reset();
    conversations.reset();
  }

  QString file(const QString &name) { return mediaFile(media, name); }

  QString lastContent() const { return conversations->open()->messages().back().content; }

  QTemporaryDir media;
  AppStateReporting reporting;
  UserSettings settings;
  std::optional<QString> error;
  std::shared_ptr<FakeKontext> kontext = std::make_shared<FakeKontext>();
  std::shared_ptr<FakeImageEdit> imageEdit = std::make_shared<FakeImageEdit>();
  std::unique_ptr<ConversationStore> conversations;
  std::unique_ptr<ModelSelection> models;
  std::unique_ptr<SendController> sender;
  int changes = 0;
};

} // namespace

TEST_F(SendControllerTest, AStopDuringEitherImageEditCancelsItsRunnerAndTheEditEndsAsAFailure) {
  struct Case {
    const char *name;
    AIServiceType model;
    bool gpt;
  };
  const Case cases[] = {
      {"a GPT image edit of its own file", AIServiceType::gptImage1, true},
      {"an edit by the image's address", AIServiceType::falNanoBanana, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Fresh fakes for each case, each given a gate stream so its edit can be held running.
    kontext = std::make_shared<FakeKontext>();
    imageEdit = std::make_shared<FakeImageEdit>();
    kontext->gate = StreamController<int>::create();
    imageEdit->gate = StreamController<int>::create();
    makeParts(k.model);
    // The first case's earlier reply is a record pointing at a local file in the media folder; the
    // second names its image only by an address that passes the URL check.
    ChatMessage earlier = message(
        k.gpt ? QStringLiteral("{\"type\":\"gpt-image\",\"model\":\"m\",\"prompt\":\"p\",\"path\":\"%1\"}").arg(file("a.png"))
              : QStringLiteral("image"),
        MessageType::ai);
    earlier.isImageMessage = true;
    if (!k.gpt) earlier.mediaUrl = QStringLiteral("https://media.test/cat.png");
    conversations->appendToOpen(earlier);

    // The prompt reads as an edit of the earlier image, and that earlier message decides which of
    // the two edit paths runs.
    auto p = probe(sender->send(QStringLiteral("make it blue"), std::nullopt));
    ASSERT_TRUE(driveShortTimers(time, [&] { return !kontext->calls.empty() || !imageEdit->paths.empty(); }));
    EXPECT_EQ(k.gpt ? imageEdit->paths.size() : kontext->calls.size(), 1u) << "the road of its kind";
    EXPECT_TRUE(k.gpt ? kontext->calls.empty() : imageEdit->paths.empty());
    EXPECT_TRUE(sender->isGeneratingMedia());

    // The stop cancels the runner and writes the stopped marker at once, before the send itself
    // has ended.
    sender->stopMediaGeneration();
    EXPECT_EQ(k.gpt ? imageEdit->cancels : kontext->cancels, 1);
    EXPECT_FALSE(sender->isGeneratingMedia());
    EXPECT_EQ(lastContent(), QStringLiteral("[Generation stopped]"));

    ASSERT_TRUE(driveShortTimers(time, [&] { return p->done; }));
    EXPECT_EQ(k.gpt ? imageEdit->disposals : kontext->disposals, 1) << "every edit ends its runner";
    // Once the send ends, the cancelled edit is recorded as a failure that replaces the stopped
    // marker, and the error slot is set.
    EXPECT_TRUE(lastContent().startsWith(QStringLiteral("Image edit failed: "))) << lastContent().toStdString();
    EXPECT_TRUE(error);
    EXPECT_FALSE(sender->isSending());
    EXPECT_TRUE(factory.services.back()->calls.empty()) << "an edit does not go through the queue";
    // The parts are ended now so the next case builds them over its own fakes.
    endParts();
  }
}

TEST_F(SendControllerTest, DownloadProgressShowsAtMostOncePer16MillisecondsAndItsLastStepAlways) {
  makeParts(AIServiceType::chatGPT);
  const int before = changes;
  // A first step with nothing shown recently appears at once.
  sender->downloadProgressed(0.1);
  EXPECT_EQ(changes, before + 1);
  for (double f : {0.2, 0.3, 0.4}) sender->downloadProgressed(f);
  // Three steps arrive inside the window, and 15 ms later only the first has shown.
  time.advance(15ms);
  pumpEvents();
  EXPECT_EQ(changes, before + 1) << "held back within the 16 ms";
  // At 16 ms the held-back steps show as a single change.
  time.advance(1ms);
  pumpEvents();
  EXPECT_EQ(changes, before + 2) << "the held-back step shows once they are up";
  time.advance(100ms);
  pumpEvents();
  EXPECT_EQ(changes, before + 2) << "nothing new: nothing shows";
  // Long after the window has closed, a new step again shows at once.
  sender->downloadProgressed(0.9);
  EXPECT_EQ(changes, before + 3);
}
