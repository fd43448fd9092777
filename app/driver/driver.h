#pragma once
// Driver: the headless game, driven one JSON command at a time. Each command line gets exactly
// one JSON answer, {"ok":true,...} or {"ok":false,"error":"..."}; the commands are listed in
// kDriverHelp and the README.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/engine/engine.h"
#include "platform/engine/headless/headless_backend.h"

namespace app {

extern const char* const kDriverHelp;

class Driver {
 public:
  Driver(platform::Engine& engine, platform::HeadlessBackend& backend) : engine_(engine), backend_(backend) {}

  // Answers one line of input; never throws.
  std::string HandleLine(const std::string& line);
  // True once a "quit" command was handled.
  bool quit() const { return quit_; }

 private:
  using json = nlohmann::json;
  json Handle(const json& command);
  json Load(const json& command);
  json Step(const json& command);
  json Tap(const json& command);
  json TouchOnce(const json& command);
  json Key(const json& command);
  json Reach(const json& command);
  json Objects(const json& command);
  json SetPref(const json& command);
  json Log();
  json State(const json& command);
  json Wait(const json& command);
  json Bridge();
  json Database(const json& command);

  int RunFrames(int frames, float dt);
  bool Holds(const json& condition);

  platform::Engine& engine_;
  platform::HeadlessBackend& backend_;
  bool quit_ = false;
};

}  // namespace app
