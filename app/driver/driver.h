#pragma once
// Driver: the headless game, driven one JSON command at a time. Each command line gets exactly
// one JSON answer, {"ok":true,...} or {"ok":false,"error":"..."}; the commands are listed in
// kDriverHelp and the README.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/engine.h"
#include "platform/engine/headless/headless_backend.h"

namespace app {

extern const char* const kDriverHelp;

// What the driver needs of the backend under it: input queued for coming frames, reachability,
// and the links and sounds since it last asked.
class DriverBackend {
 public:
  virtual ~DriverBackend() = default;
  virtual void QueueFrame(std::vector<platform::Touch> touches, bool escapeDown) = 0;
  virtual void SetReachability(platform::Reachability reachability) = 0;
  virtual std::vector<std::string> TakeOpenedUrls() = 0;
  virtual std::vector<std::string> TakePlayedSounds() = 0;
  // A frame in which `key` goes down.
  virtual void QueueKey(platform::Key key) = 0;
  // The volume (0 to 1) of the last sound played; 1 before any.
  virtual float LastSoundVolume() const = 0;
  // Where a screen point of the play area lies on the page (CSS pixels), for a backend that
  // draws on one; nothing elsewhere.
  virtual std::optional<platform::Vector2> PagePoint(platform::Vector2 screen) const { return std::nullopt; }
};

// The DriverBackend of a backend that has the headless backend's calls for it: QueueFrame of a
// FrameInput {touches, escapeDown, keys}, SetReachability, TakeOpenedUrls, TakePlayedSounds and
// lastVolume.
template <class B>
class DriverBackendOf : public DriverBackend {
 public:
  explicit DriverBackendOf(B& backend) : backend_(backend) {}
  void QueueFrame(std::vector<platform::Touch> touches, bool escapeDown) override {
    backend_.QueueFrame({std::move(touches), escapeDown, {}});
  }
  void SetReachability(platform::Reachability reachability) override { backend_.SetReachability(reachability); }
  std::vector<std::string> TakeOpenedUrls() override { return backend_.TakeOpenedUrls(); }
  std::vector<std::string> TakePlayedSounds() override { return backend_.TakePlayedSounds(); }
  void QueueKey(platform::Key key) override { backend_.QueueFrame({{}, false, {key}}); }
  float LastSoundVolume() const override { return backend_.lastVolume(); }

 protected:
  B& backend_;
};

// How the driver lets real time pass ("wait", a database read): it runs frames of `dt` seconds,
// each after `dt` of real time, until `holds` is true or `framesMax` frames ran, then calls
// `done` with the frames it ran and whether `holds` came true. The headless pacer sleeps; the
// browser's cannot, and calls `done` later, from the page's event loop.
class FramePacer {
 public:
  virtual ~FramePacer() = default;
  virtual void RunUntil(std::function<bool()> holds, int framesMax, float dt,
                        std::function<void(int frames, bool held)> done) = 0;
};

class Driver {
 public:
  using Reply = std::function<void(const std::string& answer)>;

  // The headless driver: frames run on the headless backend, waits sleep.
  Driver(platform::Engine& engine, platform::HeadlessBackend& backend);
  Driver(platform::Engine& engine, DriverBackend& backend, FramePacer& pacer)
      : engine_(engine), backend_(backend), pacer_(pacer) {}
  ~Driver();

  // Answers one line of input through `reply`, exactly once and never by throwing; at once for
  // every command but those that let real time pass, which answer when their pacer is done.
  void HandleLine(const std::string& line, Reply reply);
  // The answer to a line, with a pacer that finishes before it returns (the headless one).
  std::string HandleLine(const std::string& line);
  // True once a "quit" command was handled.
  bool quit() const { return quit_; }
  // The command's "op", or empty for a line that is not a command.
  static std::string CommandName(const std::string& line);

 private:
  using json = nlohmann::json;
  // The answer, or nothing when `reply` will be given it later.
  std::optional<json> Handle(const json& command, const Reply& reply);
  json Load(const json& command);
  json Step(const json& command);
  json Tap(const json& command);
  json TouchOnce(const json& command);
  json Key(const json& command);
  json Reach(const json& command);
  json Objects(const json& command);
  json Prefs();
  json SetPref(const json& command);
  json Log();
  json State(const json& command);
  void Wait(const json& command, const Reply& reply);
  json Bridge();
  std::optional<json> Database(const json& command, const Reply& reply);
  json Describe(const platform::SceneObject& object) const;

  int RunFrames(int frames, float dt);
  bool Holds(const json& condition);

  // The headless backend's adapter and pacer, when this driver made them.
  std::unique_ptr<DriverBackend> ownBackend_;
  std::unique_ptr<FramePacer> ownPacer_;
  platform::Engine& engine_;
  DriverBackend& backend_;
  FramePacer& pacer_;
  bool quit_ = false;
};

}  // namespace app
