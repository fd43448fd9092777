/*
 * Follows a toast request from the game's thread to the emulated Android UI thread. The request
 * stores its text and the current activity and queues a step; the step later builds and shows the
 * toast on the UI thread. The host records the Java calls with their thread, so tests wait until
 * it is idle before they compare. On other platforms there is no host and a request does nothing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/driver/driver.h"
#include "app/game_runtime.h"
#include "platform/android/toast_behaviour.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using platform::JavaCall;

// Adds only the class name, so that the behaviour under test can be put on an object.
struct Toaster : platform::ToastBehaviour {
  std::string_view ClassName() const override { return "Toaster"; }
};

class ToastTest : public ::testing::Test {
 protected:
  void Start(platform::RuntimePlatform platform) {
    app::GameOptions options;
    options.dataDir = data.path();
    options.platform = platform;
    runtime = std::make_unique<app::GameRuntime>(options, backend);
  }
  Toaster& NewToaster() { return runtime->engine().CreateObject("Toaster").AddComponent<Toaster>(); }
  // Only to be used after a start as Android; elsewhere the pointer is null.
  platform::EmulatedAndroidHost& host() { return *runtime->androidHost(); }

  testing_support::TempDir data;
  platform::HeadlessBackend backend;
  std::unique_ptr<app::GameRuntime> runtime;
};

TEST_F(ToastTest, OffAndroidARequestStoresAndShowsNothing) {
  Start(platform::RuntimePlatform::LinuxPlayer);
  Toaster& toaster = NewToaster();
  toaster.showToastOnUiThread("Please, check your internet connection");
  EXPECT_EQ(toaster.toastString(), "");
  EXPECT_FALSE(toaster.currentActivity());
  EXPECT_EQ(runtime->androidHost(), nullptr);
  EXPECT_EQ(runtime->engine().services().Get<platform::JavaBridge>(), nullptr);
}

TEST_F(ToastTest, RequestQueuesTheShowStepWhichBuildsTheToastOnTheUiThread) {
  Start(platform::RuntimePlatform::Android);
  Toaster& toaster = NewToaster();
  toaster.showToastOnUiThread("Please, check your network connection.");
  host().WaitUntilIdle();

  EXPECT_EQ(toaster.toastString(), "Please, check your network connection.");
  EXPECT_EQ(toaster.currentActivity().className, platform::kPlayerActivityClass);
  const std::string activity = std::string(platform::kPlayerActivityClass) + "@1";
  // The number after @ counts objects in the order they are handed out: activity 1, runnable 2,
  // context 3, string 4, toast 5. An added or moved call that yields an object therefore shifts
  // the later numbers.
  const std::vector<JavaCall> expected = {
      {"main", std::string("FindClass ") + platform::kPlayerActivityClass},
      {"main", std::string("GetStatic ") + platform::kPlayerActivityClass + ".currentActivity"},
      {"main", "Runnable"},
      {"main", "Call " + activity + ".runOnUiThread(java.lang.Runnable@2)"},
      {"ui", "Call " + activity + ".getApplicationContext()"},
      {"ui", "FindClass android.widget.Toast"},
      {"ui", "FindClass java.lang.String"},
      {"ui", "New java.lang.String(\"Please, check your network connection.\")"},
      {"ui", "GetStatic android.widget.Toast.LENGTH_SHORT"},
      {"ui", "CallStatic android.widget.Toast.makeText(android.app.Application@3, java.lang.String@4, 0)"},
      {"ui", "Call android.widget.Toast@5.show()"},
  };
  EXPECT_EQ(host().Calls(), expected);
  EXPECT_EQ(host().ShownToasts(), std::vector<std::string>{"Please, check your network connection."});
}

TEST_F(ToastTest, ShowStepsReadThePairAsItIsWhenTheyRun) {
  Start(platform::RuntimePlatform::Android);
  Toaster& first = NewToaster();
  Toaster& other = NewToaster();
  // Holds the steps back until the requests are made, so that the second text replaces the first
  // before a step reads it.
  host().HoldUiThread(true);
  first.showToastOnUiThread("Please, check your internet connection");
  first.showToastOnUiThread("Sorry, the servers are undergoing maintenance at the moment. Please try again soon.");
  other.showToastOnUiThread("");
  host().WaitUntilIdle();
  // Three steps give three toasts: the first two both read the later text, while the other
  // behaviour has a pair of its own, whose empty text is still shown.
  EXPECT_EQ(host().ShownToasts(),
            (std::vector<std::string>{
                "Sorry, the servers are undergoing maintenance at the moment. Please try again soon.",
                "Sorry, the servers are undergoing maintenance at the moment. Please try again soon.", ""}));
}

TEST_F(ToastTest, AToastAskedForJustBeforeItsOwnerGoesStillShows) {
  Start(platform::RuntimePlatform::Android);
  Toaster& toaster = NewToaster();
  host().HoldUiThread(true);
  toaster.showToastOnUiThread("Please, check your internet connection");
  runtime->engine().Destroy(toaster.gameObject());
  // The frame completes the destruction while the step is still held, so the step must not depend
  // on its owner being alive.
  runtime->engine().RunFrame(1.0f / 60);
  host().WaitUntilIdle();
  EXPECT_EQ(host().ShownToasts(), std::vector<std::string>{"Please, check your internet connection"});
}

TEST_F(ToastTest, DriverReportsTheBridgeCallsOnlyWithTheAndroidHost) {
  Start(platform::RuntimePlatform::Android);
  app::Driver driver(runtime->engine(), backend);
  NewToaster().showToastOnUiThread("hi");
  json answer = json::parse(driver.HandleLine(R"({"op":"bridge"})"));
  ASSERT_EQ(answer["ok"], true) << answer;
  // The same 11 calls as in the full list above, 4 on the main thread and 7 on the UI thread, so
  // index 10 is the final show().
  EXPECT_EQ(answer["calls"].size(), 11u);
  EXPECT_EQ(answer["calls"][10], (json{{"thread", "ui"}, {"call", "Call android.widget.Toast@5.show()"}}));
  EXPECT_EQ(answer["toasts"], (json{"hi"}));
  // An answer hands over the calls made since the previous one, so asking again at once gives an
  // empty list.
  EXPECT_EQ(json::parse(driver.HandleLine(R"({"op":"bridge"})"))["calls"], json::array());

  // Start builds the new runtime before it lets go of the old one; the reset keeps two from
  // sharing the backend and data directory.
  runtime.reset();
  Start(platform::RuntimePlatform::LinuxPlayer);
  app::Driver desktop(runtime->engine(), backend);
  EXPECT_EQ(json::parse(desktop.HandleLine(R"({"op":"bridge"})"))["ok"], false);
}

}  // namespace
