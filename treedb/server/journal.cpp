/*
 * Turns commits' changes into numbered, checksummed records in two alternating files, and reads
 * them back at a start. The order of calls matters: Recover only reads and must come first,
 * because StartAfter then writes a new header over the first file. From there Append builds each
 * record in memory, picks the file, reserves room, writes and, if asked, flushes. Write, Flush and
 * Reserve all act on the file that current_ names, at offsets kept in offset_. Failures surface as
 * StorageError.
 */
#include "treedb/server/journal.h"

#include "treedb/server/file_writes.h"
#include "treedb/server/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace treedb {
namespace {

constexpr std::string_view kFileMagic = "TDBJRNL1";
// 8 + 16 + 8 = 32 bytes, so the first record of a file starts at offset 32.
constexpr std::size_t kFileHeader = 8 + Journal::kIdBytes + 8;  // magic, id, first record's number
constexpr std::string_view kRecordMagic = "TJR1";
// 4 + 4 + 8 + 4 = 20 bytes: the length is read at offset 4, the number at 8 and the checksum at
// 16. The length counts the changes only, not this header.
constexpr std::size_t kRecordHeader = 4 + 4 + 8 + 4;  // magic, length, number, checksum
constexpr std::uint64_t kGrowBy = 1 << 20;

// Copies instead of casting the pointer, since records follow each other without padding and a
// number can start at any offset. Values are in the machine's own byte order, as Put writes them.
template <typename T>
T ReadAt(std::string_view bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

template <typename T>
void Put(std::string& bytes, T value) {
  char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  bytes.append(raw, sizeof value);
}

// The id is not stored in the record but still goes into the sum, so a record written for another
// database does not match here. Append and RecordAt must pass the same three parts in the same
// order.
std::uint32_t Checksum(std::string_view id, std::string_view lengthAndNumber, std::string_view changes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (const std::string_view part : {id, lengthAndNumber, changes})
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(part.data()), part.size());
  return static_cast<std::uint32_t>(crc);
}

// The whole record at `at`, numbered `number` or later, or false.
bool RecordAt(std::string_view bytes, std::size_t at, std::string_view id, std::uint64_t number,
              JournalRecord* record) {
  // Needs `at` to be no greater than the size, or the unsigned subtraction would wrap around.
  if (bytes.size() - at < kRecordHeader || bytes.substr(at, 4) != kRecordMagic) return false;
  const auto length = ReadAt<std::uint32_t>(bytes, at + 4);
  const auto found = ReadAt<std::uint64_t>(bytes, at + 8);
  // The length is compared with what is left before anything is cut out, so a record whose end is
  // missing is refused without computing its checksum.
  if (found < number || bytes.size() - at - kRecordHeader < length) return false;
  const std::string_view changes = bytes.substr(at + kRecordHeader, length);
  if (Checksum(id, bytes.substr(at + 4, 12), changes) != ReadAt<std::uint32_t>(bytes, at + 16)) return false;
  if (record != nullptr) *record = JournalRecord{found, std::string(changes)};
  return true;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StorageError(path.string() + ": cannot be read");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw StorageError(path.string() + ": cannot be read");
  return bytes;
}

// The records of one file, from its first to where they stop.
std::vector<JournalRecord> ReadRecords(const std::filesystem::path& path, std::string_view id) {
  const std::string bytes = ReadFile(path);
  // A file cut short while it was being made holds no record yet.
  if (bytes.size() < kFileHeader) return {};
  const std::string_view view(bytes);
  if (view.substr(0, kFileMagic.size()) != kFileMagic) throw StorageError(path.string() + ": not a treedb journal");
  if (view.substr(kFileMagic.size(), Journal::kIdBytes) != id)
    throw StorageError(path.string() +
                       " belongs to another database than the one beside it, and was not replayed "
                       "into it; start the server on the database it belongs to, or move it away");
  std::uint64_t expected = ReadAt<std::uint64_t>(view, kFileMagic.size() + Journal::kIdBytes);
  std::vector<JournalRecord> records;
  std::size_t at = kFileHeader;
  JournalRecord record;
  // RecordAt also accepts later numbers, which the scan below relies on, so the exact number is
  // tested here. Leftovers with lower numbers already fail inside RecordAt.
  while (RecordAt(view, at, id, expected, &record) && record.number == expected) {
    // Must come before the move below, which takes the changes and their size away.
    at += kRecordHeader + record.changes.size();
    records.push_back(std::move(record));
    ++expected;
  }
  // Past the last record: one cut short by a crash, zeros, or an earlier turn's records. A
  // whole record as late as the one expected would have been lost.
  for (std::size_t next = view.find(kRecordMagic, at + 1); next != std::string_view::npos;
       next = view.find(kRecordMagic, next + 1)) {
    // The magic may also occur by chance within a row's changes, so a match counts only if the
    // number and checksum hold too. With 120 expected, a leftover record 57 is passed over, while
    // a whole record 121 stops the start.
    if (RecordAt(view, next, id, expected, nullptr))
      throw StorageError(path.string() + ": damaged at byte " + std::to_string(at) + " (record " +
                         std::to_string(expected) +
                         "), with later records after it; the server was not started, "
                         "so that none of them is lost");
  }
  return records;
}

}  // namespace

