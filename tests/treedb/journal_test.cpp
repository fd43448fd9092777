// The journal of the SQLite store: merged row changes leave the rows as the changes in order
// would, a start replays what SQLite lacks and refuses a journal that is damaged or foreign, and
// a journal that cannot be written or applied loses nothing answered.

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"
#include "treedb/server/sqlite_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <thread>

namespace {

using namespace treedb;
using Rows = std::map<std::string, std::string>;

void ApplyInOrder(Rows& rows, RowOp op, const std::string& path, const std::string& json) {
  if (op == RowOp::Put) {
    rows[path] = json;
  } else if (op == RowOp::DeleteExact) {
    rows.erase(path);
  } else {
    rows.erase(rows.lower_bound(path + "/"), rows.lower_bound(path + "0"));
  }
}

TEST(RowChanges, MergedChangesLeaveTheRowsTheChangesInOrderLeave) {
  // Paths that nest, share prefixes without nesting ("/a" and "/ab"), and the root.
  const std::vector<std::string> paths = {"", "/", "/a", "/a/b", "/a/b/c", "/ab", "/a/c", "/b"};
  std::mt19937 random(7);
  for (int run = 0; run < 3000; ++run) {
    Rows start;
    for (const auto& path : paths) {
      if (!path.empty() && random() % 2) start[path] = "0";
    }
    Rows inOrder = start;
    RowChanges merged;
    std::string record;
    const int count = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) {
      const auto op = std::array{RowOp::Put, RowOp::DeleteExact, RowOp::DeleteBelow}[random() % 3];
      const std::string& path = paths[random() % paths.size()];
      const std::string json = std::to_string(i + 1);
      ApplyInOrder(inOrder, op, path, json);
      AppendRowOp(record, op, path, json);
    }
    merged.AddRecord(record);
    Rows result = start;
    for (const auto& below : merged.DeletedBelow()) ApplyInOrder(result, RowOp::DeleteBelow, below, "");
    for (const auto& [path, json] : merged.Exact()) {
      if (json) {
        result[path] = *json;
      } else {
        result.erase(path);
      }
    }
    ASSERT_EQ(result, inOrder) << "run " << run;
    for (const auto& [path, json] : start) {
      if (!inOrder.contains(path) && !merged.Exact().contains(path)) {
        EXPECT_TRUE(merged.Covers(path)) << path;
      }
    }
  }
}

std::string Changes(const std::string& path, const std::string& json) {
  std::string record;
  AppendRowOp(record, RowOp::Put, path, json);
  return record;
}

const std::string kId(Journal::kIdBytes, 'i');

std::vector<std::uint64_t> Numbers(const std::vector<JournalRecord>& records) {
  std::vector<std::uint64_t> numbers;
  for (const auto& record : records) numbers.push_back(record.number);
  return numbers;
}

void Resize(const std::filesystem::path& file, std::uintmax_t size) { std::filesystem::resize_file(file, size); }

void FlipByte(const std::filesystem::path& file, std::uintmax_t at) {
  std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
  stream.seekg(static_cast<std::streamoff>(at));
  const char byte = static_cast<char>(stream.get() ^ 0x20);
  stream.seekp(static_cast<std::streamoff>(at));
  stream.put(byte);
}

