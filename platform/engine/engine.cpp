/*
 * Keeps the tree of scene objects, runs the frames and swaps scenes. objects_ owns the live
 * objects, while roots_ and keptRoots_ hold plain pointers that give the walking order, so
 * whatever makes, moves or destroys an object must keep both in step. Destroy only parks objects
 * in destroyed_; their memory goes at the end of the frame or in a scene load. RunFrame works on
 * one list of behaviour refs for the whole frame, and a ref turns empty once its object is
 * destroyed.
 */
#include "platform/engine/engine.h"

#include <utility>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/engine/player_options.h"
#include "platform/engine/scene_builder.h"

namespace platform {

std::filesystem::path DefaultContentDir() {
  // A variable that is set but empty counts as not set.
  if (const char* dir = std::getenv("TINTARO_CONTENT_DIR"); dir && *dir) return dir;
  return TINTARO_CONTENT_DIR;
}

std::filesystem::path SpriteFile(const std::filesystem::path& contentDir, const std::string& name) {
  static const std::string kAds = "ads/";
  // Searching back from position 0 matches only at the start: "ads/banner" gives ads/banner.png,
  // while "x/ads/banner" stays under sprites.
  if (name.rfind(kAds, 0) == 0) return contentDir / "ads" / (name.substr(kAds.size()) + ".png");
  return contentDir / "sprites" / (name + ".png");
}

namespace {

std::set<std::string> FileStems(const std::filesystem::path& dir, std::initializer_list<const char*> extensions) {
  std::set<std::string> stems;
  // With an error code, a folder that cannot be opened gives an empty set instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    for (const char* extension : extensions)
      if (entry.path().extension() == extension) stems.insert(entry.path().stem().string());
  }
  return stems;
}

}  // namespace

Engine::Engine(EngineOptions options, Backend& backend, const ControllerRegistry& registry)
    : options_(std::move(options)), backend_(backend), registry_(registry) {
  if (options_.seed) random_.Seed(*options_.seed);
  std::error_code ec;
  // Must come before the preferences, whose file lies in this folder. A folder that already exists
  // is no error.
  std::filesystem::create_directories(options_.dataDir, ec);
  if (ec) throw std::runtime_error("cannot create the data folder " + options_.dataDir.string() + ": " + ec.message());
  prefs_ = std::make_unique<Preferences>(options_.dataDir / "preferences.json",
                                         [this](const std::string& warning) { log_.Warning(warning); });
  sprites_ = FileStems(options_.contentDir / "sprites", {".png"});
  // The prefix is put back so that the names match what SpriteFile takes: ads/banner.png is listed
  // as "ads/banner".
  for (const std::string& ad : FileStems(options_.contentDir / "ads", {".png"})) sprites_.insert("ads/" + ad);
  clips_ = FileStems(options_.contentDir / "sounds", {".wav", ".ogg"});
}

Engine::~Engine() {
  // Behaviours may hold refs into each other; drop every object before the services go.
  frameBehaviours_.clear();
  objects_.clear();
  templates_.clear();
  destroyed_.clear();
}

// --- Hierarchy ---

void Engine::Link(Transform& child, Transform& parent) {
  // Link leaves the root lists alone, so a caller must take a root child out of them itself.
  child.Detach();
  child.parent_ = &parent;
  parent.children_.push_back(&child);
}

void Engine::RemoveRoot(Transform& t) {
  // Clears both lists, so callers need not know which one holds the root; an absent one changes
  // nothing.
  for (auto* list : {&roots_, &keptRoots_}) list->erase(std::remove(list->begin(), list->end(), &t), list->end());
}

void Engine::Reparent(Transform& child, Transform* newParent) {
  // The walk starts at the new parent itself, so making an object its own child is refused too. A
  // cycle would make Collect recurse without end.
  for (Transform* p = newParent; p; p = p->parent())
    if (p == &child) {
      log_.Warning("object \"" + child.gameObject().name + "\" cannot become a child of its own descendant");
      return;
    }
  if (child.parent_ == newParent && newParent) {
    // Re-attaching to the same parent moves the child to the end, like any new attachment.
    Link(child, *newParent);
    return;
  }
  // A root that stayed listed after gaining a parent would be visited twice, once as a root and
  // once as a child.
  if (!child.parent_) RemoveRoot(child);
  if (newParent) {
    Link(child, *newParent);
  } else {
    child.Detach();
    // Templates stay out of the root lists, which keeps them out of scene order and so out of
    // finding, drawing and updating.
    if (!child.gameObject().template_) roots_.push_back(&child);
  }
}