Journal::Journal(std::filesystem::path dir, std::string id, bool flush, std::uint64_t turnSize)
    : dir_(std::move(dir)), id_(std::move(id)), flush_(flush), turnSize_(turnSize) {}

Journal::~Journal() {
  for (File& file : files_) {
    if (file.fd >= 0) ::close(file.fd);
  }
}

std::filesystem::path Journal::FilePath(int index) const {
  return dir_ / ("treedb.journal." + std::to_string(index + 1));
}

std::vector<JournalRecord> Journal::Recover(std::uint64_t applied) const {
  std::vector<JournalRecord> records;
  for (int index = 0; index < 2; ++index) {
    if (!std::filesystem::exists(FilePath(index))) continue;
    for (JournalRecord& record : ReadRecords(FilePath(index), id_)) {
      if (record.number > applied) records.push_back(std::move(record));
    }
  }
  // Either file may hold the older records, so the order comes from the numbers, not from the file
  // names.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  std::uint64_t expected = applied + 1;
  for (const JournalRecord& record : records) {
    // With `applied` at 41, records 42 and 43 from one file and 44 from the other pass. If 43 were
    // absent, 44 would meet an expected 43 and throw; a number found twice fails the same way.
    if (record.number != expected)
      throw StorageError(FilePath(0).string() + ", " + FilePath(1).filename().string() + ": record " +
                         std::to_string(expected) + " is missing before record " + std::to_string(record.number) +
                         "; the server was not started, so that nothing is replayed out of order");
    ++expected;
  }
  return records;
}

void Journal::StartAfter(std::uint64_t applied) {
  next_ = applied + 1;
  // Zero is below every record number, so the first change of files never has to wait for the
  // database.
  otherLast_ = 0;
  Begin(0, next_);
  current_ = 0;
}

void Journal::Begin(int index, std::uint64_t first) {
  File& file = files_[index];
  const std::string path = FilePath(index).string();
  if (file.fd < 0) {
    const bool existed = std::filesystem::exists(path);
    file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file.fd < 0) Fail(path + ": cannot be opened: " + std::strerror(errno));
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) Fail(path + ": cannot be read: " + std::strerror(errno));
    file.size = static_cast<std::uint64_t>(status.st_size);
    // A new name must reach the disk too before a record in the file counts as flushed.
    if (!existed && flush_ && !SyncToDisk(dir_)) Fail(dir_.string() + ": cannot be flushed to disk");
  }
  // Set before the header is written, because Write and Flush pick their file by it.
  current_ = index;
  std::string header(kFileMagic);
  header += id_;
  Put<std::uint64_t>(header, first);
  // Only the first 32 bytes are replaced and the file is not truncated. Older records stay behind
  // them until written over, and `first` is what lets a reader tell them apart.
  Write(header, 0);
  // The header is on disk before any record that follows it counts.
  if (flush_) Flush();
  offset_ = kFileHeader;
}

