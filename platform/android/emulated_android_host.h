#pragma once
// EmulatedAndroidHost: the Java side of an Android phone as far as the game reaches it, for
// the desktop and tests (`--platform android`). It knows the player class with its host
// activity, the activity's runOnUiThread and getApplicationContext, java.lang.String and
// android.widget.Toast; anything else throws JavaError as a missing class or method would.
//
// Runnables handed to runOnUiThread run in order on a thread of the host's own, like Android's
// UI thread. Every bridge call is recorded in order with the thread that made it, and every
// toast shown is kept, for tests and the driver to read.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/android/java_bridge.h"

namespace platform {

// One recorded bridge call: "main" or "ui" (the host's UI thread), and the call as text,
// e.g. `Call org.tintaro.engine.PlayerActivity@1.runOnUiThread(java.lang.Runnable@2)`.
struct JavaCall {
  std::string thread;
  std::string call;
  friend bool operator==(const JavaCall&, const JavaCall&) = default;
};

class EmulatedAndroidHost : public JavaBridge {
 public:
  EmulatedAndroidHost();
  // Runs nothing more: runnables still queued are dropped, the UI thread is joined.
  ~EmulatedAndroidHost() override;
  EmulatedAndroidHost(const EmulatedAndroidHost&) = delete;
  EmulatedAndroidHost& operator=(const EmulatedAndroidHost&) = delete;

  JavaClass FindClass(const std::string& name) override;
  JavaValue GetStatic(const JavaClass& javaClass, const std::string& field) override;
  JavaValue CallStatic(const JavaClass& javaClass, const std::string& method, const JavaArgs& args) override;
  JavaValue Call(const JavaObject& object, const std::string& method, const JavaArgs& args) override;
  JavaObject New(const JavaClass& javaClass, const JavaArgs& args) override;
  JavaObject Runnable(std::function<void()> run) override;

  // Holds queued runnables back (true) until released (false), to test what a late UI thread sees.
  void HoldUiThread(bool hold);
  // Waits until the UI thread has run everything queued so far (released first if held).
  void WaitUntilIdle();
  // The calls since the last TakeCalls, in order.
  std::vector<JavaCall> TakeCalls();
  // Every call recorded so far.
  std::vector<JavaCall> Calls() const;
  // The texts of the toasts shown so far, in order.
  std::vector<std::string> ShownToasts() const;

 private:
  struct Object {
    std::string className;
    std::string text;           // a java.lang.String's or a toast's text
    std::function<void()> run;  // a Runnable's callback
  };
  void Record(const std::string& call);
  JavaObject Make(Object object);
  const Object& Lookup(const JavaObject& handle) const;  // mutex_ held
  void RunUiThread();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::int64_t, Object> objects_;
  std::int64_t nextId_ = 1;
  JavaObject activity_;
  std::vector<JavaCall> calls_;
  std::size_t taken_ = 0;
  std::vector<std::string> toasts_;
  std::deque<std::function<void()>> uiQueue_;
  bool uiBusy_ = false;
  bool held_ = false;
  bool stopping_ = false;
  std::thread uiThread_;
};

}  // namespace platform