void Engine::Collect(Transform& t, bool includeInactive, std::vector<SceneObject*>& out) const {
  SceneObject& o = t.gameObject();
  // A hidden object hides its whole subtree, even children that are active themselves.
  if (!includeInactive && !o.activeSelf()) return;
  out.push_back(&o);
  for (Transform* child : t.children()) Collect(*child, includeInactive, out);
}

std::vector<SceneObject*> Engine::ObjectsInOrder(bool includeInactive) const {
  std::vector<SceneObject*> out;
  out.reserve(objects_.size());
  for (Transform* root : keptRoots_) Collect(*root, includeInactive, out);
  for (Transform* root : roots_) Collect(*root, includeInactive, out);
  return out;
}

// --- Finding, making and destroying objects ---

Ref<SceneObject> Engine::FindWithTag(const std::string& tag) const {
  for (SceneObject* o : ObjectsInOrder(false))
    if (o->tag == tag) return o->ref();
  return nullptr;
}

std::vector<Ref<SceneObject>> Engine::FindGameObjectsWithTag(const std::string& tag) const {
  std::vector<Ref<SceneObject>> found;
  for (SceneObject* o : ObjectsInOrder(false))
    if (o->tag == tag) found.push_back(o->ref());
  return found;
}

Ref<SceneObject> Engine::Find(const std::string& name) const {
  for (SceneObject* o : ObjectsInOrder(false))
    if (o->name == name) return o->ref();
  return nullptr;
}

Behaviour* Engine::FindBehaviourByClass(const std::string& className) const {
  for (SceneObject* o : ObjectsInOrder(false))
    for (const auto& c : o->components())
      if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && b->ClassName() == className) return b;
  return nullptr;
}

// Gives ownership but no place in scene order; the caller still has to link the object or list it
// as a root.
SceneObject& Engine::Adopt(std::unique_ptr<SceneObject> object) {
  // Taken before the move. The object keeps its address when the map takes it over, so the key and
  // this reference stay valid.
  SceneObject& adopted = *object;
  objects_.emplace(&adopted, std::move(object));
  return adopted;
}

SceneObject& Engine::CreateObject(const std::string& name) {
  SceneObject& made = Adopt(std::make_unique<SceneObject>(*this, name));
  roots_.push_back(&made.transform);
  return made;
}

// Returns the copied root and puts the copied descendants into `made`, deepest first: for A with
// child B and grandchild C, `made` holds C, then B. Nothing is in objects_ until Instantiate
// adopts it.
std::unique_ptr<SceneObject> Engine::Copy(const SceneObject& original,
                                          std::vector<std::unique_ptr<SceneObject>>& made) {
  auto copy = std::make_unique<SceneObject>(*this, original.name);
  copy->tag = original.tag;
  copy->active_ = original.active_;
  copy->transform.localPosition = original.transform.localPosition;
  copy->transform.localScale = original.transform.localScale;
  // A component whose Clone returns null is left out of the copy.
  for (const auto& component : original.components())
    if (auto clone = component->Clone()) {
      clone->owner_ = copy.get();
      copy->components_.push_back(std::move(clone));
    }
  for (Transform* child : original.transform.children()) {
    auto childCopy = Copy(child->gameObject(), made);
    Link(childCopy->transform, copy->transform);
    made.push_back(std::move(childCopy));
  }
  return copy;
}

SceneObject& Engine::Instantiate(const SceneObject& original) {
  std::vector<std::unique_ptr<SceneObject>> made;
  auto root = Copy(original, made);
  // The order of adoption does not matter, because scene order comes from the links between
  // transforms.
  for (auto& child : made) Adopt(std::move(child));
  SceneObject& copy = Adopt(std::move(root));
  roots_.push_back(&copy.transform);
  return copy;
}

const SceneObject* Engine::Template(const std::string& name) const {
  // Only the root of a template matches; a child inside one is passed over even if it has the
  // name.
  for (const auto& t : templates_)
    if (t->name == name && !t->transform.parent()) return t.get();
  return nullptr;
}

