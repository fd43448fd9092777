// libFuzzer target: any bytes as the progress file. Besides crashes it checks that a stream the
// reader takes gives a level that, written again, reads back the same.

#include "puzzle/progress_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto level = puzzle::ParseProgressStream(bytes);
  if (level && puzzle::ParseProgressStream(puzzle::ProgressStream(*level)) != level) std::abort();
  return 0;
}
