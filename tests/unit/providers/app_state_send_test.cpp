/*
 * Exercises the send path of AppState against fakes. Each test picks a model with startWith,
 * starts a send, feeds the fake service's stream controller piece by piece while the fake clock is
 * driven, and then checks the open conversation, its stored copy and the loading, sending and
 * media flags. The fixture's dependencies swap in shared fakes for Kontext edits, image edits and
 * sign-in, and they limit media records to one temporary folder and one URL prefix. The steps must
 * run in order: beginSend returns only once the request has reached the service, the test then
 * adds or closes pieces, and finish drives timers until the send's task is done. Tests that loop
 * over cases replace the store, the factory and the state for each case, so every case starts
 * empty.
 */
#include "app_state_fixture.h"
#include "edit_fakes.h"

#include "core/errors.h"
#include "core/stream_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Fixture for send tests: it adds fakes and media rules to the AppStateTest setup and gives
// helpers that wait on the fake clock instead of real time.
class SendTest : public AppStateTest {
protected:
  // Every factory lambda returns the same shared fake, so calls, cancels and disposals add up
  // across sends within one test; that is why later tests record counts such as
  // kontext->calls.size() before a send and compare against them.
  AppState::Dependencies dependencies() override {
    AppState::Dependencies deps = AppStateTest::dependencies();
    deps.createKontextEdit = [this]() { return kontext; };
    deps.createImageEdit = [this](const AIService &) { return imageEdit; };
    // The coroutine reads signedIn only when the state awaits it, so setting signedIn to false in
    // the middle of a test affects only the sends that start afterwards.
    deps.authenticate = [this]() -> QCoro::Task<bool> { co_return signedIn; };
    deps.mediaFolders = {media.path()};
    // Only URLs with this exact https prefix pass; an http URL or another host fails the check,
    // and the media-record cases rely on that.
    deps.mediaUrlCheck = [](const QString &url) { return url.startsWith(QStringLiteral("https://media.test/")); };
    return deps;
  }

  // The selected service name is written to the store before start(), so the state loads with that
  // model selected. Call it once per state, because start() builds the state.
  AppState &startWith(AIServiceType type) {
    store->put(keys::kSelectedServiceName, nameOf(type));
    start();
    return *state;
  }

  // Starts a send and waits until its request reached the service.
  std::shared_ptr<VoidProbe> beginSend(const QString &text, std::size_t callsBefore = 0) {
    // callsBefore is the number of calls the newest service already had. The wait ends as soon as
    // it has one more, or when the send ends without one. For example, the second send of a test
    // passes 1 and waits until calls.size() reaches 2. With a count that is too low, the wait ends
    // at once and lastCall() still returns the previous request.
    auto p = probe(state->sendMessage(text));
    auto svc = factory.services.back();
    EXPECT_TRUE(driveShortTimers(time, [&] { return svc->calls.size() > callsBefore || p->done; }));
    return p;
  }
  // It drives short timers until the send's task completes, then idles so saves queued by the end
  // of the send can run before the test reads the store.
  void finish(const std::shared_ptr<VoidProbe> &p) {
    EXPECT_TRUE(driveShortTimers(time, [&] { return p->done; }));
    idle();
  }
  const Conversation &open() const { return *state->currentConversation(); }
  // It searches the conversations of every service type by id and returns the last message. It
  // throws if the id is missing. Callers use it only for conversations that already hold messages,
  // because back() needs at least one.
  const ChatMessage &lastOf(const QString &id) const {
    for (const auto &[type, list] : state->conversations())
      for (const Conversation &c : list)
        if (c.id() == id) return c.messages().back();
    throw std::runtime_error("no such conversation");
  }
  // Returns the path that mediaFile gives for this name in the media folder; tests use it for
  // files a media record may legitimately point to.
  QString file(const QString &name) { return mediaFile(media, name); }

  bool signedIn = true;
  // The only folder listed in mediaFolders; a record's path must resolve inside it.
  QTemporaryDir media;
  // Holds files outside the media folder, so that a record pointing there can be shown to be
  // rejected.
  QTemporaryDir elsewhere;
  std::shared_ptr<FakeKontext> kontext = std::make_shared<FakeKontext>();
  std::shared_ptr<FakeImageEdit> imageEdit = std::make_shared<FakeImageEdit>();
};

} // namespace

TEST_F(SendTest, StreamsTheReplyIntoThePlaceholderAndSavesIt) {
  startWith(AIServiceType::chatGPT);
  auto p = beginSend("hi");
  auto call = factory.services[0]->lastCall();
  EXPECT_TRUE(state->isLoading());
  EXPECT_TRUE(state->isSendingMessage());
  ASSERT_EQ(open().messages().size(), 2);
  // The reply starts as an empty AI message that the streamed text fills later.
  EXPECT_EQ(open().messages()[1].content, QString()) << "the empty placeholder";
  EXPECT_EQ(call->history.size(), 1) << "the history ends with the user message";

  // run() is used here, not probe(), because the refused send finishes at once and needs no
  // waiting.
  auto second = run(state->sendMessage("again"));
  EXPECT_EQ(open().messages().size(), 2) << "a second send while one runs is ignored";

  call->controller->add("Hel");
  call->controller->add("lo");
  // Pieces reach the state only after queued events are processed, so the streamed text is checked
  // after pumping: "Hel" plus "lo" gives "Hello".
  pumpEvents();
  EXPECT_EQ(state->currentStreamedResponse(), QStringLiteral("Hello"));
  call->controller->close();
  finish(p);
  EXPECT_FALSE(state->isSendingMessage());
  EXPECT_FALSE(state->isLoading());
  EXPECT_EQ(open().messages()[1].content, QStringLiteral("Hello"));
  EXPECT_FALSE(open().messages()[1].isImageMessage.value_or(false));
  // The stored copy at index 0 must hold the same finished reply, which shows the save happens
  // when the send ends.
  EXPECT_EQ(storedAt(AIServiceType::chatGPT, 0).messages().value(1).content, QStringLiteral("Hello"));
}

