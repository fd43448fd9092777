#pragma once
// GameInfo: a plain record of a match, its key as a number, its state and its board colours.

#include <cstdint>
#include <string>

namespace matchmaking {

struct GameInfo {
  GameInfo(std::int32_t gameId, std::string gameState, std::string gameColors)
      : id(gameId), state(std::move(gameState)), colors(std::move(gameColors)) {}

  std::int32_t id;
  std::string state;
  std::string colors;
};

}  // namespace matchmaking
