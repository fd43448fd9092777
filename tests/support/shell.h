#pragma once
// Runs a shell command line for a test and keeps what it wrote, stdout and stderr together.
//
//   auto [status, output] = testing_support::RunShell("build/bin/treedb get /");
//   std::string argument = testing_support::ShellQuote(text);  // one word, whatever it holds

#include <string>
#include <utility>

namespace testing_support {

// The command's exit status (-1 when a signal ended it) and its output.
std::pair<int, std::string> RunShell(const std::string& command);

// `text` as one single-quoted shell word.
std::string ShellQuote(const std::string& text);

}  // namespace testing_support
