// board-solver: the race solver for tests written in other languages (the browser tests). Reads
// one JSON object {"board": [colour names row after row], "empty": [row, column], "target":
// [colour names]} on stdin and prints the cells to tap, [[row, column], ...], on stdout.
// Exit status 1 with a message on stderr when the input is unusable.

#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "support/race_solver.h"

int main() {
  try {
    const auto input = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(std::cin), {}));
    const testing_support::BoardCell empty{input.at("empty").at(0).get<int>(), input.at("empty").at(1).get<int>()};
    const auto taps = testing_support::SolveInnerBlock(input.at("board").get<std::vector<std::string>>(), empty,
                                                       input.at("target").get<std::vector<std::string>>());
    nlohmann::json cells = nlohmann::json::array();
    for (const auto& tap : taps) cells.push_back({tap.row, tap.column});
    std::cout << cells.dump() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "board-solver: " << e.what() << std::endl;
    return 1;
  }
}
