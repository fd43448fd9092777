// Reads docs/include_map.md and every C++ file of the tree, and fails naming the file and line of
// each include the map forbids. The map is the one place the rules are written; this file only
// reads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = TINTARO_SOURCE_DIR;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The words in backticks of a table cell.
std::vector<std::string> Quoted(const std::string& cell) {
  std::vector<std::string> words;
  static const std::regex kQuoted("`([^`]*)`");
  for (std::sregex_iterator it(cell.begin(), cell.end(), kQuoted), end; it != end; ++it) words.push_back((*it)[1]);
  return words;
}

struct Row {
  std::string key;                   // a folder, or a library header's beginning
  std::vector<std::string> allowed;  // folders ("*": any)
};

struct IncludeMap {
  std::vector<Row> folders;
  std::vector<Row> walls;

  // The row a file belongs to: the longest folder it starts with, a "folder/*.h" row before the
  // folder itself for a header.
  const Row* RowOf(const std::string& file) const {
    const Row* best = nullptr;
    std::size_t bestWeight = 0;
    for (const Row& row : folders) {
      std::string folder = row.key;
      std::size_t weight = 0;
      if (EndsWith(folder, "*.h")) {
        folder.resize(folder.size() - 3);
        if (!EndsWith(file, ".h")) continue;
        weight = 1;
      }
      if (!StartsWith(file, folder)) continue;
      weight += 2 * folder.size();
      if (weight > bestWeight) best = &row, bestWeight = weight;
    }
    return best;
  }
};

IncludeMap ReadMap(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  IncludeMap map;
  std::vector<Row>* table = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (StartsWith(line, "## Folders")) table = &map.folders;
    if (StartsWith(line, "## Walls")) table = &map.walls;
    if (!table || !StartsWith(line, "| `")) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    if (cells.size() < 2) continue;
    auto keys = Quoted(cells[0]);
    auto allowed = Quoted(cells[1]);
    for (const auto& key : keys) table->push_back({key, allowed});
  }
  return map;
}

// One include line of a file.
struct Include {
  std::string file;  // relative to the root
  int line = 0;
  std::string text;  // as written between the quotes or brackets
  bool quoted = true;
  std::string resolved;  // the included file relative to the root; empty when none was found
};

std::string Relative(const fs::path& path) { return fs::relative(path, kRoot).generic_string(); }

bool IsSource(const fs::path& path) {
  const auto ext = path.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".c";
}

// Every C++ file of the tree; build folders, hidden folders and installed packages aside.
std::vector<fs::path> SourceFiles() {
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(kRoot); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    // A build folder is known by its cache, whatever its name.
    if (it->is_directory() && (StartsWith(name, ".") || StartsWith(name, "build") || name == "node_modules" ||
                               fs::exists(it->path() / "CMakeCache.txt"))) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && IsSource(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<Include> IncludesOf(const fs::path& path) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<Include> includes;
  std::ifstream in(path);
  const std::string file = Relative(path);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::smatch match;
    if (!std::regex_search(line, match, kInclude)) continue;
    Include include{file, number, match[2], match[1] == "\"", {}};
    if (include.quoted) {
      // Beside the file, from the root, or (for tests and benchmarks) from tests/.
      std::vector<fs::path> candidates = {path.parent_path() / include.text, kRoot / include.text};
      if (StartsWith(file, "tests/") || StartsWith(file, "bench/"))
        candidates.push_back(kRoot / "tests" / include.text);
      for (const auto& candidate : candidates)
        if (fs::is_regular_file(candidate)) {
          include.resolved = Relative(fs::weakly_canonical(candidate));
          break;
        }
    }
    includes.push_back(include);
  }
  return includes;
}

std::string Where(const Include& include) {
  return include.file + ":" + std::to_string(include.line) + ": #include " + (include.quoted ? "\"" : "<") +
         include.text + (include.quoted ? "\"" : ">");
}

// What the map says of one include; nothing when it is allowed.
std::optional<std::string> Problem(const IncludeMap& map, const Include& include) {
  const Row* row = map.RowOf(include.file);
  if (!row) return "the file's folder has no row in docs/include_map.md";
  if (!include.quoted) {
    for (const Row& wall : map.walls) {
      if (!StartsWith(include.text, wall.key)) continue;
      bool inside = std::any_of(wall.allowed.begin(), wall.allowed.end(),
                                [&](const std::string& folder) { return StartsWith(include.file, folder); });
      if (!inside) return "<" + wall.key + "...> may be included only in its wall's folders";
    }
    return std::nullopt;
  }
  if (include.resolved.empty()) return "names no file of the tree";
  for (const auto& folder : row->allowed)
    if (folder == "*" || StartsWith(include.resolved, folder)) return std::nullopt;
  return "`" + row->key + "` may not include " + include.resolved;
}

