#pragma once
// A text made once and sent to many: a node's JSON, an event.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace treedb {

struct SharedText {
  explicit SharedText(std::string content) : text(std::move(content)) {}
  const std::string text;
  // How many send queues hold the text now, so that memory shared by many queues is counted
  // once (the first to take it adds its size, the last to let go takes it away).
  mutable std::atomic<std::uint32_t> holders{0};
};

using SharedTextPtr = std::shared_ptr<const SharedText>;

}  // namespace treedb