TEST_F(SendTest, StoppingKeepsWhatStreamedOrMarksTheEmptyReply) {
  startWith(AIServiceType::chatGPT);
  {
    SCOPED_TRACE("stopped after Hello");
    auto p = beginSend("hi");
    auto call = factory.services[0]->lastCall();
    call->controller->add("Hello");
    pumpEvents();
    // A stop after text keeps that text and appends a blank line and "[Stopped]", so "Hello"
    // becomes "Hello\n\n[Stopped]".
    state->stopGenerating();
    EXPECT_FALSE(state->isLoading());
    // Loading ends at the stop, but the send counts as running until its own task unwinds in
    // finish().
    EXPECT_TRUE(state->isSendingMessage()) << "until the send's resets";
    EXPECT_EQ(open().messages().back().content, QStringLiteral("Hello\n\n[Stopped]"));
    finish(p);
    EXPECT_EQ(open().messages().back().content, QStringLiteral("Hello\n\n[Stopped]"));
    EXPECT_EQ(storedAt(AIServiceType::chatGPT, 0).messages().back().content, QStringLiteral("Hello\n\n[Stopped]"));
    EXPECT_TRUE(call->cancelled) << "the request is aborted";
  }
  {
    SCOPED_TRACE("stopped before any piece");
    // The first block left one call on the service, so the wait counts from 1.
    auto p = beginSend("more", 1);
    state->stopGenerating();
    // With no text streamed yet, the placeholder gets the fixed mark instead of an empty reply.
    EXPECT_EQ(open().messages().back().content, QStringLiteral("[Generation stopped]"));
    finish(p);
    EXPECT_EQ(open().messages().back().content, QStringLiteral("[Generation stopped]")) << "a stop is no failure";
    EXPECT_FALSE(state->errorMessage());
  }
  // A stop with nothing running must not emit any change notification; the counter from the
  // fixture shows it.
  const int before = notifications;
  state->stopGenerating();
  EXPECT_EQ(notifications, before) << "nothing streams: nothing happens";
}

TEST_F(SendTest, TheReplyLandsInItsOwnConversationAfterASwitchOrAModelChange) {
  startWith(AIServiceType::chatGPT);
  auto p = beginSend("question");
  const QString first = open().id();
  auto oldService = factory.services[0];
  auto call = oldService->lastCall();

  // A new conversation is started while the reply is still pending, so the reply must not follow
  // the view.
  run(state->startNewConversation()); // Ctrl+N mid-send
  const QString second = open().id();
  // Choosing another configured model creates a second service, as factory.created shows, yet the
  // old one stays alive while its send runs.
  state->setCurrentService(state->configuredServices()[1]); // and another model
  EXPECT_FALSE(oldService->wasDisposed) << "the send still uses it";
  EXPECT_EQ(factory.created, 2);

  call->controller->add("answer");
  call->controller->close();
  finish(p);
  EXPECT_EQ(lastOf(first).content, QStringLiteral("answer"));
  for (const auto &[type, list] : state->conversations())
    for (const Conversation &c : list)
      if (c.id() == second) EXPECT_TRUE(c.messages().isEmpty());
  // The replaced service is disposed only once the send that used it has ended.
  EXPECT_TRUE(oldService->wasDisposed) << "disposed once its send ended";
  EXPECT_FALSE(factory.services[1]->wasDisposed);
  bool stored = false;
  for (const Conversation &c : storedList(AIServiceType::chatGPT))
    if (c.id() == first) stored = c.messages().back().content == QStringLiteral("answer");
  EXPECT_TRUE(stored);
}

