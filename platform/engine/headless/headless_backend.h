#pragma once
// HeadlessBackend: the null backend. No window and no sound: input comes from what the caller
// queues for coming frames, reachability is whatever the caller sets, and opened links and
// played sounds are recorded for the caller to read.

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/backend.h"

namespace platform {

class HeadlessBackend : public Backend {
 public:
  // Input for a coming frame: the first queued frame is read by the next RunFrame.
  struct FrameInput {
    FrameInput() = default;
    FrameInput(std::vector<Touch> frameTouches, bool escape = false, std::vector<Key> otherKeys = {})
        : touches(std::move(frameTouches)), escapeDown(escape), keys(std::move(otherKeys)) {}
    std::vector<Touch> touches;
    bool escapeDown = false;
    std::vector<Key> keys;  // other keys that go down in that frame
  };
  // Adds a frame's input after those already queued.
  void QueueFrame(FrameInput input) { queued_.push_back(std::move(input)); }
  std::size_t QueuedFrames() const { return queued_.size(); }

  void SetReachability(Reachability reachability) { reachability_ = reachability; }

  // Links and sounds since the last call.
  std::vector<std::string> TakeOpenedUrls() { return std::exchange(openedUrls_, {}); }
  std::vector<std::string> TakePlayedSounds() { return std::exchange(playedSounds_, {}); }

  void ReadInput(Input& input) override;
  Reachability InternetReachability() override { return reachability_; }
  void OpenURL(const std::string& url) override { openedUrls_.push_back(url); }
  void PlaySound(const std::string& clip, float volume = 1) override {
    playedSounds_.push_back(clip);
    lastVolume_ = volume;
  }
  // The volume of the last sound played (1 before any).
  float lastVolume() const { return lastVolume_; }

 private:
  std::deque<FrameInput> queued_;
  Reachability reachability_ = Reachability::ReachableViaLocalAreaNetwork;
  std::vector<std::string> openedUrls_;
  std::vector<std::string> playedSounds_;
  float lastVolume_ = 1;
};

}  // namespace platform
