// The memory account of the event streams: shared texts count once, and past the total the
// streams with the most unsent bytes go first, with one log line for the lot.

#include "treedb/server/stream_memory.h"
#include "treedb/server/log.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <vector>

namespace {

using namespace treedb;

// A stream whose queue is one text of its own, let go when it is dropped.
class FakeStream : public MemoryHolder {
 public:
  FakeStream(StreamMemory& memory, std::size_t queued, int secondsBehind)
      : memory_(memory),
        text_(std::string(queued, 'x')),
        since_(std::chrono::steady_clock::now() - std::chrono::seconds(secondsBehind)) {
    memory_.Hold(text_);
  }
  ~FakeStream() override {
    if (!dropped) memory_.Release(text_);
  }
  std::size_t QueuedBytes() const override { return text_.text.size(); }
  std::chrono::steady_clock::time_point OldestQueuedAt() const override { return since_; }
  void Drop() override {
    if (!dropped) memory_.Release(text_);
    dropped = true;
  }
  bool dropped = false;

 private:
  StreamMemory& memory_;
  SharedText text_;
  std::chrono::steady_clock::time_point since_;
};

TEST(StreamMemory, ATextHeldByManyQueuesCountsOnce) {
  boost::asio::io_context io;
  StreamMemory memory(io, 1 << 20);
  const SharedText event(std::string(1000, 'x'));
  for (int i = 0; i < 20; ++i) memory.Hold(event);
  EXPECT_EQ(memory.Bytes(), 1000u);
  for (int i = 0; i < 19; ++i) memory.Release(event);
  EXPECT_EQ(memory.Bytes(), 1000u);
  memory.Release(event);
  EXPECT_EQ(memory.Bytes(), 0u);
}

TEST(StreamMemory, PastTheTotalTheSlowestStreamsAreDroppedFirstAndLoggedOnce) {
  std::vector<std::string> lines;
  SetLogSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  boost::asio::io_context io;
  StreamMemory memory(io, 10000, std::chrono::milliseconds(20));
  // Bytes queued and how far behind each stream is; 12,000 bytes together, over the total, so
  // a sweep is posted.
  const std::pair<std::size_t, int> shapes[] = {{500, 9}, {6000, 1}, {100, 0}, {4000, 5}, {1400, 3}};
  std::vector<std::shared_ptr<FakeStream>> streams;
  for (const auto& [queued, behind] : shapes) {
    streams.push_back(std::make_shared<FakeStream>(memory, queued, behind));
    memory.Register(streams.back().get(), streams.back());
  }
  io.run_for(std::chrono::milliseconds(100));
  // Down to three quarters of the total (7,500 bytes), the furthest behind first: 9 s, then 5 s.
  EXPECT_TRUE(streams[0]->dropped);
  EXPECT_TRUE(streams[3]->dropped);
  EXPECT_FALSE(streams[1]->dropped || streams[2]->dropped || streams[4]->dropped);
  EXPECT_EQ(memory.Bytes(), 7500u);
  memory.CountBacklogDrop();
  memory.CountBacklogDrop();
  io.restart();
  io.run_for(std::chrono::milliseconds(100));
  SetLogSinkForTesting({});
  std::size_t dropLines = 0;
  for (const auto& line : lines) dropLines += line.find("event=stream_dropped") != std::string::npos;
  EXPECT_GE(dropLines, 1u);
  EXPECT_LE(dropLines, 2u) << "one line per interval, not one per stream";
  EXPECT_EQ(memory.Dropped(), 4u);
  for (auto& stream : streams) memory.Unregister(stream.get());
}

}  // namespace
