// /healthz and /metrics over a store that stops answering or cannot tell its size: the answer
// says so without the store's reason, and the metrics leave out what the store cannot tell.

#include "treedb/server/log.h"
#include "treedb/server/metrics.h"
#include "treedb/server/operations.h"

#include <gtest/gtest.h>

namespace treedb {
namespace {

// A store whose health the test chooses; nothing is ever written to it.
class FakeStore : public Store {
 public:
  void Open(Tree&, const SeedReader&) override {}
  void Start(StoreHost&) override {}
  void Commit(std::vector<StoreWrite>) override {}
  // Calls back at once and without a Reply, so nothing waits for this store.
  void Sync(std::function<void(std::optional<Reply>)> ready) override { ready(std::nullopt); }
  // Calls done before returning, so a test has its answer as soon as CheckHealth returns, without
  // running io.
  void CheckHealth(std::function<void(std::string)> done) override { done(problem); }
  std::uint64_t AppliedRevision() const override { return 0; }
  std::string Name() const override { return "fake"; }

  std::string problem;
};

class OperationsReplies : public ::testing::Test {
 protected:
  // The log sink is shared by the whole process, so it is reset before each test as well as after
  // it.
  void SetUp() override {
    ResetLogForTesting();
    SetLogSinkForTesting([this](const std::string& line) { log += line; });
  }
  // The sink captures this fixture and must not outlive it.
  void TearDown() override { ResetLogForTesting(); }

  // Declared in the order of use: service is built from io and store, and context from io and
  // service.
  boost::asio::io_context io;
  FakeStore store;
  DatabaseService service{io, store, std::make_unique<Tree>(), Rules(), "token"};
  ServerContext context{io, service, Limits{}};
  std::string log;
};

// Both checks go through the same context, so the second answer must follow the store's new state
// instead of repeating the first.
TEST_F(OperationsReplies, HealthIs503WhenTheStoreDoesNotAnswerAndTellsOnlyTheLog) {
  Reply reply;
  CheckHealth(context, [&](Reply answer) { reply = std::move(answer); });
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"status":"ok"})");

  store.problem = "etcd at 10.0.0.5:2379 does not answer";
  CheckHealth(context, [&](Reply answer) { reply = std::move(answer); });
  EXPECT_EQ(reply.status, 503u);
  // The exact body leaves no room for the store's reason, which must turn up in the log instead.
  EXPECT_EQ(reply.body, R"({"status":"unavailable"})");
  EXPECT_NE(log.find("10.0.0.5"), std::string::npos) << log;
}

// FakeStore defines nothing that reports a size, so the sample has to be absent, not zero.
TEST_F(OperationsReplies, MetricsLeaveOutTheSizeOfAStoreThatCannotTellIt) {
  const Reply reply = MetricsReply(context);
  EXPECT_EQ(reply.contentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(reply.body.find("treedb_store_size_bytes"), std::string::npos);
  EXPECT_EQ(reply.body.find("treedb_journal_"), std::string::npos);
  // The newline pins the whole value, so a longer number starting with 0 does not match.
  EXPECT_NE(reply.body.find("treedb_open_streams 0\n"), std::string::npos);
}

// Buckets are cumulative and include their bound. 300 and 500 microseconds give 2 at 0.0005 and
// still 2 at 0.001; the two of 2000 make 4 from 0.0025 on; the 30 seconds exceed the 5 second
// bound and count only in +Inf, making 5.
TEST(MetricsText, TheWriteHistogramsBucketsCountEveryWriteUpToTheirBound) {
  Metrics metrics;
  using std::chrono::microseconds;
  for (const auto took :
       {microseconds(300), microseconds(500), microseconds(2000), microseconds(2000), microseconds(30'000'000)})
    metrics.ObserveWrite(took);
  const std::string text = metrics.Render(Snapshot{});
  for (const auto& [bound, count] : std::vector<std::pair<std::string, int>>{
           {"0.0005", 2}, {"0.001", 2}, {"0.0025", 4}, {"0.005", 4}, {"5", 4}, {"+Inf", 5}}) {
    const std::string sample =
        "treedb_write_duration_seconds_bucket{le=\"" + bound + "\"} " + std::to_string(count) + "\n";
    EXPECT_NE(text.find(sample), std::string::npos) << sample;
  }
}

}  // namespace
}  // namespace treedb
