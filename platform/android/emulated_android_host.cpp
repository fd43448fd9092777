/*
 * Imitates the small part of Android's Java side that is needed to show a toast, with a real
 * second thread as the UI thread. Java objects are entries in a table, and callers hold handles
 * with an id into it. Calls are recorded first and then checked, so a call that throws is in the
 * log too. One mutex guards the table, the log, the toasts and the UI queue; it is released before
 * any runnable runs.
 */
#include "platform/android/emulated_android_host.h"

namespace platform {

namespace {

constexpr const char* kToast = "android.widget.Toast";
constexpr const char* kString = "java.lang.String";
constexpr const char* kRunnable = "java.lang.Runnable";
constexpr const char* kContext = "android.app.Application";
constexpr std::int32_t kLengthShort = 0;
constexpr std::int32_t kLengthLong = 1;

std::string ArgList(const JavaArgs& args) {
  std::string text = "(";
  for (std::size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + Describe(args[i]);
  return text + ")";
}

void ExpectArgs(const std::string& what, const JavaArgs& args, std::size_t count) {
  if (args.size() != count)
    throw JavaError(what + " takes " + std::to_string(count) + " arguments, not " + std::to_string(args.size()));
}

}  // namespace

EmulatedAndroidHost::EmulatedAndroidHost() {
  // The activity is made before the thread starts, so its handle is there for the first caller.
  activity_ = Make({kPlayerActivityClass, "", nullptr});
  uiThread_ = std::thread([this] { RunUiThread(); });
}

EmulatedAndroidHost::~EmulatedAndroidHost() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  uiThread_.join();
}

void EmulatedAndroidHost::Record(const std::string& call) {
  std::lock_guard lock(mutex_);
  // Any thread other than the UI thread is recorded as "main". This takes the mutex, so callers
  // record before they lock.
  calls_.push_back({std::this_thread::get_id() == uiThread_.get_id() ? "ui" : "main", call});
}

JavaObject EmulatedAndroidHost::Make(Object object) {
  std::lock_guard lock(mutex_);
  JavaObject handle{nextId_++, object.className};
  objects_.emplace(handle.id, std::move(object));
  return handle;
}

// Takes no lock: the caller must hold the mutex while it uses the returned reference. A null
// handle and an unknown id both end in the same Java exception.
const EmulatedAndroidHost::Object& EmulatedAndroidHost::Lookup(const JavaObject& handle) const {
  auto it = objects_.find(handle.id);
  if (!handle || it == objects_.end()) throw JavaError("java.lang.NullPointerException");
  return it->second;
}

JavaClass EmulatedAndroidHost::FindClass(const std::string& name) {
  Record("FindClass " + name);
  if (name != kPlayerActivityClass && name != kToast && name != kString && name != kRunnable)
    throw JavaError("java.lang.ClassNotFoundException: " + name);
  return JavaClass{name};
}

JavaValue EmulatedAndroidHost::GetStatic(const JavaClass& javaClass, const std::string& field) {
  Record("GetStatic " + javaClass.name + "." + field);
  if (javaClass.name == kPlayerActivityClass && field == "currentActivity") return activity_;
  if (javaClass.name == kToast && field == "LENGTH_SHORT") return kLengthShort;
  if (javaClass.name == kToast && field == "LENGTH_LONG") return kLengthLong;
  throw JavaError("java.lang.NoSuchFieldError: " + javaClass.name + "." + field);
}

JavaValue EmulatedAndroidHost::CallStatic(const JavaClass& javaClass, const std::string& method, const JavaArgs& args) {
  Record("CallStatic " + javaClass.name + "." + method + ArgList(args));
  if (javaClass.name == kToast && method == "makeText") {
    ExpectArgs("Toast.makeText", args, 3);
    std::string text;
    {
      std::lock_guard lock(mutex_);
      // The context only has to be an existing object; its class is not checked.
      Lookup(AsObject(args[0]));
      const Object& string = Lookup(AsObject(args[1]));
      if (string.className != kString) throw JavaError("Toast.makeText needs a text as its second argument");
      text = string.text;
    }
    AsInt(args[2]);
    // The toast carries its text from here to "show", which adds it to the list of shown toasts.
    // The duration is not kept.
    return Make({kToast, text, nullptr});
  }
  throw JavaError("java.lang.NoSuchMethodError: " + javaClass.name + "." + method);
}

JavaValue EmulatedAndroidHost::Call(const JavaObject& object, const std::string& method, const JavaArgs& args) {
  Record("Call " + Describe(object) + "." + method + ArgList(args));
  std::unique_lock lock(mutex_);
  const Object& target = Lookup(object);
  if (target.className == kPlayerActivityClass && method == "runOnUiThread") {
    ExpectArgs("runOnUiThread", args, 1);
    const Object& runnable = Lookup(AsObject(args[0]));
    if (!runnable.run) throw JavaError("runOnUiThread needs a java.lang.Runnable");
    // The function is copied into the queue and the call returns without waiting. A call made on
    // the UI thread is queued as well, so it runs after the current work.
    uiQueue_.push_back(runnable.run);
    lock.unlock();
    changed_.notify_all();
    return std::monostate{};
  }
  if (target.className == kPlayerActivityClass && method == "getApplicationContext") {
    ExpectArgs("getApplicationContext", args, 0);
    // Make takes the mutex itself, so it has to be released first.
    lock.unlock();
    return Make({kContext, "", nullptr});
  }
  if (target.className == kToast && method == "show") {
    ExpectArgs("Toast.show", args, 0);
    toasts_.push_back(target.text);
    return std::monostate{};
  }
  if (target.className == kRunnable && method == "run") {
    // Copied out and unlocked, because the runnable may call this host again. It runs on the
    // calling thread, not on the UI thread.
    auto run = target.run;
    lock.unlock();
    run();
    return std::monostate{};
  }
  throw JavaError("java.lang.NoSuchMethodError: " + target.className + "." + method);
}

JavaObject EmulatedAndroidHost::New(const JavaClass& javaClass, const JavaArgs& args) {
  Record("New " + javaClass.name + ArgList(args));
  if (javaClass.name == kString) {
    ExpectArgs("new String", args, 1);
    const auto* text = std::get_if<std::string>(&args[0]);
    if (!text) throw JavaError("new String needs a text");
    return Make({kString, *text, nullptr});
  }
  throw JavaError("java.lang.NoSuchMethodError: " + javaClass.name + ".<init>");
}

JavaObject EmulatedAndroidHost::Runnable(std::function<void()> run) {
  Record("Runnable");
  return Make({kRunnable, "", std::move(run)});
}

void EmulatedAndroidHost::RunUiThread() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Holding the thread keeps queued work from starting, but stopping overrides the hold, so the
    // destructor's join can finish. Work still queued then is dropped.
    changed_.wait(lock, [this] { return stopping_ || (!held_ && !uiQueue_.empty()); });
    if (stopping_) return;
    auto work = std::move(uiQueue_.front());
    uiQueue_.pop_front();
    // Covers the time when the queue is already empty but its last piece of work is still running;
    // WaitUntilIdle would otherwise return too early.
    uiBusy_ = true;
    lock.unlock();
    try {
      work();
    } catch (const JavaError& e) {
      // An exception on the UI thread stays there; it is recorded, the thread goes on.
      Record(std::string("uncaught ") + e.what());
    }
    lock.lock();
    uiBusy_ = false;
    changed_.notify_all();
  }
}

// Work that is already running is not interrupted; a hold only delays what comes after it.
void EmulatedAndroidHost::HoldUiThread(bool hold) {
  {
    std::lock_guard lock(mutex_);
    held_ = hold;
  }
  changed_.notify_all();
}

void EmulatedAndroidHost::WaitUntilIdle() {
  // The hold is lifted first, since held work would never leave the queue and the wait would not
  // end.
  HoldUiThread(false);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || (uiQueue_.empty() && !uiBusy_); });
}

std::vector<JavaCall> EmulatedAndroidHost::TakeCalls() {
  std::lock_guard lock(mutex_);
  // With 5 calls recorded and 3 taken before, this returns the last 2 and moves the mark to 5.
  // Calls still returns all 5.
  std::vector<JavaCall> fresh(calls_.begin() + static_cast<std::ptrdiff_t>(taken_), calls_.end());
  taken_ = calls_.size();
  return fresh;
}

std::vector<JavaCall> EmulatedAndroidHost::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> EmulatedAndroidHost::ShownToasts() const {
  std::lock_guard lock(mutex_);
  return toasts_;
}

}  // namespace platform
