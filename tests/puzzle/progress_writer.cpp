// Writes the progress file given as its argument over and over, cycling through the levels,
// until it is killed: a writer that a test can kill in the middle of a write.
#include <cstdio>

#include "puzzle/progress_file.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  puzzle::SaveProgress(argv[1], 0);
  std::puts("writing");
  std::fflush(stdout);
  for (int i = 1;; ++i) puzzle::SaveProgress(argv[1], i % 30);
}
