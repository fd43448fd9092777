/*
 * Checks that a controller, when its scene starts, compares the published count with the one
 * stored in the preferences, fetches the texts in between and sends each as a notification. The
 * first fixture runs against a real server process filled through the operator's commands; the
 * second uses an in-process database whose queries can be made to fail. In both, Check replaces
 * the controller but keeps the engine, so the stored count carries over from one check to the
 * next. A recording facility takes the place of real notifications.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/database/memory_database.h"
#include "platform/notifications/recording_notifications.h"
#include "services/notification.h"
#include "services_fixture.h"
#include "support/treedb_server_process.h"
#include "treedb/tool/commands.h"

namespace {

using namespace std::chrono_literals;
using services::Notification;

std::vector<std::string> Titles(const std::vector<platform::LocalNotification>& sent) {
  std::vector<std::string> titles;
  for (const auto& n : sent) titles.push_back(n.title);
  return titles;
}

// Started before the game's runtime, so that the runtime can be pointed at it.
struct ServerFirst {
  // A base class and not a member of the fixture: bases are built in the order they are listed, so
  // the server's address exists when RuntimeTest needs it, and the server is stopped last.
  tests::TreedbServerProcess server;
};

// The notification check against a real server, published to by the operator's tool.
class NotificationTest : public ServerFirst, public testing_support::RuntimeTest {
 protected:
  NotificationTest()
      : RuntimeTest(platform::RuntimePlatform::LinuxPlayer, server.Url()), op(server.Url(), server.OperatorToken()) {
    engine().services().Provide<platform::NotificationFacility>(&recorder);
  }
  // A fresh scene start with the controller; runs frames until the stored count is `expected`
  // (or, when it is to stay, for a while in which nothing may change).
  void Check(std::int32_t expectedCount, bool changes) {
    if (controller) engine().Destroy(controller->gameObject());
    controller = &engine().CreateObject("Notification").AddComponent<Notification>();
    // An expected change may take up to 10 s and ends the wait as soon as it is seen. An expected
    // standstill is watched for the whole second, since a change could come late.
    auto deadline = std::chrono::steady_clock::now() + (changes ? 10s : 1s);
    while (std::chrono::steady_clock::now() < deadline) {
      Frames(1);
      if (changes && engine().prefs().GetInt("notificationCount", 0) == expectedCount) break;
      // The server answers from another process, so real time has to pass between frames.
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(engine().prefs().GetInt("notificationCount", 0), expectedCount);
  }
  void Publish(const std::string& text) { treedb::NotifyCommand(op, text); }

  treedb::OperatorClient op;
  platform::RecordingNotifications recorder{engine().random()};
  Notification* controller = nullptr;
};

TEST_F(NotificationTest, FetchesOnlyWhatWasPublishedSinceTheLastCheck) {
  for (const char* text : {"first", "second", "third"}) Publish(text);
  Check(3, true);
  EXPECT_EQ(Titles(recorder.sent), (std::vector<std::string>{"first", "second", "third"}));
  for (const auto& n : recorder.sent) {
    EXPECT_EQ(n.message, "Notification with app icon");
    EXPECT_EQ(n.delay, 5000ms);
    EXPECT_EQ(n.largeIcon, "app_icon");
    EXPECT_EQ(n.smallIcon, platform::NotificationIcon::Event);
    EXPECT_EQ(n.smallIconColor, (platform::NotificationColor{0, 0.6f, 1, 1}));
  }
  EXPECT_EQ(controller->mDatabaseRef.PathText(), "/");

  // The recorder keeps what earlier checks sent; emptied here, it shows only what the next check
  // adds.
  recorder.sent.clear();
  Check(3, false);
  EXPECT_TRUE(recorder.sent.empty());

  Publish("fourth");
  Publish("fifth");
  // The stored count is 3 and the published one 5, so just the texts numbered 4 and 5 are fetched.
  Check(5, true);
  EXPECT_EQ(Titles(recorder.sent), (std::vector<std::string>{"fourth", "fifth"}));
}

TEST_F(NotificationTest, ALoweredCountFetchesNothingUntilItExceedsTheStoredOneAgain) {
  for (const char* text : {"a", "b", "c"}) Publish(text);
  Check(3, true);
  recorder.sent.clear();

  // Now 2 is published and 3 stored. The stored count is not lowered to match, which is why the
  // next text is passed over.
  treedb::PutCommand(op, "Notifications/count", "2");
  Check(3, false);
  Publish("d");  // count 3: not above the stored count yet
  Check(3, false);
  EXPECT_TRUE(recorder.sent.empty());
  Publish("e");  // count 4
  Check(4, true);
  // With 3 stored and 4 published, only text 4 is fetched. "d" took number 3, which counts as
  // already seen, so it is never sent.
  EXPECT_EQ(Titles(recorder.sent), std::vector<std::string>{"e"});
}

TEST_F(NotificationTest, AServerThatIsDownChangesNothing) {
  Publish("lost?");
  // The text was published but can no longer be read, so the stored count has to stay at 0.
  server.Stop();
  Check(0, false);
  EXPECT_TRUE(recorder.sent.empty());
}

// The in-process database, whose queries can be made to fail while plain reads go on working.
class FlakyDatabase : public platform::MemoryDatabase {
 public:
  FlakyDatabase(platform::MainThreadQueue& mainThread, platform::Log& log)
      : MemoryDatabase(mainThread, log), mainThread_(mainThread) {}
  bool failQueries = false;

 protected:
  void Read(const platform::DatabasePath& path, const platform::DatabaseQueryShape& query,
            platform::ReadDone done) override {
    // A query with an order fails while a plain read passes through, so the count arrives and the
    // fetch of the texts does not. The failure is posted to the main thread's queue, so the caller
    // gets it after Read has returned and not from inside it.
    if (failQueries && query.order != platform::DatabaseQueryShape::Order::None)
      mainThread_.Post([done] { done(platform::DatabaseResult::Failure("connection reset")); });
    else
      MemoryDatabase::Read(path, query, std::move(done));
  }

 private:
  platform::MainThreadQueue& mainThread_;
};

class NotificationOfflineTest : public testing_support::RuntimeTest {
 protected:
  NotificationOfflineTest() {
    // Both services have to be in place before a controller is created, as it looks for them in
    // the engine.
    engine().services().Provide<platform::DatabaseClient>(&database);
    engine().services().Provide<platform::NotificationFacility>(&recorder);
  }
  void Check() {
    if (controller) engine().Destroy(controller->gameObject());
    controller = &engine().CreateObject("Notification").AddComponent<Notification>();
    // The in-process database answers through the frames' own queue, so a few frames are enough
    // and no real time need pass.
    Frames(5);
  }
  FlakyDatabase database{engine().mainThread(), engine().log()};
  platform::RecordingNotifications recorder{engine().random()};
  Notification* controller = nullptr;
};

TEST_F(NotificationOfflineTest, AFailedFetchKeepsTheTextsForTheNextCheck) {
  database.Seed({"Notifications"}, {{"1", "one"}, {"2", "two"}, {"count", 2}});
  database.failQueries = true;
  Check();
  EXPECT_TRUE(recorder.sent.empty());
  // Had the count been stored before the fetch succeeded, the next check would compare 2 with 2
  // and both texts would be lost.
  EXPECT_EQ(engine().prefs().GetInt("notificationCount", 0), 0);

  database.failQueries = false;
  Check();
  EXPECT_EQ(Titles(recorder.sent), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(engine().prefs().GetInt("notificationCount", 0), 2);
}

TEST_F(NotificationOfflineTest, ACountThatIsMissingOrNotADecimalIntegerEndsTheCheck) {
  // In turn: no count at all, text that is no number, a fraction, a number too large for 32 bits,
  // and an object. Each leaves the stored count at 0, so the cases don't affect one another.
  for (const platform::DatabaseJson& count :
       {platform::DatabaseJson(nullptr), platform::DatabaseJson("many"), platform::DatabaseJson(2.5),
        platform::DatabaseJson("99999999999"), platform::DatabaseJson::object({{"n", 2}})}) {
    SCOPED_TRACE(count.dump());
    database.Seed({"Notifications"}, {{"1", "one"}, {"count", count}});
    Check();
    EXPECT_TRUE(recorder.sent.empty());
    EXPECT_EQ(engine().prefs().GetInt("notificationCount", 0), 0);
  }
  // A count stored as decimal text counts like a number.
  database.Seed({"Notifications"}, {{"1", "one"}, {"count", "1"}});
  Check();
  EXPECT_EQ(Titles(recorder.sent), std::vector<std::string>{"one"});
}

TEST_F(NotificationOfflineTest, SampleOperationsUseTheirFixedForms) {
  controller = &engine().CreateObject("Notification").AddComponent<Notification>();
  // No frame has run, so the operations work without the controller's start-up and its check adds
  // nothing to the list.
  controller->ScheduleSimple();
  controller->ScheduleCustom();
  controller->CancelAll();
  ASSERT_EQ(recorder.sent.size(), 2u);
  EXPECT_EQ(recorder.sent[0].title, "Simple notification");
  EXPECT_EQ(recorder.sent[0].largeIcon, "");
  EXPECT_EQ(recorder.sent[0].smallIcon, platform::NotificationIcon::Bell);
  const auto& custom = recorder.sent[1];
  EXPECT_EQ(custom.title, "Custom notification");
  EXPECT_EQ(custom.message, "Message");
  EXPECT_EQ(custom.ticker, "Ticker");
  EXPECT_EQ(custom.smallIcon, platform::NotificationIcon::Heart);
  EXPECT_EQ(custom.smallIconColor, (platform::NotificationColor{0, 0.5f, 0, 1}));
  EXPECT_EQ(custom.largeIcon, "app_icon");
  // The recorder counts the cancellation and leaves its list as it was, so both notifications
  // could be examined above.
  EXPECT_EQ(recorder.cancelAlls, 1);
}

TEST(ParseCountTest, AcceptsDecimal32BitIntegersOnly) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  // Blanks around the number and a leading sign are accepted. 2147483647 is the largest 32-bit
  // value and one more is refused, not wrapped; a lone sign, a fraction, hexadecimal and quoted
  // digits are refused as well.
  for (const Case& c : {Case{"3", 3}, Case{" 42 ", 42}, Case{"+7", 7}, Case{"-2", -2}, Case{"2147483647", 2147483647},
                        Case{"2147483648", std::nullopt}, Case{"", std::nullopt}, Case{"3.0", std::nullopt},
                        Case{"0x10", std::nullopt}, Case{"\"3\"", std::nullopt}, Case{"+", std::nullopt}})
    EXPECT_EQ(services::ParseCount(c.text), c.value) << c.text;
}

}  // namespace
