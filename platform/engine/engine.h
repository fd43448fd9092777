#pragma once
// Engine: the scene model and its frame loop. It owns the objects of the active scene (and the
// ones kept alive across scene loads), the templates a scene file declares, the input of the
// frame, the camera, the log, the random generator, the preferences and the main-thread queue.
//
// One frame (RunFrame), in order:
//   1. run the work other threads posted (database completions, advertising events);
//   2. start every behaviour that has not started;
//   3. read input;
//   4. update every behaviour, in scene order;
//   5. resume routines, and move the drawn-only glides (EasedMove) on;
//   6. the interface pass;
//   7. draw;
//   8. end of frame: destroyed objects go, a requested scene load happens.
// A behaviour step (or posted work) that throws is logged as an error and the frame goes on.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/backend.h"
#include "platform/engine/behaviour.h"
#include "platform/engine/camera.h"
#include "platform/engine/components.h"
#include "platform/engine/controller_registry.h"
#include "platform/engine/input.h"
#include "platform/engine/log.h"
#include "platform/engine/main_thread_queue.h"
#include "platform/engine/random.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/services.h"
#include "platform/engine/settings.h"
#include "platform/prefs/preferences.h"

namespace platform {

struct EngineOptions {
  std::filesystem::path contentDir;  // holds scenes/, sprites/, sounds/
  std::filesystem::path dataDir;     // the per-app data folder: preferences, progress file
  std::optional<std::uint64_t> seed;
  RuntimePlatform platform = HostPlatform();
};

// The content folder: TINTARO_CONTENT_DIR from the environment, else the source tree's.
std::filesystem::path DefaultContentDir();

// The image of a sprite: content/sprites/<name>.png, or content/ads/<rest>.png for the house-ad
// images, whose names begin with "ads/" ("ads/banner").
std::filesystem::path SpriteFile(const std::filesystem::path& contentDir, const std::string& name);

class Engine {
 public:
  // Fails (throws std::runtime_error with the reason) when the data folder cannot be made.
  Engine(EngineOptions options, Backend& backend, const ControllerRegistry& registry);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- Scenes ---
  // Builds content/scenes/<name>.json and makes it the active scene at once. On failure nothing
  // changes and `error` names the scene, the object and the field.
  bool LoadSceneNow(const std::string& name, std::string& error);
  // Asks for a scene load at the end of this frame; a failure is logged and the scene stays.
  void LoadScene(const std::string& name) { requestedScene_ = name; }
  const std::string& ActiveSceneName() const { return activeScene_; }

  // The first active object with this tag, in scene order; empty when none.
  Ref<SceneObject> FindWithTag(const std::string& tag) const;
  // Every active object with this tag.
  std::vector<Ref<SceneObject>> FindGameObjectsWithTag(const std::string& tag) const;
  // The first active object with this name.
  Ref<SceneObject> Find(const std::string& name) const;
  // The first behaviour of class T on an active object; empty when none.
  template <class T>
  Ref<T> FindObjectOfType() const {
    for (SceneObject* o : ObjectsInOrder(false))
      if (T* t = o->GetComponent<T>()) return Ref<T>(t, o->alive_);
    return nullptr;
  }
  // The behaviour of that registered class on an active object.
  Behaviour* FindBehaviourByClass(const std::string& className) const;

  // A new root object, active, in the active scene.
  SceneObject& CreateObject(const std::string& name);
  // A copy of `original` (a template of the scene or any live object) with its components and
  // children; its behaviours are not copied. The copy is a root of the scene until re-parented.
  SceneObject& Instantiate(const SceneObject& original);
  // The scene file's template of that name, or nullptr.
  const SceneObject* Template(const std::string& name) const;
  // Destroys the object and its children: their refs are empty at once, the memory goes at the
  // end of the frame. Destroying twice is harmless.
  void Destroy(SceneObject& object);
  // Keeps the object (a root) when another scene is loaded.
  void DontDestroyOnLoad(SceneObject& object);

  // Objects in scene order (depth first, children in order): kept-alive ones first, then the
  // scene's roots. Hidden ones only when `includeInactive`.
  std::vector<SceneObject*> ObjectsInOrder(bool includeInactive) const;

