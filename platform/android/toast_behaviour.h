#pragma once
// ToastBehaviour: a controller that can show a short Android toast. Derive a controller from it
// (instead of Behaviour) to give it the pair showToastOnUiThread / showToast and the two fields
// toastString and currentActivity.
//
// The request runs on the main thread and queues the show step on the Android UI thread through
// the Java bridge; the show step reads the fields as they are when it runs, so two quick
// requests both show the second text. The two fields are handed over under one lock, so the
// show step always sees a complete pair, and the show step holds the pair rather than the
// controller, so a controller whose scene ended before its toast came up is never touched.

#include <memory>
#include <mutex>
#include <string>

#include "platform/android/java_bridge.h"
#include "platform/engine/behaviour.h"

namespace platform {

class FieldVisitor;

class ToastBehaviour : public Behaviour {
 public:
  // Off Android: returns at once, storing and showing nothing. On Android: takes the host
  // activity, stores the text and the activity, and asks the activity to run the show step on
  // its UI thread. A failing bridge call throws JavaError to the caller; without a bridge the
  // request is logged and dropped.
  void showToastOnUiThread(const std::string& toastString);
  // The show step: builds the toast from the current pair and shows it. Android UI thread only.
  void showToast();

  // The text of the most recent request; empty before the first.
  std::string toastString() const;
  // The host activity taken at the most recent request; null before the first.
  JavaObject currentActivity() const;

 protected:
  // Reports toastString and currentActivity as code fields; call it from VisitFields.
  void VisitToastFields(FieldVisitor& fields) const;

 private:
  struct Pair {
    mutable std::mutex mutex;
    std::string toastString;
    JavaObject currentActivity;
    JavaBridge* bridge = nullptr;
    void Show();
  };
  std::shared_ptr<Pair> pair_ = std::make_shared<Pair>();
};

}  // namespace platform
