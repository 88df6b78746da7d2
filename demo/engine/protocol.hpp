// The demonstration engine's JSON-RPC side: it answers the page's requests (docs/protocol.md), keeps
// projects, histories and settings, and plays conversation turns.
//
// Two modes:
// - demo (no script): a friendly stand-in engine. State persists in a JSON file under the
//   application-data folder; a chat turn plays the demonstration's reply (demo_replies.hpp).
// - scripted: the test's script (a JSON object) sets the starting state and how each request is
//   answered and each turn played. Members, all optional:
//     "projects":     [project, ...]              starting project list
//     "settings":     {...}                       merged over the defaults
//     "histories":    {"<project>": [entry, ...]}
//     "mirl_history": [entry, ...]
//     "answers":      {"<method>": answer}        how a method's response is sent:
//                     {"result": v} replaces the result, {"error": "text"} answers an error,
//                     {"delay_ms": n} sends the answer n ms late, {"missing": true} never answers.
//                     The request still has its effect (a late chat.send still plays its turn).
//     "turns":        [[step, ...], ...]          the n-th chat.send plays turns[n]; the last
//                     one repeats; without turns a turn plays the demo's reply
//     "mirl_turns":   [[step, ...], ...]          the same for mirl.send (falls back to "turns")
//   Steps:
//     {"notify": "<method>", "params": {...}, "repeat": n}   send a notification (n times)
//     {"sleep_ms": n}                                         pause (ended early by a stop)
//     {"confirm": {"id": v, "tool": t, "args": a}, "approved": [step...], "denied": [step...]}
//         send `confirm`, wait for confirm_response with the same id, play the matching branch
//   A turn ends at its first `done` or `error`: later steps are not played, and a send read after
//   that notification starts the next turn. A stop (chat.stop / mirl.stop) ends the turn after
//   the current step with `done`.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace engine {

using Json = nlohmann::ordered_json;

// Writes complete lines (each ending in a line feed) to the engine's output; called from several
// threads, so it must write each call as one piece.
using OutputWriter = std::function<void(std::string_view lines)>;

struct ProtocolOptions {
  std::optional<Json> script;        // absent: demo mode
  std::filesystem::path state_file;  // where the demo keeps its state; empty: memory only
};

// The demo engine's state file under the application-data folder (APPDATA, else XDG_DATA_HOME,
// else $HOME/.local/share); empty when none of them is set.
std::filesystem::path default_state_file();

class ProtocolEngine {
 public:
  ProtocolEngine(ProtocolOptions options, OutputWriter out);
  ~ProtocolEngine();  // ends running turns and waits for them
  ProtocolEngine(const ProtocolEngine&) = delete;
  ProtocolEngine& operator=(const ProtocolEngine&) = delete;

  // One line of the engine's input.
  void handle_line(std::string_view line);

 private:
  struct Turn {
    std::thread thread;
    bool running = false;
    bool stop = false;
    bool mirl = false;
    std::string project;
  };

  void handle_request(const Json& id, const std::string& method, const Json& params);
  Json call(const std::string& method, const Json& params);  // throws RequestError
  void answer(const Json& id, const std::string& method, Json result, std::optional<std::string> error);
  void start_turn(Turn& turn, std::vector<Json> steps, std::string project, std::string message, bool mirl);
  void play(Turn& turn, const std::vector<Json>& steps, std::string& reply, bool& ended);
  bool pause(Turn& turn, long ms);  // false when the turn was stopped or the engine ends
  std::vector<Json> steps_for(bool mirl, const std::string& message);
  void notify(const std::string& method, const Json& params);
  void commit_reply_locked(Turn& turn, std::string& reply);
  void end_turn_locked(Turn& turn);
  void save_locked();
  void load_state();

  ProtocolOptions options_;
  OutputWriter out_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool ending_ = false;
  Json projects_ = Json::array();
  Json histories_ = Json::object();
  Json mirl_history_ = Json::array();
  Json settings_;
  std::string current_project_;
  std::map<std::string, std::optional<bool>> confirms_;  // confirm id (as JSON text) -> answer
  Turn chat_turn_;
  Turn mirl_turn_;
  std::size_t chat_turns_played_ = 0;
  std::size_t mirl_turns_played_ = 0;
  std::size_t demo_turns_ = 0;
  std::vector<std::thread> late_answers_;
};

}  // namespace engine
