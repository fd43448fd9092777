/*
 * Pins the progress file from its bytes up to its recovery after damage. The stream tests fix a
 * 54-byte layout whose only variable part is the level, and the fixture tests then take
 * ProgressStream as the yardstick for what SaveProgress and LoadProgress leave on disk. Each
 * fixture test gets its own folder, preference store and log, since a load may write to the
 * folder, read the "level" preference and log a warning. The last test runs the writer as a
 * separate process, so that it can be killed in mid-write.
 */
#include "puzzle/progress_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/engine/log.h"
#include "platform/prefs/preferences.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using puzzle::LoadProgress;
using puzzle::ParseProgressStream;
using puzzle::ProgressStream;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    // The loop variable is unsigned so that a byte such as 0xFF gives index 15 here; as a negative
    // char it would index before the table.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened reads as an empty string, so a missing file shows up as a mismatch
  // in the caller, not as an exception.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// code under test reads them.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Files in the data folder other than the progress file and the preferences.
std::vector<std::filesystem::path> SetAsideFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind("Tintaro.dat.damaged-", 0) == 0) found.push_back(entry.path());
  return found;
}

TEST(ProgressStream, IsTheFixedLayoutByteForByte) {
  // Level 0 as earlier installations wrote it.
  EXPECT_EQ(Hex(ProgressStream(0)),
            "00 01 00 00 00 FF FF FF FF 01 00 00 00 00 00 00 00 04 01 00 00 00 0C "
            "53 79 73 74 65 6D 2E 49 6E 74 33 32 01 00 00 00 07 6D 5F 76 61 6C 75 65 "
            "00 08 00 00 00 00 0B");
  // The level is a little-endian 32-bit two's complement number at offsets 49 to 52, so 17 puts
  // its low byte first and -2 fills the upper bytes with FF.
  EXPECT_EQ(Hex(ProgressStream(17).substr(49, 4)), "11 00 00 00");
  EXPECT_EQ(Hex(ProgressStream(-2).substr(49, 4)), "FE FF FF FF");
  // The parser accepts -2 and 1000000, so the range 0 to 29 is not its concern; LoadProgress
  // applies it.
  for (int level : {0, 1, 17, 29, -2, 1000000}) EXPECT_EQ(ParseProgressStream(ProgressStream(level)), level) << level;
}

TEST(ProgressStream, ReaderRejectsAnyChangedFixedByteAndAnyOtherLength) {
  const std::string good = ProgressStream(5);
  for (std::size_t i = 0; i < good.size(); ++i) {
    // These four bytes hold the level, where a flipped bit just gives another valid level.
    if (i >= 49 && i < 53) continue;
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x20);
    EXPECT_FALSE(ParseProgressStream(bad)) << "byte " << i;
  }
  EXPECT_FALSE(ParseProgressStream(good.substr(0, 53)));
  EXPECT_FALSE(ParseProgressStream(good + '\0'));
  EXPECT_FALSE(ParseProgressStream(""));
}

class ProgressFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return puzzle::ProgressFilePath(dir.path().string()); }
  // Declared before prefs, whose initialiser needs the path; members are built in declaration
  // order.
  testing_support::TempDir dir;
  platform::Preferences prefs{dir.path() / "preferences.json", [](const std::string&) {}};
  platform::Log log;
};

TEST_F(ProgressFileTest, PathIsTheFolderJoinedWithSlashName) {
  EXPECT_EQ(puzzle::ProgressFilePath("/data/app").string(), "/data/app/Tintaro.dat");
}

TEST_F(ProgressFileTest, FirstLaunchCreatesLevelZero) {
  EXPECT_EQ(LoadProgress(file(), prefs, log), 0);
  EXPECT_EQ(ReadFile(file()), ProgressStream(0));
  EXPECT_TRUE(log.All().empty());
}

