#pragma once
// SceneBuilder: turns content/scenes/<name>.json into scene objects and bound controllers.
// Build does all the work that can fail and keeps the result aside; Commit hands it to the
// engine. A scene that fails to build leaves the engine as it was.
//
// File format:
//   { "camera": { "background": [r, g, b, a] },
//     "objects": [ { "name": "Board", "tag": "board", "parent": "Canvas", "active": true,
//                    "template": false, "position": [x, y, z], "scale": [x, y, z],
//                    "sprite": { "name": "blue", "tint": [r, g, b, a] },
//                    "image": { "sprite": "clock", "tint": [r, g, b, a] },
//                    "text": { "kind": "label" | "mesh", "value": "...", "size": 0.4, "color": [r, g, b, a],
//                              "align": "center" | "left", "maxWidth": 2.6 },
//                    "collider": { "size": [w, h], "offset": [x, y], "enabled": true },
//                    "audio": { "clip": "click" } } ],
//     "controllers": [ { "class": "game", "object": "GameController", "fields": { ... } } ] }
// A parent is named before its children; "template" objects (and their children) are kept
// outside the scene, to be copied by the controllers.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/fields.h"

namespace platform {

class Engine;
class ControllerRegistry;
class Behaviour;

class SceneBuilder : public SceneLookup {
 public:
  SceneBuilder(Engine& engine, const ControllerRegistry& registry) : engine_(engine), registry_(registry) {}

  // Reads and builds the scene; on failure `error` names the scene, the object and the field.
  bool Build(const std::string& sceneName, std::string& error);
  // Moves the built objects into the engine and wakes the controllers, in file order.
  void Commit();

  SceneObject* ObjectNamed(const std::string& name) const override;
  bool HasSprite(const std::string& name) const override;
  bool HasClip(const std::string& name) const override;

 private:
  bool BuildObject(const nlohmann::json& entry, std::string& problem);
  // The steps of BuildObject; each names the problem it finds.
  bool ReadSprite(const nlohmann::json& part, const char* key, Sprite& out, std::string& problem) const;
  bool AddPictures(SceneObject& object, const nlohmann::json& entry, std::string& problem) const;
  bool AddAudio(SceneObject& object, const nlohmann::json& part, std::string& problem) const;
  bool AttachToParent(SceneObject& object, const std::string& parentName, bool& isTemplate, std::string& problem);
  bool BuildController(const nlohmann::json& entry, std::string& problem);

  struct Built {
    std::unique_ptr<SceneObject> object;
    bool isTemplate;
  };
  struct Controller {
    SceneObject* object;
    std::unique_ptr<Behaviour> behaviour;
  };
  Engine& engine_;
  const ControllerRegistry& registry_;
  std::vector<Built> objects_;
  std::vector<Controller> controllers_;
  std::optional<Color32> background_;
};

}  // namespace platform