TEST(Journal, ARecordCutShortAtTheEndIsDroppedAndDamageBeforeTheLastStopsTheStart) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& file, const std::vector<std::uintmax_t>& ends)> damage;
    std::vector<std::uint64_t> recovered;  // empty with `refusal`
    const char* refusal = nullptr;
  };
  const std::vector<Case> cases = {
      {"untouched", [](auto&, auto&) {}, {1, 2, 3, 4, 5}},
      {"the last record cut short", [](auto& file, auto& ends) { Resize(file, ends[4] - 3); }, {1, 2, 3, 4}},
      {"cut inside the last record's header", [](auto& file, auto& ends) { Resize(file, ends[3] + 5); }, {1, 2, 3, 4}},
      {"the last record's text damaged", [](auto& file, auto& ends) { FlipByte(file, ends[4] - 2); }, {1, 2, 3, 4}},
      {"zeros after the last", [](auto& file, auto& ends) { Resize(file, ends[4] + 4096); }, {1, 2, 3, 4, 5}},
      {"a record in the middle damaged",
       [](auto& file, auto& ends) { FlipByte(file, ends[1] - 2); },
       {},
       "damaged at byte"},
      {"a header in the middle damaged",
       [](auto& file, auto& ends) { FlipByte(file, ends[2] + 9); },
       {},
       "damaged at byte"},
      {"the file's id changed", [](auto& file, auto&) { FlipByte(file, 10); }, {}, "belongs to another database"},
      {"not a journal", [](auto& file, auto&) { FlipByte(file, 0); }, {}, "not a treedb journal"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    testing_support::TempDir dir;
    std::vector<std::uintmax_t> ends;
    {
      Journal journal(dir.path(), kId, false);
      journal.StartAfter(0);
      for (int i = 1; i <= 5; ++i) {
        journal.Append(Changes("/r", std::string(10 * i, 'x')), 0);
        ends.push_back(std::filesystem::file_size(journal.FilePath(0)));
      }
    }
    Journal journal(dir.path(), kId, false);
    test.damage(journal.FilePath(0), ends);
    if (test.refusal == nullptr) {
      EXPECT_EQ(Numbers(journal.Recover(0)), test.recovered);
      continue;
    }
    try {
      journal.Recover(0);
      ADD_FAILURE() << "replayed";
    } catch (const StorageError& e) {
      EXPECT_NE(std::string(e.what()).find(test.refusal), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("treedb.journal.1"), std::string::npos) << e.what();
    }
  }
}

TEST(Journal, FilesTakeTurnsOnceTheirRecordsAreAppliedAndNoneIsReplayedTwice) {
  for (const bool flush : {false, true}) {
    SCOPED_TRACE(flush ? "flushed" : "not flushed");
    testing_support::TempDir dir;
    {
      Journal journal(dir.path(), kId, flush, 300);
      journal.StartAfter(0);
      // Applied up to 40 as it goes: each file is written again many times over.
      for (std::uint64_t n = 1; n <= 50; ++n)
        journal.Append(Changes("/n", std::to_string(n)), std::min<std::uint64_t>(n - 1, 40));
      ASSERT_TRUE(std::filesystem::exists(journal.FilePath(1)));
      // Flushed files are grown a megabyte of zeros at a time.
      EXPECT_LE(journal.SizeBytes(), flush ? (2u << 20) + 4096 : 2000u) << "the files were not written again";
    }
    Journal journal(dir.path(), kId, false, 300);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t n = 41; n <= 50; ++n) expected.push_back(n);
    const auto records = journal.Recover(40);
    EXPECT_EQ(Numbers(records), expected);
    EXPECT_EQ(records.back().changes, Changes("/n", "50"));
    // Records 1 to 40 were written over: a database holding fewer of them cannot be caught up.
    EXPECT_THROW(journal.Recover(10), StorageError);
  }
}