// Text that a reply streams is never treated as a failure, even when it starts with "ERROR:". Only
// an exception added to the stream shows as an error.
TEST_F(SendTest, OnlyTheQueuesFinalFailureIsAnError) {
  startWith(AIServiceType::chatGPT);
  {
    SCOPED_TRACE("a reply that begins with ERROR: is text");
    auto p = beginSend("hi");
    auto call = factory.services[0]->lastCall();
    // The prefix sits in the first piece and is followed by more text; the whole joined text must
    // be kept as the reply.
    call->controller->add("ERROR: this is my band's name");
    call->controller->add(" and more");
    call->controller->close();
    finish(p);
    EXPECT_FALSE(state->errorMessage());
    EXPECT_EQ(open().messages().back().content, QStringLiteral("ERROR: this is my band's name and more"));
  }
  {
    SCOPED_TRACE("a reply whose last piece begins with ERROR: is text");
    auto p = beginSend("once more", 1);
    auto call = factory.services[0]->lastCall();
    call->controller->add("The log said:\n");
    call->controller->add("ERROR: disk full");
    call->controller->close();
    finish(p);
    EXPECT_FALSE(state->errorMessage());
    // No retry starts for such text, because nothing failed.
    EXPECT_FALSE(state->isRetrying());
    EXPECT_EQ(open().messages().back().content, QStringLiteral("The log said:\nERROR: disk full"));
    EXPECT_EQ(storedAt(AIServiceType::chatGPT, 0).messages().back().content, QStringLiteral("The log said:\nERROR: disk full"));
  }
  {
    SCOPED_TRACE("the queue's failure");
    auto p = beginSend("again", 2);
    // An exception whose text ends in "(400)" is turned into the user-facing invalid-request
    // message, both as the error and as the reply.
    factory.services[0]->lastCall()->controller->addError(Exception(QStringLiteral("Exception: bad request (400)")));
    finish(p);
    EXPECT_EQ(state->errorMessage(), QStringLiteral("Invalid request. Please try again."));
    EXPECT_EQ(open().messages().back().content, QStringLiteral("Invalid request. Please try again."));
  }
  {
    SCOPED_TRACE("an empty reply");
    auto p = beginSend("third", 3);
    // Closing the stream without any piece leaves no text, so the reply becomes the no-response
    // message.
    factory.services[0]->lastCall()->controller->close();
    finish(p);
    EXPECT_EQ(open().messages().back().content, QStringLiteral("No response received. Please try again."));
  }
}

