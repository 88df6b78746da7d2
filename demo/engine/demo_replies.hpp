// What the demonstration engine plays for a message: the steps of one turn (protocol.hpp). The
// words of the message choose what the reply shows, so that a newcomer can see every kind of
// notification without reading the protocol:
//   markdown   a reply with a heading, a list, a code block and a table
//   tool       a tool run (`tool_use`, then `tool_result`)
//   approve    an action that asks for approval (`confirm`) when the autonomy level asks before
//              a deletion (3 and below); Mirl has no approvals and runs it at once
// Several words combine in one turn; any other message gets a short reply that lists them. Every
// turn also sends `activity`, `tokens`, the streamed reply and its `message`, then `done`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "protocol.hpp"

namespace engine {

struct DemoTurn {
  std::string message;
  std::string project;  // empty for Mirl
  bool mirl = false;
  int autonomy = 3;         // 1 asks before every action ... 5 never asks
  std::size_t number = 0;   // tells this turn's confirm ids from earlier turns'
};

std::vector<Json> demo_steps(const DemoTurn& turn);

}  // namespace engine
