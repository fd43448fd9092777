/*
 * Builds a scene from its JSON file in two stages. Build reads and checks the file, gathering
 * objects, controllers and the background in the builder; Commit then hands them to the engine.
 * Objects are built before controllers, because controllers are tied to objects by name. Failures
 * travel up as a false result with a text in `problem`, to which Build adds the scene's name and
 * path. Build does not empty the lists when it fails, so Commit belongs only after a Build that
 * returned true.
 */
#include "platform/engine/scene_builder.h"

#include <fstream>
#include <sstream>

#include "platform/engine/engine.h"
#include "platform/engine/json_shapes.h"

namespace platform {

namespace {

using nlohmann::json;

// Reads an optional member; false (and a problem) when it is there with the wrong shape.
template <class T>
bool ReadShape(const json& entry, const char* key, T& out, bool (*read)(const json&, T&), const char* shape,
               std::string& problem) {
  // An absent key counts as success and leaves `out` as the caller set it, so the defaults live
  // with the callers. With the key there, "position": [1, 2] gives the problem "position" must be
  // [x, y, z].
  auto it = entry.find(key);
  if (it == entry.end() || read(*it, out)) return true;
  problem = std::string("\"") + key + "\" must be " + shape;
  return false;
}

bool ReadVector3(const json& entry, const char* key, Vector3& out, std::string& problem) {
  return ReadShape(entry, key, out, Vector3FromJson, "[x, y, z]", problem);
}

bool ReadVector2(const json& entry, const char* key, Vector2& out, std::string& problem) {
  return ReadShape(entry, key, out, Vector2FromJson, "[x, y]", problem);
}

bool ReadColor(const json& entry, const char* key, Color32& out, std::string& problem) {
  return ReadShape(entry, key, out, ColorFromJson, "[r, g, b, a] from 0 to 255", problem);
}

bool ReadString(const json& entry, const char* key, std::string& out, std::string& problem) {
  auto it = entry.find(key);
  if (it == entry.end()) return true;
  if (!it->is_string()) {
    problem = std::string("\"") + key + "\" must be a text";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool ReadBool(const json& entry, const char* key, bool& out, std::string& problem) {
  auto it = entry.find(key);
  if (it == entry.end()) return true;
  if (!it->is_boolean()) {
    problem = std::string("\"") + key + "\" must be true or false";
    return false;
  }
  out = it->get<bool>();
  return true;
}

}  // namespace

// Searches in order of declaration, so when two objects share a name the first one is found, for
// parents and controllers alike.
SceneObject* SceneBuilder::ObjectNamed(const std::string& name) const {
  for (const auto& built : objects_)
    if (built.object->name == name) return built.object.get();
  return nullptr;
}

bool SceneBuilder::HasSprite(const std::string& name) const { return engine_.HasSprite(name); }
bool SceneBuilder::HasClip(const std::string& name) const { return engine_.HasClip(name); }

bool SceneBuilder::Build(const std::string& sceneName, std::string& error) {
  auto path = engine_.contentDir() / "scenes" / (sceneName + ".json");
  auto fail = [&](const std::string& problem) {
    error = "scene \"" + sceneName + "\" (" + path.string() + "): " + problem;
    return false;
  };
  // The name becomes part of a path, so a slash or ".." that could lead out of the scenes folder
  // is refused before the file is opened.
  if (sceneName.empty() || sceneName.find('/') != std::string::npos || sceneName.find("..") != std::string::npos)
    return fail("not a scene name");
  std::ifstream in(path);
  if (!in) return fail("no such scene file");
  std::stringstream text;
  text << in.rdbuf();
  json scene;
  try {
    scene = json::parse(text.str());
  } catch (const json::exception& e) {  // a number too large for a double is not a parse_error
    return fail(std::string("not valid JSON: ") + e.what());
  }
  if (!scene.is_object()) return fail("must be a JSON object");

  // Stays empty until a step fails, and the first failure ends the build. The helpers rely on this
  // when they test problem.empty() to see whether a reader has already left a message.
  std::string problem;
  if (auto camera = scene.find("camera"); camera != scene.end() && camera->is_object()) {
    Color32 background;
    if (!ReadColor(*camera, "background", background, problem)) return fail("camera: " + problem);
    // Set only when the key is there, so that Commit can tell "no background given" from a default
    // colour and leave the camera's own colour alone.
    if (camera->contains("background")) background_ = background;
  }
  const json objects = scene.value("objects", json::array());
  if (!objects.is_array()) return fail("\"objects\" must be a list");
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const json& entry = objects[i];
    std::string name, unnamed;
    // Read ahead only to label a failure. A bad name puts its message in `unnamed`, which is
    // dropped because BuildObject reports it again; the third entry without a readable name is
    // called #2.
    if (entry.is_object()) ReadString(entry, "name", name, unnamed);
    if (!BuildObject(entry, problem))
      return fail("object " + (name.empty() ? "#" + std::to_string(i) : "\"" + name + "\"") + ": " + problem);
  }
  // By now the whole object list is built, so a controller may name any object in the file, while
  // a parent must be declared before its child.
  const json controllers = scene.value("controllers", json::array());
  if (!controllers.is_array()) return fail("\"controllers\" must be a list");
  for (const auto& entry : controllers)
    if (!BuildController(entry, problem)) return fail(problem);
  return true;
}

namespace {

// The "text" part: a label or a 3D text with its value, colour, alignment, size and width.
bool AddText(SceneObject& object, const json& part, std::string& problem) {
  std::string kind = "mesh";
  // A part that is no object, a "kind" that is no text and an unknown kind all end in the same
  // message, so whatever ReadString wrote is replaced. Without a "kind" the text is a mesh.
  if (!part.is_object() || !ReadString(part, "kind", kind, problem) || (kind != "label" && kind != "mesh")) {
    problem = "\"text\" must be an object whose \"kind\" is \"label\" or \"mesh\"";
    return false;
  }
  // The casts give both branches of the conditional one type, so the code below can fill either
  // component through the shared base.
  Text& text = kind == "label" ? static_cast<Text&>(object.AddComponent<TextLabel>())
                               : static_cast<Text&>(object.AddComponent<TextMesh>());
  if (!ReadString(part, "value", text.text, problem) || !ReadColor(part, "color", text.color, problem)) return false;
  std::string align = "center";
  if (!ReadString(part, "align", align, problem)) return false;
  if (align != "center" && align != "left") {
    problem = "text \"align\" must be \"center\" or \"left\"";
    return false;
  }
  text.align = align == "left" ? TextAlign::Left : TextAlign::Center;
  auto positive = [&](const char* key, float& out) {
    auto it = part.find(key);
    if (it == part.end()) return true;
    // Zero is refused like a negative number. Leaving the key out keeps the component's own
    // default.
    if (!it->is_number() || it->get<float>() <= 0) {
      problem = std::string("text \"") + key + "\" must be a positive number";
      return false;
    }
    out = it->get<float>();
    return true;
  };
  return positive("size", text.size) && positive("maxWidth", text.maxWidth);
}

// The "collider" part: a 2D box with its size, offset and enabled flag.
bool AddCollider(SceneObject& object, const json& part, std::string& problem) {
  // The component is added before the part is checked. A refused part makes BuildObject return
  // before it queues the object, which is then destroyed.
  auto& collider = object.AddComponent<BoxCollider2D>();
  if (!part.is_object() || !ReadVector2(part, "size", collider.size, problem) ||
      !ReadVector2(part, "offset", collider.offset, problem) || !ReadBool(part, "enabled", collider.enabled, problem)) {
    // The readers leave their own message, so an empty one here means that the part was not an
    // object.
    if (problem.empty()) problem = "\"collider\" must be an object";
    return false;
  }
  return true;
}

}  // namespace

bool SceneBuilder::ReadSprite(const json& part, const char* key, Sprite& out, std::string& problem) const {
  std::string spriteName;
  if (!ReadString(part, key, spriteName, problem)) return false;
  // An absent or empty name passes and gives a sprite without a name; any other must be known to
  // the engine, so a misspelt one fails the build.
  if (!spriteName.empty() && !engine_.HasSprite(spriteName)) {
    problem = "unknown sprite \"" + spriteName + "\"";
    return false;
  }
  out = Sprite{spriteName};
  return true;
}

// An object may have both parts, and the sprite renderer is then added before the image. The key
// of the picture differs: "name" inside "sprite", but "sprite" inside "image".
bool SceneBuilder::AddPictures(SceneObject& object, const json& entry, std::string& problem) const {
  if (auto it = entry.find("sprite"); it != entry.end()) {
    auto& renderer = object.AddComponent<SpriteRenderer>();
    if (!it->is_object() || !ReadSprite(*it, "name", renderer.sprite, problem) ||
        !ReadColor(*it, "tint", renderer.color, problem)) {
      if (problem.empty()) problem = "\"sprite\" must be an object";
      return false;
    }
  }
  if (auto it = entry.find("image"); it != entry.end()) {
    auto& image = object.AddComponent<UiImage>();
    if (!it->is_object() || !ReadSprite(*it, "sprite", image.sprite, problem) ||
        !ReadColor(*it, "tint", image.color, problem)) {
      if (problem.empty()) problem = "\"image\" must be an object";
      return false;
    }
  }
  return true;
}

bool SceneBuilder::AddAudio(SceneObject& object, const json& part, std::string& problem) const {
  auto& source = object.AddComponent<AudioSource>();
  std::string clip;
  if (!part.is_object() || !ReadString(part, "clip", clip, problem)) {
    if (problem.empty()) problem = "\"audio\" must be an object";
    return false;
  }
  if (!clip.empty() && !engine_.HasClip(clip)) {
    problem = "unknown sound \"" + clip + "\"";
    return false;
  }
  source.clip = AudioClip{clip};
  return true;
}

bool SceneBuilder::AttachToParent(SceneObject& object, const std::string& parentName, bool& isTemplate,
                                  std::string& problem) {
  // Finds only objects already finished, and the one being built is not among them. An object
  // therefore cannot become its own parent, and the links cannot form a loop. It also means the
  // parent's template flag is final and already includes what it took from its own parent, so the
  // flag reaches grandchildren.
  SceneObject* parent = ObjectNamed(parentName);
  if (!parent) {
    problem = "parent \"" + parentName + "\" is not declared before it";
    return false;
  }
  Engine::Link(object.transform, parent->transform);
  // Children of a template belong to the template.
  for (const auto& built : objects_)
    if (built.object.get() == parent && built.isTemplate) isTemplate = true;
  return true;
}

bool SceneBuilder::BuildObject(const json& entry, std::string& problem) {
  if (!entry.is_object()) {
    problem = "must be a JSON object";
    return false;
  }
  std::string name;
  if (!ReadString(entry, "name", name, problem)) return false;
  if (name.empty()) {
    problem = "has no \"name\"";
    return false;
  }
  // Owned by this function until the last step, so each early return below discards the object and
  // objects_ holds only complete ones.
  auto object = std::make_unique<SceneObject>(engine_, name);
  bool active = true, isTemplate = false;
  std::string parentName;
  if (!ReadString(entry, "tag", object->tag, problem) || !ReadBool(entry, "active", active, problem) ||
      !ReadBool(entry, "template", isTemplate, problem) || !ReadString(entry, "parent", parentName, problem) ||
      !ReadVector3(entry, "position", object->transform.localPosition, problem) ||
      !ReadVector3(entry, "scale", object->transform.localScale, problem))
    return false;
  object->SetActive(active);

  // The components in this order, whatever the order of the entry's keys.
  if (!AddPictures(*object, entry, problem)) return false;
  if (auto it = entry.find("text"); it != entry.end() && !AddText(*object, *it, problem)) return false;
  if (auto it = entry.find("collider"); it != entry.end() && !AddCollider(*object, *it, problem)) return false;
  if (auto it = entry.find("audio"); it != entry.end() && !AddAudio(*object, *it, problem)) return false;
  if (!parentName.empty() && !AttachToParent(*object, parentName, isTemplate, problem)) return false;

  // Set only now because AttachToParent may have turned the flag on. Commit goes by the copy
  // stored in objects_.
  object->template_ = isTemplate;
  objects_.push_back({std::move(object), isTemplate});
  return true;
}

bool SceneBuilder::BuildController(const json& entry, std::string& problem) {
  if (!entry.is_object()) {
    problem = "a controller entry must be a JSON object";
    return false;
  }
  std::string className, objectName;
  if (!ReadString(entry, "class", className, problem) || !ReadString(entry, "object", objectName, problem)) {
    problem = "a controller's " + problem;
    return false;
  }
  std::string where = "object \"" + objectName + "\", controller \"" + className + "\": ";
  // This raw pointer is kept in controllers_ until Commit. It stays valid because moving the
  // owning unique_ptr does not move the object itself.
  SceneObject* object = ObjectNamed(objectName);
  if (!object) {
    problem = where + "no such object";
    return false;
  }
  auto behaviour = registry_.Create(className);
  if (!behaviour) {
    problem = where + "unknown controller class";
    return false;
  }
  const json fields = entry.value("fields", json::object());
  if (!fields.is_object()) {
    problem = where + "\"fields\" must be an object";
    return false;
  }
  // Binding happens after all objects are built, so a lookup by name through this builder also
  // finds objects declared late in the file.
  auto binder = FieldVisitor::Bind(fields, *this);
  behaviour->VisitFields(binder);
  if (!binder.error().empty()) {
    problem = where + binder.error();
    return false;
  }
  // Asked only after the fields are bound, so the check can look at their values. An empty answer
  // accepts the scene; any other text becomes the problem.
  if (std::string refused = behaviour->CheckScene(); !refused.empty()) {
    problem = where + refused;
    return false;
  }
  controllers_.push_back({object, std::move(behaviour)});
  return true;
}

// Gives the objects away first and attaches controllers second, so that every object has reached
// the engine before the first Attach.
void SceneBuilder::Commit() {
  if (background_) engine_.mainCamera().background = *background_;
  for (auto& built : objects_) {
    // The reference is taken before the move: built.object is null afterwards, but the object is
    // still needed for the parent test.
    SceneObject& object = *built.object;
    if (built.isTemplate)
      engine_.templates_.push_back(std::move(built.object));
    else {
      engine_.Adopt(std::move(built.object));
      // Only objects without a parent become roots; the others are linked to their parent's
      // transform. Templates are kept apart and enter neither list.
      if (!object.transform.parent()) engine_.roots_.push_back(&object.transform);
    }
  }
  objects_.clear();
  // Controllers are attached in the order of the file's "controllers" list.
  for (auto& controller : controllers_) controller.object->Attach(std::move(controller.behaviour));
  controllers_.clear();
}

}  // namespace platform