// The database's id, from the header of the journal file its storage wrote.
std::string DatabaseId(const std::filesystem::path& dir) {
  std::ifstream in(dir / "treedb.journal.1", std::ios::binary);
  std::string header(8 + Journal::kIdBytes, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  return header.substr(8);
}

std::string Stored(const std::filesystem::path& dir) {
  Storage storage(dir, Storage::Sync::Normal);
  Tree tree;
  storage.Load(tree);
  return tree.Get({}).dump();
}

// A database holding {"kept":1}, and a journal with `records` that SQLite does not have yet, as
// a crash leaves them; `ends` gets where each ends in the journal's file.
void CrashedWith(const std::filesystem::path& dir, const std::vector<std::string>& records,
                 std::vector<std::uintmax_t>* ends = nullptr) {
  {
    Storage storage(dir, Storage::Sync::Normal);
    storage.Begin();
    storage.Write({"kept"}, Value(1), Tree().FootprintAt({"kept"}));
    storage.Commit();
  }
  const std::uint64_t applied = 1;  // the one commit above
  Journal journal(dir, DatabaseId(dir), false);
  journal.StartAfter(applied);
  for (const std::string& changes : records) {
    journal.Append(changes, applied);
    if (ends != nullptr) ends->push_back(std::filesystem::file_size(journal.FilePath(0)));
  }
}

// "a" put, "kept" removed, "b/c" put.
void CrashedWithRecords(const std::filesystem::path& dir, std::vector<std::uintmax_t>* ends = nullptr) {
  std::string removal;
  AppendRowOp(removal, RowOp::DeleteExact, "/kept");
  CrashedWith(dir, {Changes("/a", "1"), removal, Changes("/b/c", "2")}, ends);
}

TEST(Journal, AStartReplaysWhatSqliteLacksOnceAndRefusesAJournalThatIsNotItsOwn) {
  {
    testing_support::TempDir dir;
    CrashedWithRecords(dir.path());
    EXPECT_EQ(Stored(dir.path()), R"({"a":1,"b":{"c":2}})");
    // Marked applied with them: the journal starts afresh after them, and the next start finds
    // nothing missing.
    EXPECT_EQ(Stored(dir.path()), R"({"a":1,"b":{"c":2}})");
  }
  {
    testing_support::TempDir dir;
    std::vector<std::uintmax_t> ends;
    CrashedWithRecords(dir.path(), &ends);
    Resize(dir.path() / "treedb.journal.1", ends.back() - 1);  // a crash in the middle of the last append
    EXPECT_EQ(Stored(dir.path()), R"({"a":1})");
  }
  {
    testing_support::TempDir dir;
    std::vector<std::uintmax_t> ends;
    CrashedWithRecords(dir.path(), &ends);
    FlipByte(dir.path() / "treedb.journal.1", ends[0] - 1);
    EXPECT_THROW(Storage(dir.path(), Storage::Sync::Normal), StorageError);
    // Nothing was replayed or lost: the same refusal at the next start.
    EXPECT_THROW(Storage(dir.path(), Storage::Sync::Normal), StorageError);
  }
  {
    // A database file copied in by hand from elsewhere, beside a journal with records of its own.
    testing_support::TempDir dir;
    testing_support::TempDir other;
    CrashedWithRecords(dir.path());
    { Storage created(other.path(), Storage::Sync::Normal); }
    std::filesystem::copy_file(other.path() / "treedb.sqlite", dir.path() / "treedb.sqlite",
                               std::filesystem::copy_options::overwrite_existing);
    try {
      Storage storage(dir.path(), Storage::Sync::Normal);
      ADD_FAILURE() << "replayed into another database";
    } catch (const StorageError& e) {
      EXPECT_NE(std::string(e.what()).find("belongs to another database"), std::string::npos) << e.what();
    }
  }
}

std::vector<std::string> LargeCommitFiles(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("treedb.large.")) files.push_back(entry.path().filename());
  }
  return files;
}