std::vector<Include> EveryInclude() {
  std::vector<Include> all;
  for (const auto& path : SourceFiles()) {
    auto includes = IncludesOf(path);
    all.insert(all.end(), includes.begin(), includes.end());
  }
  return all;
}

TEST(IncludeMapTest, EveryIncludeIsOneTheMapAllows) {
  const IncludeMap map = ReadMap(kRoot / "docs" / "include_map.md");
  ASSERT_FALSE(map.folders.empty()) << "docs/include_map.md has no folder table";
  ASSERT_FALSE(map.walls.empty()) << "docs/include_map.md has no wall table";
  const auto includes = EveryInclude();
  ASSERT_GT(includes.size(), 100u) << "the tree was not found at " << kRoot;
  std::string problems;
  for (const auto& include : includes)
    if (auto problem = Problem(map, include)) problems += Where(include) + ": " + *problem + "\n";
  EXPECT_TRUE(problems.empty()) << problems;
}

// The libraries and executables of the build, as CMake wrote them at configure time: one line
// each, "name|type|folder|sources;...|links;...".
struct Target {
  std::string name, type;
  std::vector<std::string> sources;  // relative to the root
  std::vector<std::string> links;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

std::map<std::string, Target> ReadTargets(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::map<std::string, Target> targets;
  for (std::string line; std::getline(in, line);) {
    auto fields = Split(line, '|');
    if (fields.size() < 3) continue;
    Target target{fields[0], fields[1], {}, {}};
    const fs::path folder = fields[2];
    if (fields.size() > 3)
      for (const auto& source : Split(fields[3], ';')) {
        fs::path file = fs::path(source).is_absolute() ? fs::path(source) : folder / source;
        target.sources.push_back(Relative(fs::weakly_canonical(file)));
      }
    if (fields.size() > 4)
      for (std::string link : Split(fields[4], ';')) {
        // A private link of a static library is listed as $<LINK_ONLY:name>.
        if (StartsWith(link, "$<LINK_ONLY:")) link = link.substr(12, link.size() - 13);
        target.links.push_back(link);
      }
    targets[target.name] = target;
  }
  return targets;
}

TEST(IncludeMapTest, EveryLibraryLinksTheLibrariesWhoseHeadersItIncludes) {
  const auto targets = ReadTargets(TINTARO_TARGET_LINKS);
  ASSERT_FALSE(targets.empty());
  // Who owns a file: the target that builds it; a header, the one that builds its .cpp, else a
  // library that builds a file in its folder.
  std::map<std::string, std::string> builtBy;
  std::multimap<std::string, std::string> folderOf;
  for (const auto& [name, target] : targets)
    for (const auto& source : target.sources) {
      builtBy[source] = name;
      if (target.type != "EXECUTABLE") folderOf.emplace(fs::path(source).parent_path().generic_string(), name);
    }
  auto owner = [&](const std::string& file) -> std::string {
    if (auto it = builtBy.find(file); it != builtBy.end()) return it->second;
    const fs::path path = file;
    for (const char* ext : {".cpp", ".cc", ".c"}) {
      fs::path sibling = path;
      sibling.replace_extension(ext);
      if (auto it = builtBy.find(sibling.generic_string()); it != builtBy.end()) return it->second;
    }
    auto it = folderOf.find(path.parent_path().generic_string());
    return it == folderOf.end() ? std::string() : it->second;
  };
  std::function<void(const std::string&, std::set<std::string>&)> close = [&](const std::string& name,
                                                                              std::set<std::string>& seen) {
    if (!seen.insert(name).second) return;
    if (auto it = targets.find(name); it != targets.end())
      for (const auto& link : it->second.links) close(link, seen);
  };
  std::string problems;
  for (const auto& include : EveryInclude()) {
    // The tests and benchmarks link what their executables need; the map is about the folders.
    if (!include.quoted || include.resolved.empty() || StartsWith(include.file, "tests/") ||
        StartsWith(include.file, "bench/"))
      continue;
    const std::string from = owner(include.file), to = owner(include.resolved);
    if (from.empty() || to.empty() || from == to) continue;
    std::set<std::string> linked;
    close(from, linked);
    if (!linked.count(to)) problems += Where(include) + ": " + from + " does not link " + to + "\n";
  }
  EXPECT_TRUE(problems.empty()) << problems;
}

}  // namespace