void Journal::Reserve(std::uint64_t end) {
  File& file = files_[current_];
  if (end <= file.size) return;
  if (flush_) {
    // Zeros ahead, so that the flushes of the records that fill them change no size.
    static const std::string zeros(64 << 10, '\0');
    // A file of 32 bytes that must reach 500 grows to 1,048,608, in 16 writes of 64 KiB. A record
    // larger than the growth step sets the target itself.
    const std::uint64_t target = std::max(end, file.size + kGrowBy);
    while (file.size < target) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), target - file.size));
      const ssize_t wrote = ::pwrite(file.fd, zeros.data(), count, static_cast<off_t>(file.size));
      // Short of room for zeros, the record itself may still fit.
      if (wrote <= 0) return;
      file.size += static_cast<std::uint64_t>(wrote);
    }
  }
}

void Journal::Write(std::string_view bytes, std::uint64_t at) {
  File& file = files_[current_];
  if (const int error = WriteFully(file.fd, bytes, at))
    Fail(FilePath(current_).string() + ": cannot be written: " + std::strerror(error));
  // Writing inside the reserved zeros or over old records leaves the size as it was; only a write
  // past the end raises it.
  file.size = std::max(file.size, at + bytes.size());
}

void Journal::Flush() {
  if (::fdatasync(files_[current_].fd) != 0)
    Fail(FilePath(current_).string() + ": cannot be flushed to disk: " + std::strerror(errno));
}

std::uint64_t Journal::Append(std::string_view changes, std::uint64_t applied) {
  if (files_[current_].fd < 0) Fail(FilePath(0).string() + ": not started");
  // While the other file still holds a record the database lacks, this one keeps growing past
  // turnSize_. The test comes before the write, so a record that starts below the limit may end
  // beyond it.
  if (offset_ >= turnSize_ && otherLast_ <= applied) {
    const int other = 1 - current_;
    // The file being left ends with the record before next_; it may be reused once `applied`
    // reaches that number.
    otherLast_ = next_ - 1;
    Begin(other, next_);
  }
  std::string record(kRecordMagic);
  Put<std::uint32_t>(record, static_cast<std::uint32_t>(changes.size()));
  Put<std::uint64_t>(record, next_);
  // Bytes 4 to 15 of the record so far are its length and number, the same 12 bytes RecordAt
  // checks.
  Put<std::uint32_t>(record, Checksum(id_, std::string_view(record).substr(4, 12), changes));
  record += changes;
  Reserve(offset_ + record.size());
  try {
    Write(record, offset_);
    if (flush_) Flush();
  } catch (const StorageError&) {
    // What did reach the file must not count as a record once the disk has room again.
    const std::string zeros(kRecordHeader, '\0');
    ::pwrite(files_[current_].fd, zeros.data(), zeros.size(), static_cast<off_t>(offset_));
    throw;
  }
  // Position and number advance only after the write and flush succeeded, so a failed record
  // leaves no gap in the numbering. The first record with 100 bytes of changes takes 120 and moves
  // the offset from 32 to 152.
  offset_ += record.size();
  return next_++;
}

// Asks the file system by path instead of reading files_, which the writing thread changes.
// Reserved zeros are included, and a file that does not exist adds nothing.
std::uint64_t Journal::SizeBytes() const {
  std::uint64_t total = 0;
  for (int index = 0; index < 2; ++index) {
    std::error_code error;
    const auto size = std::filesystem::file_size(FilePath(index), error);
    if (!error) total += size;
  }
  return total;
}

void Journal::Fail(const std::string& what) const { throw StorageError(what); }

}  // namespace treedb