// A reply that holds a JSON record with a path is turned into an image message only for media
// models and only when the path resolves into the media folder. Its URL is kept only when the
// image is accepted and the URL passes the prefix check.
TEST_F(SendTest, AMediaRecordIsTakenOnlyFromMediaModelsAndOnlyForOurFiles) {
  const QString inside = file("a.png");
  QFile outside(elsewhere.filePath("secret.png"));
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.close();
  // Builds a reply with status text, a blank line and then the record. The path and the URL are
  // inserted into it unchanged.
  auto record = [](const QString &path, const QString &url) {
    return QStringLiteral(
               "Generating...\n\n{\"type\":\"gpt-image\",\"model\":\"m\",\"prompt\":\"p\",\"path\":\"%1\",\"url\":\"%2\"}")
        .arg(path, url);
  };
  struct Case {
    AIServiceType model;
    QString path;
    QString url;
    bool image;
    bool url_kept;
  };
  // Rows 2 and 3 keep the image but drop the URL, one for http and one for another host. Row 4 has
  // a good URL, but a file outside the folder rejects both. Row 5 climbs out of the folder with
  // "..", so its canonical path lies in elsewhere and it is refused. Row 6 uses a chat model,
  // which takes no record at all.
  const std::vector<Case> cases = {
      {AIServiceType::gptImage1, inside, "https://media.test/a.png", true, true},
      {AIServiceType::gptImage1, inside, "http://media.test/a.png", true, false},
      {AIServiceType::gptImage1, inside, "https://elsewhere.test/a.png", true, false},
      {AIServiceType::gptImage1, outside.fileName(), "https://media.test/a.png", false, false},
      {AIServiceType::gptImage1, media.path() + "/../" + QFileInfo(elsewhere.path()).fileName() + "/secret.png", "", false,
       false},
      {AIServiceType::chatGPT, inside, "https://media.test/a.png", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(QString(aiServiceTypeName(c.model) + " " + c.path + " " + c.url).toStdString());
    // The store, its backend and the factory are replaced for every case, so each case gets
    // services[0] and a fresh stored list.
    store = std::make_shared<InMemoryBackend>();
    EnhancedSecureStorage::setBackend(store);
    factory = FakeFactory();
    startWith(c.model);
    auto p = beginSend("a cat");
    const QString content = record(c.path, c.url);
    factory.services[0]->lastCall()->controller->add(content);
    factory.services[0]->lastCall()->controller->close();
    finish(p);
    const ChatMessage &reply = open().messages().back();
    // The reply text stays exactly as streamed; only the flags and fields next to it change.
    EXPECT_EQ(reply.content, content);
    EXPECT_EQ(reply.isImageMessage.value_or(false), c.image);
    EXPECT_EQ(reply.imagePath.has_value(), c.image);
    // The stored path is the canonical one, with any ".." resolved and links followed, not the
    // text found in the record.
    if (c.image) EXPECT_EQ(*reply.imagePath, QFileInfo(c.path).canonicalFilePath());
    EXPECT_EQ(reply.mediaUrl.has_value(), c.url_kept);
    // The state is disposed and idled before it is reset, so its pending work ends before the next
    // case replaces the store.
    state->dispose();
    idle();
    state.reset();
  }
}

// With imageVariants at 3, the streamed image counts as the first variant, and the remaining ones
// are requested one after another through onSend.
TEST_F(SendTest, ExtraVariantsAreRequestedOneByOneAndFailuresCounted) {
  const QString inside = file("v.png");
  store->put(keys::kSettingsData, QStringLiteral(R"({"imageVariants":3})"));
  startWith(AIServiceType::gptImage1);
  auto svc = factory.services[0];
  int sends = 0;
  const QString variant = QStringLiteral("{\"type\":\"gpt-image\",\"model\":\"m\",\"prompt\":\"p\",\"path\":\"%1\"}").arg(inside);
  // The first extra request returns an image and the second throws. So sends ends at 2, the
  // conversation holds the user message and two images, and the notice counts one failure.
  svc->onSend = [&sends, variant](QString) -> QCoro::Task<ChatMessage> {
    ++sends;
    if (sends == 2) throw Exception(QStringLiteral("Exception: boom"));
    ChatMessage m = message(variant, MessageType::ai);
    co_return m;
  };
  auto p = beginSend("a cat");
  svc->lastCall()->controller->add(variant);
  svc->lastCall()->controller->close();
  finish(p);
  EXPECT_EQ(sends, 2);
  ASSERT_EQ(open().messages().size(), 3) << "user, streamed image, one good variant";
  EXPECT_TRUE(open().messages()[2].isImageMessage.value_or(false));
  // The notice reports the failed count while the good variants stay in the conversation.
  EXPECT_EQ(state->errorMessage(), QStringLiteral("1 variant could not be generated — the others were saved."));
}

// On the Fal Nano Banana model, a request that reads as an edit of an earlier image goes to the
// Kontext fake with that image's mediaUrl, not through the service queue.
TEST_F(SendTest, KontextEditsAnEarlierImageAndAFailureIsStored) {
  startWith(AIServiceType::falNanoBanana);
  run(state->startNewConversation());
  ChatMessage earlier = message("{\"type\":\"fal-nano-banana-image\"}", MessageType::ai);
  earlier.isImageMessage = true;
  earlier.mediaUrl = QStringLiteral("https://media.test/cat.png");
  run(state->addMessage(earlier));
  for (const auto &r : state->configuredServices())
    if (r->type() == AIServiceType::falNanoBanana) r->setKontextGuidanceScale(4.0);

  // The fake fails with this text, so the test can check that the failure is shown and also
  // stored.
  kontext->failWith = QStringLiteral("Exception: the edit broke");
  auto p = probe(state->sendMessage("make it blue"));
  finish(p);
  ASSERT_EQ(kontext->calls.size(), 1u);
  EXPECT_EQ(kontext->calls[0].url, QStringLiteral("https://media.test/cat.png"));
  EXPECT_EQ(kontext->calls[0].guidance, 4.0);
  // No image count is passed to the edit, which means a single result.
  EXPECT_FALSE(kontext->calls[0].numImages);
  // The edit client is disposed once after its single use.
  EXPECT_EQ(kontext->disposals, 1);
  EXPECT_TRUE(factory.services[0]->calls.empty()) << "an edit does not go through the queue";
  EXPECT_TRUE(open().messages().back().content.startsWith(QStringLiteral("Image edit failed: ")));
  EXPECT_TRUE(state->errorMessage());
  EXPECT_TRUE(
      storedAt(AIServiceType::falNanoBanana, 0).messages().back().content.startsWith(QStringLiteral("Image edit failed: ")))
      << "the stored entry gets the failure too";
  EXPECT_FALSE(state->isGeneratingMedia());
}

// On the GPT image model an edit request goes to the image-edit fake with the earlier image's
// local path. Its reply record then replaces the placeholder.
TEST_F(SendTest, AGptImageEditReplacesThePlaceholderWithTheEditedImage) {
  const QString before = file("before.png");
  const QString after = file("after.png");
  startWith(AIServiceType::gptImage1);
  run(state->startNewConversation());
  ChatMessage earlier = message(
      QStringLiteral("{\"type\":\"gpt-image\",\"model\":\"m\",\"prompt\":\"p\",\"path\":\"%1\"}").arg(before), MessageType::ai);
  earlier.isImageMessage = true;
  run(state->addMessage(earlier));
  imageEdit->reply =
      QStringLiteral("{\"type\":\"gpt-image-edited\",\"model\":\"m\",\"prompt\":\"p\",\"path\":\"%1\"}").arg(after);

  finish(probe(state->sendMessage("change the sky to red")));
  // The earlier message's path is the only input handed to the edit.
  EXPECT_EQ(imageEdit->paths, QStringList{before});
  EXPECT_EQ(imageEdit->cancels, 1) << "cancelled and disposed after every edit";
  EXPECT_EQ(imageEdit->disposals, 1);
  EXPECT_TRUE(factory.services[0]->calls.empty());
  const ChatMessage &reply = open().messages().back();
  // The new path is stored in canonical form, in memory and in the store alike.
  EXPECT_EQ(reply.imagePath, QFileInfo(after).canonicalFilePath());
  EXPECT_EQ(storedAt(AIServiceType::gptImage1, 0).messages().back().imagePath, QFileInfo(after).canonicalFilePath());
  EXPECT_FALSE(state->isSendingMessage());
}

// The gate keeps the Kontext edit running until the test closes it, so the stop lands while the
// edit is in flight.
TEST_F(SendTest, StoppingAKontextEditCancelsItAndMarksTheReply) {
  startWith(AIServiceType::falNanoBanana);
  run(state->startNewConversation());
  ChatMessage earlier = message("image", MessageType::ai);
  earlier.isImageMessage = true;
  earlier.mediaUrl = QStringLiteral("https://media.test/cat.png");
  run(state->addMessage(earlier));
  kontext->gate = StreamController<int>::create();
  auto p = probe(state->sendMessage("make it blue"));
  ASSERT_TRUE(driveShortTimers(time, [&] { return !kontext->calls.empty(); }));
  EXPECT_TRUE(state->isGeneratingMedia());
  // The media stop cancels the edit client and marks the reply at once, before the edit's task has
  // unwound.
  state->stopMediaGeneration();
  EXPECT_EQ(kontext->cancels, 1);
  EXPECT_FALSE(state->isGeneratingMedia());
  EXPECT_EQ(open().messages().back().content, QStringLiteral("[Generation stopped]"));
  finish(p);
  // After the stop, the edit's ending failure overwrites the stop mark with the edit-failure
  // prefix.
  EXPECT_TRUE(open().messages().back().content.startsWith(QStringLiteral("Image edit failed: ")))
      << "an edit ends by its failure rule";
  EXPECT_FALSE(state->isSendingMessage());
  const int before = notifications;
  state->stopMediaGeneration();
  EXPECT_EQ(notifications, before) << "nothing generates: nothing happens";
}

// Streamed text is shown at most once per 16 ms of the fake monotonic clock, and the pieces that
// were held back are shown once the interval is over.
TEST_F(SendTest, StreamingNotifiesAtMostOncePer16MillisecondsOfMonotonicTime) {
  startWith(AIServiceType::chatGPT);
  auto p = beginSend("hi");
  auto call = factory.services[0]->lastCall();
  call->controller->add("a");
  pumpEvents();
  const int first = notifications;
  // Ten pieces arrive at the same fake instant as "a", so none of them triggers a notification.
  for (int i = 0; i < 10; ++i) call->controller->add("b");
  pumpEvents();
  EXPECT_EQ(notifications, first) << "same instant: no more notifications";
  // Advancing the clock by the full interval releases one notification that carries all the held
  // text.
  time.advance(16ms);
  pumpEvents();
  EXPECT_EQ(notifications, first + 1) << "the held-back pieces show once the 16 ms are up";
  call->controller->add("c");
  pumpEvents();
  EXPECT_EQ(notifications, first + 1);
  // The text is complete even when not shown: "a", ten times "b" and "c" give "abbbbbbbbbbc".
  EXPECT_EQ(state->currentStreamedResponse(), QStringLiteral("abbbbbbbbbbc"));
  time.advance(16ms);
  pumpEvents();
  // The held "c" is shown by the timer alone, with no further piece needed.
  EXPECT_EQ(notifications, first + 2) << "the last piece before a pause shows without another piece";
  call->controller->close();
  finish(p);
}

// After a "(500)" failure the queue waits before retrying. A stop during that wait ends the send
// and cancels the retry that was due.
TEST_F(SendTest, StoppingWhileTheQueueWaitsToRetryEndsTheSend) {
  startWith(AIServiceType::chatGPT);
  auto p = beginSend("hi");
  auto svc = factory.services[0];
  svc->lastCall()->controller->addError(Exception(QStringLiteral("Exception: upstream broke (500)")));
  pumpEvents();
  EXPECT_EQ(svc->calls.size(), 1u) << "waiting for the retry";
  EXPECT_TRUE(state->isLoading());
  state->stopGenerating();
  EXPECT_EQ(open().messages().back().content, QStringLiteral("[Generation stopped]"));
  finish(p);
  EXPECT_EQ(open().messages().back().content, QStringLiteral("[Generation stopped]"));
  // Ten fake seconds pass, and the single call shows that no retry was scheduled after the stop.
  time.advance(10s);
  pumpEvents();
  EXPECT_EQ(svc->calls.size(), 1u) << "no retry after the stop";
  EXPECT_FALSE(state->isSendingMessage());
}

// Resetting for account deletion aborts the running send and clears all state. Nothing that send
// still does may write back after the store is wiped.
TEST_F(SendTest, AResetBeforeTheAccountIsDeletedWritesNothingBack) {
  startWith(AIServiceType::chatGPT);
  auto p = beginSend("private question");
  auto call = factory.services[0]->lastCall();
  call->controller->add("private answer");
  pumpEvents();

  run(state->resetForAccountDeletion());
  EXPECT_TRUE(call->cancelled) << "the running send is aborted";
  EXPECT_FALSE(state->currentConversation());
  EXPECT_TRUE(state->conversations().empty());
  EXPECT_FALSE(state->isInitialized());
  EXPECT_FALSE(state->currentService()) << "the deleted user's model goes too";
  // The store is emptied after the reset and before the aborted send ends, so any late save would
  // show up as a key in items().
  run(store->removeAll()); // what deleting the account does next
  finish(p);
  // Five more fake seconds let delayed saves fire if any were still pending.
  time.advance(std::chrono::seconds(5));
  idle();
  EXPECT_TRUE(store->items().isEmpty()) << "nothing deleted comes back: " << store->items().keys().join(',').toStdString();

  // Initializing again loads from the empty store, selects a model anew and stores new
  // conversations as usual.
  run(state->initialize()); // signed in again, the state loads anew
  EXPECT_TRUE(state->isInitialized());
  EXPECT_TRUE(state->currentService()) << "a model is selected anew";
  EXPECT_TRUE(state->conversations().empty() || state->conversations().front().second.isEmpty());
  run(state->startNewConversation());
  idle();
  EXPECT_TRUE(storedConversations().has_value()) << "a new history is stored as usual";
}

// The streamed text belongs to the send and to the conversation it was asked in. Starting a new
// conversation or switching to another one changes neither.
TEST_F(SendTest, ARunningSendOwnsItsStreamedTextAcrossNewConversationsAndSwitches) {
  const Conversation other(QStringLiteral("other"), QStringLiteral("Other"), AIServiceType::chatGPT, DateTime::now(),
                           DateTime::now(), {message("earlier", MessageType::user), message("earlier answer", MessageType::ai)});
  putConversations({{AIServiceType::chatGPT, {other}}});
  startWith(AIServiceType::chatGPT);
  run(state->startNewConversation());
  {
    SCOPED_TRACE("a new conversation and a switch while the reply streams");
    auto p = beginSend("question");
    const QString asked = open().id();
    auto call = factory.services[0]->lastCall();
    call->controller->add("What streamed ");
    pumpEvents();
    run(state->startNewConversation()); // "+" or Ctrl+N, confirmed
    EXPECT_TRUE(state->isLoading()) << "the composer still shows the reply running";
    EXPECT_EQ(state->currentStreamedResponse(), QStringLiteral("What streamed "));
    // sendingConversationId names the conversation of the running send, which differs from the
    // open one after a switch.
    EXPECT_EQ(state->sendingConversationId(), asked);
    call->controller->add("before and ");
    pumpEvents();
    run(state->switchToConversation(other)); // a tap in the drawer
    EXPECT_TRUE(state->isLoading());
    call->controller->add("after.");
    call->controller->close();
    finish(p);
    EXPECT_EQ(lastOf(asked).content, QStringLiteral("What streamed before and after."));
    // The other conversation keeps its own last answer, so no streamed piece leaked into it.
    EXPECT_EQ(lastOf(other.id()).content, QStringLiteral("earlier answer"));
    bool stored = false;
    for (const Conversation &c : storedList(AIServiceType::chatGPT))
      if (c.id() == asked) stored = c.messages().back().content == QStringLiteral("What streamed before and after.");
    EXPECT_TRUE(stored) << "stored whole in its own conversation";
  }
  {
    SCOPED_TRACE("stopped from another conversation");
    run(state->startNewConversation());
    auto p = beginSend("again", 1);
    const QString asked = open().id();
    auto call = factory.services[0]->lastCall();
    call->controller->add("Part");
    pumpEvents();
    run(state->startNewConversation());
    // A stop from a different open conversation still cancels the request and marks the asking
    // conversation's reply.
    state->stopGenerating();
    EXPECT_TRUE(call->cancelled) << "stopped on the wire";
    finish(p);
    EXPECT_EQ(lastOf(asked).content, QStringLiteral("Part\n\n[Stopped]"));
    // The conversation that is open during the stop stays empty.
    EXPECT_TRUE(open().messages().isEmpty());
  }
}

// A second send while one runs is refused with the sendRefused signal and leaves the first send as
// it was.
TEST_F(SendTest, ASendRefusedWhileOneRunsChangesNothingOfTheRunningOne) {
  startWith(AIServiceType::chatGPT);
  QStringList refusals;
  QObject::connect(state.get(), &AppState::sendRefused, [&](const QString &notice) { refusals << notice; });
  auto p = beginSend("first");
  auto call = factory.services[0]->lastCall();
  call->controller->add("The first reply");
  pumpEvents();
  // The token check for the second send fails as well, yet it must add no error that the first
  // send would pick up when it ends.
  signedIn = false; // the second send's token refresh fails too
  run(state->sendMessage("second"));
  EXPECT_EQ(refusals.size(), 1) << "refused with a notice, not dropped silently";
  EXPECT_FALSE(state->errorMessage()) << "the refusal sets no error the running send could take";
  call->controller->close();
  finish(p);
  // There are still only the first question and its reply: the refused send added no message.
  EXPECT_EQ(open().messages().size(), 2);
  EXPECT_EQ(open().messages().back().content, QStringLiteral("The first reply"));
  EXPECT_EQ(storedAt(AIServiceType::chatGPT, 0).messages().back().content, QStringLiteral("The first reply"));
}

// With four variants, three extra requests would follow the streamed image. A stop during the
// first of them must prevent the rest, and the notice counts the ones never made.
TEST_F(SendTest, AStopDuringTheExtraVariantsRequestsNoMoreOfThem) {
  const QString inside = file("v.png");
  const QString variant = QStringLiteral("{\"type\":\"gpt-image\",\"model\":\"m\",\"prompt\":\"p\",\"path\":\"%1\"}").arg(inside);
  struct Case {
    const char *name;
    bool interruptedVariantFails; // the variant in flight ends with an error after the stop, or still returns
    int kept;
    QString notice;
  };
  const std::vector<Case> cases = {
      {"the variant in flight fails", true, 2, QStringLiteral("Stopped — 3 variants were not generated.")},
      {"the variant in flight still returns", false, 3, QStringLiteral("Stopped — 2 variants were not generated.")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_shared<InMemoryBackend>();
    EnhancedSecureStorage::setBackend(store);
    factory = FakeFactory();
    store->put(keys::kSettingsData, QStringLiteral(R"({"imageVariants":4})"));
    startWith(AIServiceType::gptImage1);
    auto svc = factory.services[0];
    int sends = 0;
    auto gate = StreamController<int>::create();
    // The gate is a shared pointer captured by value, so every request waits on the same stream;
    // fails is copied per case, so the lambda does not read the loop's Case.
    svc->onSend = [&sends, gate, variant, fails = c.interruptedVariantFails](QString) -> QCoro::Task<ChatMessage> {
      ++sends;
      StreamReader<int> reader(gate->stream());
      co_await reader.next(); // until the test lets it end
      if (fails) throw Exception(QStringLiteral("Exception: Generation cancelled"));
      co_return message(variant, MessageType::ai);
    };
    auto p = beginSend("a cat");
    svc->lastCall()->controller->add(variant);
    svc->lastCall()->controller->close();
    // The wait ends once the first extra request is running; it is held on the gate.
    ASSERT_TRUE(driveShortTimers(time, [&] { return sends == 1; }));
    ASSERT_TRUE(state->isGeneratingMedia());
    state->stopMediaGeneration();
    // Closing the gate after the stop lets the request in flight end the way the case wants.
    gate->close();
    finish(p);
    // Only one extra request is ever made, in both cases.
    EXPECT_EQ(sends, 1) << "no variant is asked for (and paid) after the stop";
    EXPECT_EQ(open().messages().size(), c.kept);
    EXPECT_EQ(state->errorMessage(), c.notice);
    state->dispose();
    idle();
    state.reset();
  }
}

// A media stop marks the reply, but a result that was already on its way is still accepted: its
// file becomes the image and the stop mark stays in the text.
TEST_F(SendTest, AMediaResultThatArrivesAfterAStopKeepsItsFileAndItsMessage) {
  const QString inside = file("late.png");
  startWith(AIServiceType::falNanoBanana);
  auto p = beginSend("draw a lighthouse");
  auto call = factory.services[0]->lastCall();
  call->controller->add("Generating image...");
  pumpEvents();
  ASSERT_TRUE(state->isGeneratingMedia());
  state->stopMediaGeneration();
  EXPECT_EQ(open().messages().back().content, QStringLiteral("[Generation stopped]"));
  // The download was already running: its result still comes.
  const QString record = QStringLiteral("\n\n{\"type\":\"fal-nano-banana-image\",\"path\":\"%1\"}").arg(inside);
  call->controller->add(record);
  call->controller->close();
  finish(p);
  const ChatMessage &reply = open().messages().back();
  EXPECT_TRUE(reply.isImageMessage.value_or(false)) << reply.content.toStdString();
  EXPECT_EQ(reply.imagePath, QFileInfo(inside).canonicalFilePath());
  EXPECT_TRUE(reply.content.contains(QLatin1String("[Stopped]"))) << "shown with the stop mark";
  EXPECT_TRUE(storedAt(AIServiceType::falNanoBanana, 0).messages().back().isImageMessage.value_or(false));
}

// The quit save cancels a reply that is still streaming and stores the text so far with the stop
// mark. Restarting proves that the stored state already holds it.
TEST_F(SendTest, TheQuitSaveStoresAReplyStillStreamingAsStoppedAndEndsItsRequest) {
  startWith(AIServiceType::chatGPT);
  auto p = beginSend("question");
  auto call = factory.services[0]->lastCall();
  call->controller->add("Half an answer");
  pumpEvents();
  const auto saved = run(state->saveForQuit());
  // saveForQuit reports success through the value it returns.
  EXPECT_TRUE(*saved->value);
  EXPECT_TRUE(call->cancelled) << "stopped on the wire";
  finish(p);
  // Stored whole or in the record of changes the next start merges.
  state->dispose();
  idle();
  state.reset();
  // A fresh state is started over the same store, so the stored check below reads what survived
  // the quit.
  start();
  idle();
  EXPECT_EQ(storedAt(AIServiceType::chatGPT, 0).messages().value(1).content, QStringLiteral("Half an answer\n\n[Stopped]"));
}

// A quit before any text stores "[Generation stopped]". When the cancelled send ends afterwards it
// keeps that mark, raises no error and stores nothing else.
TEST_F(SendTest, AQuitBeforeAnyTextStoresTheStopMarkForGood) {
  startWith(AIServiceType::claude);
  auto p = beginSend("question");
  auto call = factory.services[0]->lastCall();
  const auto saved = run(state->saveForQuit());
  EXPECT_TRUE(*saved->value);
  EXPECT_TRUE(call->cancelled) << "stopped on the wire";
  EXPECT_EQ(open().messages().back().content, QStringLiteral("[Generation stopped]"));
  // The stopped send ends after the quit's save: it says the same, and no
  // failure is shown or stored.
  finish(p);
  EXPECT_EQ(open().messages().back().content, QStringLiteral("[Generation stopped]"));
  EXPECT_FALSE(state->errorMessage());
  // Stored whole or in the record of changes the next start merges.
  state->dispose();
  idle();
  state.reset();
  start();
  idle();
  EXPECT_EQ(storedAt(AIServiceType::claude, 0).messages().back().content, QStringLiteral("[Generation stopped]"));
}

// The default title stays until the first reply lands. Then the title is taken from the messages,
// and the stop mark counts as a reply.
TEST_F(SendTest, AConversationIsTitledFromItsMessagesAsSoonAsItsFirstReplyLands) {
  startWith(AIServiceType::claude);
  struct Case {
    const char *text;
    bool stop; // stopped before any text
    const char *title;
  };
  // The first case expects a title derived from the question; the second, which is stopped,
  // expects the question text with later words lowercased. The expected strings are compared
  // exactly.
  for (const Case &c : {Case{"Tell me about the French Revolution?", false, "The French Revolution"},
                        Case{"Best hiking trails near Lake Tahoe", true, "Best hiking trails near lake tahoe"}}) {
    SCOPED_TRACE(c.text);
    run(state->startNewConversation());
    // The current call count is passed so the wait sees the request of this case's conversation,
    // not an earlier one.
    auto p = beginSend(c.text, factory.services[0]->calls.size());
    auto call = factory.services[0]->lastCall();
    EXPECT_EQ(open().title(), QStringLiteral("Claude Chat")) << "until the reply lands";
    if (c.stop) {
      state->stopGenerating();
      EXPECT_EQ(open().title(), QString::fromUtf8(c.title)) << "the stop mark is the reply";
    } else {
      call->controller->add("It began in 1789.");
      call->controller->close();
    }
    finish(p);
    EXPECT_EQ(open().title(), QString::fromUtf8(c.title));
    EXPECT_EQ(storedAt(AIServiceType::claude, 0).title(), QString::fromUtf8(c.title)) << "stored with the reply";
  }
  // The drawer tells them apart at once.
  const QList<Conversation> sorted = state->getAllConversationsSorted();
  ASSERT_GE(sorted.size(), 2);
  EXPECT_NE(sorted[0].title(), sorted[1].title());
}

// The selected model decides whether a send is a chat, an image, a video or an edit. Edit wording
// leads to a Kontext edit only on an image model that has an earlier image.
TEST_F(SendTest, WhatASendIsFollowsTheModelAndWordsOnlyChooseAnEditOnImageModels) {
  struct Case {
    AIServiceType type;
    const char *text;
    bool media, video, edit;
  };
  const Case cases[] = {
      {AIServiceType::chatGPT, "Can you help me design a database schema?", false, false, false},
      {AIServiceType::claude, "Explain the motion of planets", false, false, false},
      {AIServiceType::gemini, "make it shorter and change the tone", false, false, false}, // edit words, an earlier image
      {AIServiceType::falSora2, "make the cat jump", true, true, false},                   // no edit on a video model
      {AIServiceType::falNanoBanana, "a quiet lake at dawn", true, false, false},
      {AIServiceType::falNanoBanana, "make it blue", true, false, true},
      {AIServiceType::falNanoBanana, "make an image of a boat, picture of a boat", true, false, false}, // a new image
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + aiServiceTypeToText(c.type).toStdString());
    // In the first case there is no state yet, so startWith builds it. Later cases reuse the state
    // and switch to the configured service of the case's type.
    for (const auto &record : state ? state->configuredServices() : QList<std::shared_ptr<AIService>>())
      if (record->type() == c.type) state->setCurrentService(record);
    if (!state) startWith(c.type);
    run(state->startNewConversation());
    ChatMessage earlier = message("{\"type\":\"fal-nano-banana-image\"}", MessageType::ai);
    earlier.isImageMessage = true;
    earlier.mediaUrl = QStringLiteral("https://media.test/cat.png");
    run(state->addMessage(earlier));
    const std::size_t edits = kontext->calls.size();
    // The newest service created by the factory is the one the send is expected to use.
    auto svc = factory.services.back();
    const std::size_t calls = svc->calls.size();
    // If an edit starts, it waits on the gate and then fails, so every case can end without extra
    // setup.
    kontext->failWith = QStringLiteral("Exception: the edit broke");
    kontext->gate = StreamController<int>::create(); // an edit runs until the test has looked
    auto p = probe(state->sendMessage(QString::fromUtf8(c.text)));
    // The wait ends when a queue request or an edit call appears, or when the send finishes
    // without either.
    ASSERT_TRUE(driveShortTimers(time, [&] { return svc->calls.size() > calls || kontext->calls.size() > edits || p->done; }));
    EXPECT_EQ(state->isGeneratingMedia(), c.media);
    EXPECT_EQ(state->currentMediaIsVideo(), c.video);
    EXPECT_EQ(kontext->calls.size() > edits, c.edit);
    // A chat or media request is closed with one piece, so the send can finish.
    if (svc->calls.size() > calls) {
      svc->lastCall()->controller->add("done");
      svc->lastCall()->controller->close();
    }
    // Closing the gate ends an edit that is held, and it has no effect on cases where no edit ran.
    kontext->gate->close();
    finish(p);
  }
}