void Engine::Destroy(SceneObject& object) {
  if (!object.alive()) return;
  if (object.template_) {
    log_.Warning("template \"" + object.name + "\" cannot be destroyed");
    return;
  }
  // Taken out of the tree first, so that no later walk in scene order reaches it.
  if (object.transform.parent())
    object.transform.Detach();
  else
    RemoveRoot(object.transform);
  // Children go with their parent; they stay linked to it until the memory is released.
  std::vector<SceneObject*> doomed;
  // Hidden children are included; left behind, they would stay in objects_ with a parent whose
  // memory is gone.
  Collect(object.transform, true, doomed);
  // Clearing the flag empties the refs at once, while destroyed_ keeps the memory, so a controller
  // can destroy its own object and still finish its step.
  for (SceneObject* o : doomed) {
    *o->alive_ = false;
    auto it = objects_.find(o);
    if (it != objects_.end()) {
      destroyed_.push_back(std::move(it->second));
      objects_.erase(it);
    }
  }
}

void Engine::DontDestroyOnLoad(SceneObject& object) {
  if (!object.alive() || object.template_) return;
  if (object.transform.parent()) {
    log_.Warning("object \"" + object.name + "\" is kept across scene loads as a root of its own");
    object.transform.Detach();
  }
  // Removed before it is added, so keeping an object twice lists it once.
  RemoveRoot(object.transform);
  keptRoots_.push_back(&object.transform);
}

void Engine::ReleaseDestroyed() { destroyed_.clear(); }

// --- Scenes ---

bool Engine::LoadSceneNow(const std::string& name, std::string& error) {
  SceneBuilder builder(*this, registry_);
  if (!builder.Build(name, error)) return false;
  // The new scene is complete; only now does the old one go.
  for (Transform* root : std::vector<Transform*>(roots_)) Destroy(root->gameObject());
  templates_.clear();
  ReleaseDestroyed();
  // A load made at once overrides a waiting request, which would otherwise replace this scene at
  // the end of the frame.
  requestedScene_.reset();
  activeScene_ = name;
  // Last, so that what it runs sees the new scene's name, and a LoadScene it leads to is not wiped
  // by the reset above.
  builder.Commit();
  return true;
}

// --- Frames ---

// A controller that throws is logged and the frame goes on, as a phone's engine keeps the app
// running: one bad step must not end the game.
template <class Step>
void Engine::Guarded(const Behaviour& behaviour, const char* stepName, Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    log_.Error(std::string(behaviour.ClassName()) + "." + stepName + " failed: " + e.what());
  }
}

void Engine::Woken(Behaviour& behaviour) {
  Guarded(behaviour, "Awake", [&] { behaviour.Awake(); });
}

// Each ref carries its object's alive flag, so the list stays usable when one behaviour destroys
// another that comes later in it.
void Engine::CollectBehaviours(std::vector<Ref<Behaviour>>& out) const {
  out.clear();
  for (SceneObject* o : ObjectsInOrder(false))
    for (const auto& c : o->components())
      if (auto* b = dynamic_cast<Behaviour*>(c.get())) out.emplace_back(b, o->alive_);
}

namespace {
// Asked again before every step, since an earlier step may have destroyed, disabled or hidden the
// behaviour. The ref is tested first because the other tests go through it.
bool Runs(const Ref<Behaviour>& b) { return b && b->enabled && b->gameObject().activeInHierarchy(); }
}  // namespace

// Plays a requested tap over two frames: asked for in an Update of frame 10, it begins in 11 and
// ends in 12. A second tap asked for in frame 11 waits for that end and begins in 13. A real touch
// drops the end of a running tap, but a tap not yet begun waits for a frame without touches.
void Engine::AddRequestedTap() {
  if (!input_.touches.empty()) {
    endingTap_.reset();
    return;
  }
  if (endingTap_) {
    input_.touches.push_back({0, *endingTap_, TouchPhase::Ended});
    endingTap_.reset();
  } else if (pendingTap_) {
    input_.touches.push_back({0, *pendingTap_, TouchPhase::Began});
    endingTap_ = std::exchange(pendingTap_, std::nullopt);
  }
}