TEST(Journal, ALargeCommitIsReplayedFromItsOwnFileAndAMissingFileStopsTheStart) {
  testing_support::TempDir dir;
  // A crash left a large commit journaled (its changes in a file) and another never journaled.
  std::string changes;
  AppendRowOp(changes, RowOp::DeleteBelow, "/b");
  AppendRowOp(changes, RowOp::Put, "/b/big", "\"" + std::string(1000, 'x') + "\"");
  std::string record;
  AppendRowOp(record, RowOp::ChangesInFile, "treedb.large.4");
  CrashedWith(dir.path(), {Changes("/b/c", "1"), Changes("/n", "0"), record});
  std::ofstream(dir.path() / "treedb.large.4", std::ios::binary) << changes;
  std::ofstream(dir.path() / "treedb.large.5", std::ios::binary) << changes;
  {
    testing_support::TempDir copy;
    std::filesystem::copy(dir.path(), copy.path(), std::filesystem::copy_options::recursive);
    std::filesystem::remove(copy.path() / "treedb.large.4");
    try {
      Storage storage(copy.path(), Storage::Sync::Normal);
      ADD_FAILURE() << "started without a commit";
    } catch (const StorageError& e) {
      EXPECT_NE(std::string(e.what()).find("treedb.large.4"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(Stored(dir.path()), R"({"b":{"big":")" + std::string(1000, 'x') + R"("},"kept":1,"n":0})");
  EXPECT_TRUE(LargeCommitFiles(dir.path()).empty()) << "applied, or never journaled: removed";
}

class TreeHost : public StoreHost {
 public:
  std::unique_ptr<Tree> tree = std::make_unique<Tree>();
  int rebuilt = 0;
  Tree& CurrentTree() override { return *tree; }
  std::unique_ptr<Tree> NewTree() const override { return std::make_unique<Tree>(); }
  void Publish(const std::vector<Change>&) override {}
  void ReplaceTree(std::unique_ptr<Tree> replacement, bool) override {
    tree = std::move(replacement);
    ++rebuilt;
  }
};

unsigned CommitOne(SqliteStore& store, const std::string& path, const std::string& json) {
  std::vector<StoreWrite> batch(1);
  batch[0].path = ParsePath(path);
  batch[0].value = ParseJson(json);
  unsigned status = 0;
  batch[0].done = [&](Reply reply) { status = reply.status; };
  store.Commit(std::move(batch));
  return status;
}

std::string Health(SqliteStore& store) {
  std::string problem = "not called";
  store.CheckHealth([&](std::string reported) { problem = std::move(reported); });
  return problem;
}

TEST(Journal, AFullDiskRefusesTheWriteItCannotJournalAndKeepsWhatWaitsForSqlite) {
  testing_support::TempDir dir;
  TreeHost host;
  {
    SqliteStore store(dir.path(), Storage::Sync::Normal);
    store.Open(*host.tree, {});
    store.Start(host);
    {
      // Room for small records in the journal, none for SQLite's log to take them.
      testing_support::FileSizeLimit limit(4096);
      ASSERT_EQ(CommitOne(store, "a", "1"), 200u);
      ASSERT_EQ(CommitOne(store, "b", R"({"c":2})"), 200u);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (Health(store).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_NE(Health(store).find("treedb.sqlite"), std::string::npos) << "a failed apply shows in the health check";
      EXPECT_TRUE(store.Backlog()->failing);
      EXPECT_EQ(store.Backlog()->records, 2u);
      EXPECT_EQ(CommitOne(store, "big", "\"" + std::string(8000, 'x') + "\""), 500u);
      // The tree is rebuilt from SQLite and the records still on their way to it.
      EXPECT_EQ(host.rebuilt, 1);
      EXPECT_EQ(host.tree->Get({}).dump(), R"({"a":1,"b":{"c":2}})");
    }
    EXPECT_EQ(CommitOne(store, "d", "4"), 200u);
    {
      // A commit too large for memory, on a disk that has no room for its changes either.
      testing_support::FileSizeLimit limit(1 << 20);
      EXPECT_EQ(CommitOne(store, "e", "\"" + std::string(5 << 20, 'e') + "\""), 500u);
      EXPECT_TRUE(LargeCommitFiles(dir.path()).empty());
    }
    const std::string large(5 << 20, 'l');
    EXPECT_EQ(CommitOne(store, "l", "\"" + large + "\""), 200u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Health(store).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Health(store), "") << "applied once the disk had room again";
    EXPECT_FALSE(store.Backlog()->failing);
  }
  EXPECT_TRUE(LargeCommitFiles(dir.path()).empty());
  EXPECT_EQ(Stored(dir.path()), R"({"a":1,"b":{"c":2},"d":4,"l":")" + std::string(5 << 20, 'l') + "\"}");
}

}  // namespace
