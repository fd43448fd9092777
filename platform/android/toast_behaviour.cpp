/*
 * Splits a toast request into two steps that share one mutex-guarded pair. The request fills the
 * pair and posts a Runnable through the host activity; the Runnable later copies the pair out and
 * makes the Java calls that build and show the toast. The accessors and the field report read the
 * same pair under the same lock.
 */
#include "platform/android/toast_behaviour.h"

#include "platform/engine/engine.h"
#include "platform/engine/fields.h"

namespace platform {

void ToastBehaviour::showToastOnUiThread(const std::string& toastString) {
  if (engine().platform() != RuntimePlatform::Android) return;
  JavaBridge* bridge = engine().services().Get<JavaBridge>();
  if (!bridge) {
    engine().log().Warning("no Java bridge on this Android host; toast not shown: " + toastString);
    return;
  }
  // The activity is fetched before anything is stored, so a JavaError here leaves the pair of the
  // previous request intact.
  JavaClass player = bridge->FindClass(kPlayerActivityClass);
  JavaObject activity = AsObject(bridge->GetStatic(player, "currentActivity"));
  {
    // The lock ends with this block, before the bridge is called: a bridge that ran the Runnable
    // inside that call would otherwise lock the same mutex twice.
    std::lock_guard lock(pair_->mutex);
    pair_->toastString = toastString;
    pair_->currentActivity = activity;
    pair_->bridge = bridge;
  }
  // The show step keeps the pair alive, so a toast asked for just before a scene change still shows.
  JavaArgs args{bridge->Runnable([pair = pair_] { pair->Show(); })};
  bridge->Call(activity, "runOnUiThread", args);
}

void ToastBehaviour::showToast() { pair_->Show(); }

void ToastBehaviour::Pair::Show() {
  std::string text;
  JavaObject activity;
  JavaBridge* javaBridge;
  {
    std::lock_guard lock(mutex);
    text = toastString;
    activity = currentActivity;
    javaBridge = bridge;
  }
  // Null until a first request has stored a bridge, so a show step run before that does nothing.
  if (!javaBridge) return;
  JavaObject context = AsObject(javaBridge->Call(activity, "getApplicationContext", {}));
  JavaClass toastClass = javaBridge->FindClass("android.widget.Toast");
  JavaObject javaString = javaBridge->New(javaBridge->FindClass("java.lang.String"), {text});
  std::int32_t duration = AsInt(javaBridge->GetStatic(toastClass, "LENGTH_SHORT"));
  JavaObject toast = AsObject(javaBridge->CallStatic(toastClass, "makeText", {context, javaString, duration}));
  javaBridge->Call(toast, "show", {});
}

std::string ToastBehaviour::toastString() const {
  std::lock_guard lock(pair_->mutex);
  return pair_->toastString;
}

JavaObject ToastBehaviour::currentActivity() const {
  std::lock_guard lock(pair_->mutex);
  return pair_->currentActivity;
}

// Before the first request the activity is reported as the text null.
void ToastBehaviour::VisitToastFields(FieldVisitor& fields) const {
  fields.Code("toastString", toastString());
  fields.Code("currentActivity", Describe(currentActivity()));
}

}  // namespace platform