  // --- Frames ---
  // Runs one frame whose duration is `deltaTime` seconds.
  void RunFrame(float deltaTime);
  // Duration of the last frame in seconds.
  float deltaTime() const { return deltaTime_; }
  long frameCount() const { return frameCount_; }
  // Tells every active behaviour that the app was paused (true) or resumed (false).
  void SetPaused(bool paused);

  const Input& input() const { return input_; }
  // A tap at this world point as the next frame's first touch, ended in the frame after: how a
  // key presses the button the focus ring shows, through the same tap handling as a finger.
  // Ignored in a frame that has a real touch.
  void TapNextFrame(Vector2 worldPoint) { pendingTap_ = camera_.WorldToScreenPoint({worldPoint.x, worldPoint.y, 0}); }
  Camera& mainCamera() { return camera_; }
  const Camera& mainCamera() const { return camera_; }
  // The zero-length 2D ray cast: the active, enabled collider that contains the point; where
  // several do, the nearest to the camera (smallest z), then the one drawn last. Empty when none.
  Ref<BoxCollider2D> Raycast(Vector2 worldPoint) const;

  // --- Services ---
  Log& log() { return log_; }
  Random& random() { return random_; }
  Preferences& prefs() { return *prefs_; }
  MainThreadQueue& mainThread() { return queue_; }
  Settings& settings() { return settings_; }
  Services& services() { return services_; }
  // The per-app data folder, without a trailing slash.
  std::string persistentDataPath() const { return options_.dataDir.string(); }
  const std::filesystem::path& contentDir() const { return options_.contentDir; }
  RuntimePlatform platform() const { return options_.platform; }
  Reachability internetReachability() const { return backend_.InternetReachability(); }
  // Whether the phone reports any internet connection (carrier data or a local network).
  bool HasInternet() const { return internetReachability() != Reachability::NotReachable; }
  void OpenURL(const std::string& url) { backend_.OpenURL(url); }
  // Plays a clip through the backend at the player's volume (nothing while the sound is off); a
  // clip that is not among the sounds is logged and skipped.
  void PlaySound(const AudioClip& clip);
  // The clip of that name from content/sounds, or an empty clip (and a warning) when there is none.
  AudioClip LoadClip(const std::string& name);
  bool HasSprite(const std::string& name) const { return sprites_.count(name) > 0; }
  bool HasClip(const std::string& name) const { return clips_.count(name) > 0; }
  const std::set<std::string>& spriteNames() const { return sprites_; }

 private:
  friend class SceneObject;
  friend class SceneBuilder;
  friend class Transform;
  // Awake for a behaviour just attached (deferred while a scene is being built).
  void Woken(Behaviour& behaviour);
  template <class Step>
  void Guarded(const Behaviour& behaviour, const char* stepName, Step&& step);
  void Reparent(Transform& child, Transform* newParent);
  static void Link(Transform& child, Transform& parent);
  void RemoveRoot(Transform& t);
  void CollectBehaviours(std::vector<Ref<Behaviour>>& out) const;
  void EndOfFrame();
  void AddRequestedTap();
  void Collect(Transform& t, bool includeInactive, std::vector<SceneObject*>& out) const;
  void ReleaseDestroyed();
  SceneObject& Adopt(std::unique_ptr<SceneObject> object);
  std::unique_ptr<SceneObject> Copy(const SceneObject& original, std::vector<std::unique_ptr<SceneObject>>& made);

  EngineOptions options_;
  Backend& backend_;
  const ControllerRegistry& registry_;
  Log log_;
  Random random_;
  std::unique_ptr<Preferences> prefs_;
  MainThreadQueue queue_;
  Settings settings_;
  Services services_;
  Input input_;
  Camera camera_;
  std::set<std::string> sprites_;
  std::set<std::string> clips_;

  // Every live object, owned here; roots_ and keptRoots_ give their order.
  std::unordered_map<const SceneObject*, std::unique_ptr<SceneObject>> objects_;
  std::vector<Transform*> keptRoots_;
  std::vector<Transform*> roots_;
  std::vector<std::unique_ptr<SceneObject>> templates_;
  std::vector<std::unique_ptr<SceneObject>> destroyed_;
  std::string activeScene_;
  std::optional<std::string> requestedScene_;
  float deltaTime_ = 0;
  long frameCount_ = 0;
  std::vector<Ref<Behaviour>> frameBehaviours_;
  std::optional<Vector2> pendingTap_, endingTap_;  // screen points of TapNextFrame
};

}  // namespace platform