TEST_F(ProgressFileTest, GoodFileReadsBackUntouched) {
  puzzle::SaveProgress(file(), 17);
  EXPECT_EQ(LoadProgress(file(), prefs, log), 17);
  EXPECT_EQ(ReadFile(file()), ProgressStream(17));
  EXPECT_TRUE(SetAsideFiles(dir.path()).empty());
}

TEST_F(ProgressFileTest, WritingOverAnOldFileChangesOnlyTheLevelAndDropsForeignTail) {
  WriteFile(file(), ProgressStream(0));
  puzzle::SaveProgress(file(), 1);
  std::string after = ReadFile(file());
  ASSERT_EQ(after.size(), 54u);
  std::string before = ProgressStream(0);
  for (std::size_t i = 0; i < 54; ++i) EXPECT_EQ(after[i] == before[i], i != 49) << "byte " << i;
  // A longer file of someone else's is replaced whole, not overwritten at its head.
  WriteFile(file(), std::string(200, 'x'));
  puzzle::SaveProgress(file(), 3);
  EXPECT_EQ(ReadFile(file()), ProgressStream(3));
}

TEST_F(ProgressFileTest, DamagedFileIsKeptAsideAndTheLevelRecovered) {
  // Recovery takes the "level" preference when it lies in 0 to 29 and level 0 otherwise: a stored
  // 30 with preference 29 gives 29, while a stored -1 with preference 40 gives 0.
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<int> levelPreference;
    int expected;
  };
  std::string truncated = ProgressStream(9).substr(0, 30);
  std::string trailing = ProgressStream(9) + "zz";
  // The preference store keeps its keys from case to case, so the case without one comes first.
  for (const Case& c :
       {Case{"empty", "", std::nullopt, 0}, Case{"garbage", "hello", 12, 12}, Case{"truncated", truncated, 9, 9},
        Case{"trailing bytes", trailing, 9, 9}, Case{"level 30", ProgressStream(30), 29, 29},
        Case{"level -1", ProgressStream(-1), 40, 0}, Case{"preference out of range", "x", -3, 0}}) {
    SCOPED_TRACE(c.what);
    // Clearing the copies of earlier cases lets the count of one below speak for this load alone.
    for (const auto& old : SetAsideFiles(dir.path())) std::filesystem::remove(old);
    WriteFile(file(), c.bytes);
    if (c.levelPreference) prefs.SetInt("level", *c.levelPreference);
    log.TakeNew();

    EXPECT_EQ(LoadProgress(file(), prefs, log), c.expected);
    EXPECT_EQ(ReadFile(file()), ProgressStream(c.expected)) << "a good file replaces it";
    auto aside = SetAsideFiles(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), c.bytes) << "the damaged bytes are kept";
    auto lines = log.TakeNew();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, platform::LogLevel::Warning);
    EXPECT_NE(lines[0].text.find("damaged"), std::string::npos) << lines[0].text;
  }
}

TEST_F(ProgressFileTest, UnwritableFolderIsReportedNotThrown) {
  auto missing = dir.path() / "gone" / "Tintaro.dat";
  // The missing file counts as a first launch, so the load tries to write level 0 and only logs
  // that this failed.
  EXPECT_EQ(LoadProgress(missing, prefs, log), 0);
  EXPECT_TRUE(log.Contains("progress not saved"));
  EXPECT_THROW(puzzle::SaveProgress(missing, 4), std::runtime_error);
}

// A writer killed at any moment leaves a file that reads as one of the levels it wrote.
TEST_F(ProgressFileTest, KilledWriterLeavesAReadableFile) {
  for (int round = 0; round < 5; ++round) {
    testing_support::ChildProcess writer(PROGRESS_WRITER_PATH, {file().string()});
    // The writer prints this after its first save, so a complete file exists before the kill.
    ASSERT_EQ(writer.ReadLine(), std::optional<std::string>("writing"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    writer.Stop(SIGKILL);
    auto level = ParseProgressStream(ReadFile(file()));
    ASSERT_TRUE(level) << "round " << round;
    EXPECT_TRUE(*level >= 0 && *level <= 29);
  }
}

}  // namespace