void Engine::RunFrame(float deltaTime) {
  ++frameCount_;
  deltaTime_ = deltaTime;

  // Before the behaviours are collected, so objects that this work creates are started and updated
  // in the same frame.
  queue_.RunPending([this](const std::exception& e) { log_.Error(std::string("posted work failed: ") + e.what()); });

  CollectBehaviours(frameBehaviours_);
  for (auto& b : frameBehaviours_)
    if (Runs(b) && !b->started_) {
      // Set before the call, so a Start that throws is not tried again in every frame.
      b->started_ = true;
      Guarded(*b, "Start", [&] { b->Start(); });
    }

  backend_.ReadInput(input_);
  AddRequestedTap();

  // Behaviours started or added during this frame wait for the next one.
  for (auto& b : frameBehaviours_)
    if (Runs(b) && b->started_) Guarded(*b, "Update", [&] { b->Update(); });

  for (auto& b : frameBehaviours_) {
    if (!Runs(b) || b->routines_.empty()) continue;
    // Moved out because a step may start another routine, and adding to the list being walked
    // would invalidate the loop.
    auto running = std::move(b->routines_);
    b->routines_.clear();
    std::vector<Behaviour::Routine> waiting;
    for (auto& routine : running) {
      // A routine started in frame 7 is passed over in frame 7 and takes its first step in 8.
      if (routine.startedFrame == frameCount_ || !b) {
        waiting.push_back(std::move(routine));
        continue;
      }
      bool done = true;  // a routine that throws ends
      Guarded(*b, "routine", [&] { done = routine.step(); });
      if (!done) waiting.push_back(std::move(routine));
    }
    // Routines started while these ran come after the ones that were already waiting.
    for (auto& started : b->routines_) waiting.push_back(std::move(started));
    b->routines_ = std::move(waiting);
  }

  // Glides run on frame time, as every animation of the game does.
  for (SceneObject* o : ObjectsInOrder(false))
    if (auto* glide = o->GetComponent<EasedMove>(); glide && glide->elapsed < glide->duration)
      glide->elapsed += deltaTime;

  for (auto& b : frameBehaviours_)
    if (Runs(b) && b->started_) Guarded(*b, "OnInterfacePass", [&] { b->OnInterfacePass(); });

  backend_.Draw(*this);

  EndOfFrame();
}

void Engine::EndOfFrame() {
  ReleaseDestroyed();
  if (!requestedScene_) return;
  // A copy, because LoadSceneNow takes the name by reference and resets requestedScene_ before it
  // stores the name.
  std::string name = *requestedScene_;
  // Cleared before the attempt, so a scene that fails to load is not tried again each frame.
  requestedScene_.reset();
  // A tap asked for in the old scene would land on whatever the new one has at that point.
  pendingTap_.reset();
  std::string error;
  if (!LoadSceneNow(name, error)) log_.Error("scene not loaded: " + error);
}

void Engine::SetPaused(bool paused) {
  // Refills the list that RunFrame walks, so this must be called between frames, not from a
  // behaviour's step. Behaviours that have not started are told as well.
  CollectBehaviours(frameBehaviours_);
  for (auto& b : frameBehaviours_)
    if (Runs(b)) Guarded(*b, "OnApplicationPause", [&] { b->OnApplicationPause(paused); });
}

// --- Services ---

Ref<BoxCollider2D> Engine::Raycast(Vector2 point) const {
  Ref<BoxCollider2D> best;
  float bestZ = 0;
  for (SceneObject* o : ObjectsInOrder(false)) {
    auto* collider = o->GetComponent<BoxCollider2D>();
    if (!collider || !collider->enabled) continue;
    if (!collider->worldBox().Contains(point)) continue;
    // Later objects in scene order are drawn later, so at equal depth the later one wins.
    float z = o->transform.position().z;
    // The first hit is taken whatever its depth, as bestZ means nothing until then. Hits at depths
    // 2, 1, 1 leave the third as the result.
    if (!best || z <= bestZ) {
      best = Ref<BoxCollider2D>(collider, o->alive_);
      bestZ = z;
    }
  }
  return best;
}

void Engine::PlaySound(const AudioClip& clip) {
  // Checked before the volume, so an unknown sound is logged even while the sound is off.
  if (!clip || !HasClip(clip.name)) {
    log_.Warning("sound \"" + clip.name + "\" is not among the sounds; not played");
    return;
  }
  // Read at every play, so a change on the settings panel holds from the next sound on.
  float loudness = ReadPlayerOptions(*prefs_).loudness();
  if (loudness <= 0) return;
  backend_.PlaySound(clip.name, loudness);
}

AudioClip Engine::LoadClip(const std::string& name) {
  // The names were read once in the constructor; a file added to the folder later is not found.
  if (HasClip(name)) return AudioClip{name};
  log_.Warning("sound \"" + name + "\" not found in " + (options_.contentDir / "sounds").string());
  return AudioClip{};
}

}  // namespace platform
