/*
 * Answers JSON-RPC requests, one per line, from projects, histories and settings kept in memory.
 * These come from a script when one is given and otherwise from a state file, which each change
 * rewrites. handle_line checks a line and passes requests to handle_request. There chat.send and
 * mirl.send start a turn and every other method goes through call; answer then writes the
 * response, which the script may change, drop or delay. Each turn plays on its own thread in play,
 * walking notify, sleep_ms and confirm steps taken from the script or from demo_steps, and the
 * reply it gathers goes into the history. mutex_ guards all shared state, and changed_ wakes waits
 * on stops, confirmations and shutdown.
 */
#include "protocol.hpp"

#include "demo_replies.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace engine {
namespace {

// -32601 and -32602 are the JSON-RPC 2.0 codes for an unknown method and invalid params; -32000
// lies in the range that JSON-RPC leaves to servers.
constexpr int kServerError = -32000;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// handle_request keeps only the message of this error. answer then picks the code again from that
// text.
struct RequestError : std::runtime_error {
  RequestError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

std::string dump(const Json& value) {
  // Compact output where invalid UTF-8 is replaced instead of throwing. The text also serves as
  // the key for confirmations, so the ids 1 and "1" are different keys.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The time is UTC with milliseconds. For example, 1,234 ms after the epoch gives
// "1970-01-01T00:00:01.234Z".
std::string now_iso() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  gmtime_r(&seconds, &t);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// The base that stored settings, script settings and settings.set are merged over key by key.
Json default_settings() {
  return Json{{"api_key", ""},          {"gemini_api_key", ""}, {"ollama_base_url", "http://localhost:11434"},
              {"cost_limit", 10},       {"autonomy", 3},        {"active_model", "claude"},
              {"global_rules", ""},     {"workflow_rules", ""}};
}

// Trims blanks, tabs and line ends from both sides: "  a b \n" gives "a b", and text that is all
// blank gives an empty string.
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A required text parameter; a request without it is answered with an error naming the key.
std::string text_param(const Json& params, const char* key) {
  if (!params.is_object() || !params.contains(key) || !params[key].is_string()) {
    throw RequestError(kInvalidParams, std::string("Missing text parameter: ") + key);
  }
  return params[key].get<std::string>();
}

// Returns the first object whose name matches. The pointer points into projects and is valid only
// until that array changes.
Json* find_project(Json& projects, const std::string& name) {
  for (auto& p : projects) {
    if (p.is_object() && p.contains("name") && p["name"] == name) return &p;
  }
  return nullptr;
}

// Anything other than an array gives no steps, so a missing confirm branch plays nothing.
std::vector<Json> as_steps(const Json& list) {
  std::vector<Json> steps;
  if (list.is_array()) {
    for (const auto& s : list) steps.push_back(s);
  }
  return steps;
}

// The autonomy level of a chat.send: its own, else the stored default.
int autonomy_of(const Json& params, const Json& settings) {
  // The request's own value wins only if it is an integer. {"autonomy": 5} gives 5, while "5" as
  // text falls back to the settings; with neither the level is 3.
  for (const Json* source : {&params, &settings}) {
    if (source->is_object() && source->contains("autonomy") && (*source)["autonomy"].is_number_integer()) {
      return (*source)["autonomy"].get<int>();
    }
  }
  return 3;
}

}  // namespace

// The base is chosen in this order: APPDATA, then XDG_DATA_HOME, then HOME/.local/share. With none
// of these set the path is empty, and load_state and save_locked then do nothing with a file.
std::filesystem::path default_state_file() {
  std::filesystem::path base;
  const char* appdata = std::getenv("APPDATA");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (appdata && *appdata) {
    base = appdata;
  } else if (xdg && *xdg) {
    base = xdg;
  } else if (home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return base / "Orquel" / "Tamber" / "test-engine" / "state.json";
}

// With a script, nothing is read from disk. Only the script's parts with the expected JSON type
// are taken, and its settings are merged over the defaults.
ProtocolEngine::ProtocolEngine(ProtocolOptions options, OutputWriter out)
    : options_(std::move(options)), out_(std::move(out)), settings_(default_settings()) {
  if (options_.script) {
    const Json& s = *options_.script;
    if (s.contains("projects") && s["projects"].is_array()) projects_ = s["projects"];
    if (s.contains("histories") && s["histories"].is_object()) histories_ = s["histories"];
    if (s.contains("mirl_history") && s["mirl_history"].is_array()) mirl_history_ = s["mirl_history"];
    if (s.contains("settings") && s["settings"].is_object()) {
      for (const auto& [k, v] : s["settings"].items()) settings_[k] = v;
    }
  } else {
    load_state();
  }
}

// The flags are set under the lock so that every waiting predicate sees them. Turn threads then
// leave their pauses and confirmations, and delayed answers return without writing; only then are
// the threads joined.
ProtocolEngine::~ProtocolEngine() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    chat_turn_.stop = true;
    mirl_turn_.stop = true;
  }
  changed_.notify_all();
  if (chat_turn_.thread.joinable()) chat_turn_.thread.join();
  if (mirl_turn_.thread.joinable()) mirl_turn_.thread.join();
  for (auto& t : late_answers_) t.join();
}

void ProtocolEngine::load_state() {
  // The Default project is set first, so a missing, empty or unreadable state file still leaves
  // one project. Parsing with exceptions off gives a discarded value, which the object check
  // rejects.
  const Json welcome = {{"name", "Default"},
                        {"description", "Default workspace"},
                        {"created", now_iso()},
                        {"last_used", now_iso()}};
  projects_ = Json::array({welcome});
  if (options_.state_file.empty()) return;
  std::ifstream in(options_.state_file);
  if (!in) return;
  const Json state = Json::parse(in, nullptr, false);
  if (!state.is_object()) {
    std::cerr << "[engine] ignoring unreadable state file " << options_.state_file << "\n";
    return;
  }
  if (state.contains("projects") && state["projects"].is_array()) projects_ = state["projects"];
  if (state.contains("histories") && state["histories"].is_object()) histories_ = state["histories"];
  if (state.contains("mirl_history") && state["mirl_history"].is_array()) mirl_history_ = state["mirl_history"];
  if (state.contains("settings") && state["settings"].is_object()) {
    for (const auto& [k, v] : state["settings"].items()) settings_[k] = v;
  }
}

// Callers hold mutex_. Without a state file it does nothing.
void ProtocolEngine::save_locked() {
  if (options_.state_file.empty()) return;
  // Model keys stay in memory for this run only: a demo has no business keeping secrets in a
  // plain file.
  Json settings = settings_;
  for (const char* secret : {"api_key", "gemini_api_key", "claude_api_key"}) {
    if (settings.contains(secret)) settings[secret] = "";
  }
  const Json state = {{"projects", projects_},
                      {"histories", histories_},
                      {"mirl_history", mirl_history_},
                      {"settings", settings}};
  std::error_code ec;
  // A failure here is ignored; the write below reports it.
  std::filesystem::create_directories(options_.state_file.parent_path(), ec);
  // Written beside the file and renamed over it, so a crash never leaves half a state file.
  const auto tmp = options_.state_file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << state.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    // Checked after dump and before closing, so a failed write stops before the rename and the old
    // file stays.
    if (!out) {
      std::cerr << "[engine] cannot write state file " << tmp << "\n";
      return;
    }
  }
  // The rename happens only once the stream has closed, so the temporary file is complete.
  std::filesystem::rename(tmp, options_.state_file, ec);
  if (ec) std::cerr << "[engine] cannot replace state file " << options_.state_file << ": " << ec.message() << "\n";
}

void ProtocolEngine::handle_line(std::string_view line) {
  const Json msg = Json::parse(line.begin(), line.end(), nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    std::cerr << "[engine] ignoring a line that is no JSON object\n";
    return;
  }
  // A missing id counts the same as a null id.
  const Json id = msg.contains("id") ? msg["id"] : Json();
  if (id.is_null()) return;  // the page sends no notifications; nothing to answer
  if (!msg.contains("method") || !msg["method"].is_string()) {
    answer(id, "", Json(), "Invalid request: no method");
    return;
  }
  // Missing or null params become an empty object. Other values are passed on, and text_param then
  // rejects them.
  Json params = msg.contains("params") ? msg["params"] : Json::object();
  if (params.is_null()) params = Json::object();
  handle_request(id, msg["method"].get<std::string>(), params);
}

void ProtocolEngine::handle_request(const Json& id, const std::string& method, const Json& params) {
  Json result;
  std::optional<std::string> error;
  std::function<void()> then;
  try {
    if (method == "chat.send" || method == "mirl.send") {
      const bool mirl = method == "mirl.send";
      const std::string message = text_param(params, "message");
      const std::string project = mirl ? std::string() : text_param(params, "project");
      std::vector<Json> steps;
      {
        // Under one lock the request is checked and the steps are chosen. The user's message goes
        // into the history and is saved, and running is set before the lock is released, so a
        // second send for the same kind of turn fails until this turn ends.
        std::lock_guard lock(mutex_);
        Turn& turn = mirl ? mirl_turn_ : chat_turn_;
        if (turn.running) throw RequestError(kServerError, "A turn is already running");
        steps = steps_for(mirl, message);
        if (steps.empty()) {
          // ++demo_turns_ numbers the demonstration turns from 1; the number becomes part of each
          // confirm id.
          steps = demo_steps({message, project, mirl, autonomy_of(params, settings_), ++demo_turns_});
        }
        Json entry = {{"role", "user"}, {"content", message}};
        if (mirl) {
          mirl_history_.push_back(entry);
        } else {
          histories_[project].push_back(entry);
          current_project_ = project;
        }
        save_locked();
        turn.running = true;
        turn.stop = false;
      }
      result = {{"status", "started"}};
      // The turn starts only after answer has run, so the "started" response is written before the
      // turn's first notification.
      then = [this, mirl, steps = std::move(steps), project, message]() mutable {
        start_turn(mirl ? mirl_turn_ : chat_turn_, std::move(steps), project, message, mirl);
      };
    } else {
      result = call(method, params);
    }
  } catch (const RequestError& e) {
    // Only RequestError is caught here; any other exception leaves handle_request.
    error = e.what();
  }
  answer(id, method, std::move(result), error);
  if (then) then();
}

Json ProtocolEngine::call(const std::string& method, const Json& params) {
  // The whole call runs under mutex_, as does each save_locked it makes.
  std::unique_lock lock(mutex_);
  if (method == "ping") return {{"status", "ok"}, {"version", "0.2.0-test-engine"}};
  if (method == "project.list") return {{"projects", projects_}};
  if (method == "project.create") {
    const std::string name = trim(text_param(params, "name"));
    if (name.empty()) throw RequestError(kInvalidParams, "Project name is empty");
    // The name is trimmed before the duplicate check, so " Demo " clashes with "Demo".
    if (find_project(projects_, name)) throw RequestError(kServerError, "A project named " + name + " already exists");
    std::string description;
    if (params.contains("description") && params["description"].is_string()) description = params["description"];
    Json project = {{"name", name}, {"description", description}, {"created", now_iso()}, {"last_used", now_iso()}};
    projects_.push_back(project);
    save_locked();
    return {{"project", project}};
  }
  if (method == "project.open") {
    const std::string name = text_param(params, "name");
    Json* project = find_project(projects_, name);
    if (!project) throw RequestError(kServerError, "No project named " + name);
    (*project)["last_used"] = now_iso();
    current_project_ = name;
    save_locked();
    return {{"project", *project}};
  }
  if (method == "project.delete") {
    const std::string name = text_param(params, "name");
    for (auto it = projects_.begin(); it != projects_.end(); ++it) {
      if (it->is_object() && it->contains("name") && (*it)["name"] == name) {
        projects_.erase(it);
        histories_.erase(name);
        save_locked();
        return {{"status", "deleted"}};
      }
    }
    throw RequestError(kServerError, "No project named " + name);
  }
  if (method == "chat.history") {
    const std::string project = text_param(params, "project");
    // An unknown project gives an empty history, not an error.
    return {{"history", histories_.contains(project) ? histories_[project] : Json::array()}};
  }
  if (method == "chat.stop" || method == "mirl.stop") {
    Turn& turn = method == "mirl.stop" ? mirl_turn_ : chat_turn_;
    // Only a running turn is marked. The notify wakes a pause or confirmation wait at once, and
    // play stops at its next step.
    if (turn.running) turn.stop = true;
    changed_.notify_all();
    return {{"status", "stopped"}};
  }
  if (method == "chat.clear") {
    // The current project is the one named by the last chat.send or project.open. Without one
    // nothing is erased, but the state is still saved.
    if (!current_project_.empty()) histories_.erase(current_project_);
    save_locked();
    return {{"status", "cleared"}};
  }
  if (method == "mirl.history") return {{"history", mirl_history_}};
  if (method == "mirl.clear") {
    mirl_history_ = Json::array();
    save_locked();
    return {{"status", "cleared"}};
  }
  if (method == "settings.get") return {{"settings", settings_}};
  if (method == "settings.set") {
    if (!params.contains("settings") || !params["settings"].is_object()) {
      throw RequestError(kInvalidParams, "Missing object parameter: settings");
    }
    for (const auto& [k, v] : params["settings"].items()) settings_[k] = v;
    save_locked();
    return {{"status", "saved"}};
  }
  if (method == "confirm_response") {
    // The id is turned into text the same way the confirm step's id was. A key that is not
    // waiting, or that was already answered, is an error.
    const std::string key = params.contains("id") ? dump(params["id"]) : "null";
    auto it = confirms_.find(key);
    if (it == confirms_.end() || it->second.has_value()) {
      throw RequestError(kServerError, "No confirmation is waiting for id " + key);
    }
    // Anything other than a boolean true, including a missing value, counts as a denial.
    it->second = params.contains("approved") && params["approved"].is_boolean() && params["approved"].get<bool>();
    changed_.notify_all();
    return {{"status", "ok"}};
  }
  throw RequestError(kMethodNotFound, "Method not found: " + method);
}

// The script's "answers" entry for the method can drop the answer, replace its result or error, or
// delay it. An invalid request is looked up under the empty method name.
void ProtocolEngine::answer(const Json& id, const std::string& method, Json result, std::optional<std::string> error) {
  long delay_ms = 0;
  {
    std::lock_guard lock(mutex_);
    if (options_.script && options_.script->contains("answers") && (*options_.script)["answers"].contains(method)) {
      const Json& how = (*options_.script)["answers"][method];
      if (how.value("missing", false)) return;
      if (how.contains("result")) result = how["result"];
      if (how.contains("error")) error = how["error"].is_string() ? how["error"].get<std::string>() : dump(how["error"]);
      delay_ms = how.value("delay_ms", 0L);
    }
  }
  Json response = {{"jsonrpc", "2.0"}, {"id", id}};
  if (error) {
    // The code comes from the message alone. Text starting with "Method not found: " gets -32601;
    // every other error gets -32000.
    const int code = error->rfind("Method not found: ", 0) == 0 ? kMethodNotFound : kServerError;
    response["error"] = {{"code", code}, {"message", *error}};
  } else {
    response["result"] = std::move(result);
  }
  std::string line = dump(response) + "\n";
  if (delay_ms <= 0) {
    out_(line);
    return;
  }
  std::lock_guard lock(mutex_);
  // The thread is kept in late_answers_ and joined by the destructor. It writes after the delay
  // unless ending_ is set first, so a delayed answer can arrive after answers to later requests.
  late_answers_.emplace_back([this, delay_ms, line = std::move(line)] {
    std::unique_lock wait_lock(mutex_);
    if (changed_.wait_for(wait_lock, std::chrono::milliseconds(delay_ms), [this] { return ending_; })) return;
    wait_lock.unlock();
    out_(line);
  });
}

// Script turns are played in order, and the last one repeats. With two turns, sends 1, 2 and 3
// play entries 0, 1 and 1. Mirl uses "mirl_turns" when present and otherwise "turns", with its own
// counter. An empty result makes handle_request use demo_steps.
std::vector<Json> ProtocolEngine::steps_for(bool mirl, const std::string&) {
  if (!options_.script) return {};
  const Json& s = *options_.script;
  const char* key = mirl && s.contains("mirl_turns") ? "mirl_turns" : "turns";
  if (!s.contains(key) || !s[key].is_array() || s[key].empty()) return {};
  std::size_t& played = mirl ? mirl_turns_played_ : chat_turns_played_;
  const std::size_t index = std::min(played, s[key].size() - 1);
  ++played;
  return as_steps(s[key][index]);
}

void ProtocolEngine::notify(const std::string& method, const Json& params) {
  out_(dump(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}) + "\n");
}

// Returns true when the full time has passed and false when it was cut short by a stop or the end
// of the engine.
bool ProtocolEngine::pause(Turn& turn, long ms) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return turn.stop || ending_; });
}

void ProtocolEngine::start_turn(Turn& turn, std::vector<Json> steps, std::string project, std::string, bool mirl) {
  if (turn.thread.joinable()) turn.thread.join();  // the previous turn has finished: running was false
  turn.mirl = mirl;
  turn.project = std::move(project);
  // The lambda holds a reference to a member Turn, which lives as long as the engine; the
  // destructor joins this thread.
  turn.thread = std::thread([this, &turn, steps = std::move(steps)] {
    std::string reply;
    bool ended = false;
    play(turn, steps, reply, ended);
    if (ended) return;  // the turn's own done or error has ended it; a new one may run already
    std::lock_guard lock(mutex_);
    // Reached when the steps ran out or play broke off without a done or error step. The gathered
    // reply is still stored, and done is sent only for a stop.
    commit_reply_locked(turn, reply);
    // A stopped turn still ends with done.
    if (turn.stop && !ending_) notify("done", Json::object());
    end_turn_locked(turn);
  });
}

void ProtocolEngine::end_turn_locked(Turn& turn) {
  turn.running = false;
  turn.stop = false;
  changed_.notify_all();
}

void ProtocolEngine::commit_reply_locked(Turn& turn, std::string& reply) {
  // An empty reply adds nothing. The reply is cleared after storing, so a later commit does not
  // add it twice.
  if (reply.empty()) return;
  Json entry = {{"role", "assistant"}, {"content", reply}};
  if (turn.mirl) mirl_history_.push_back(entry);
  else histories_[turn.project].push_back(entry);
  reply.clear();
  save_locked();
}

void ProtocolEngine::play(Turn& turn, const std::vector<Json>& steps, std::string& reply, bool& ended) {
  auto stopped = [&] {
    std::lock_guard lock(mutex_);
    return turn.stop || ending_;
  };
  for (const Json& step : steps) {
    if (ended || stopped()) break;
    if (!step.is_object()) continue;
    if (step.contains("notify") && step["notify"].is_string()) {
      const std::string method = step["notify"];
      const Json params = step.contains("params") ? step["params"] : Json::object();
      // "repeat" defaults to 1. Done and error are never repeated, because they end the turn
      // first.
      const long repeat = step.value("repeat", 1L);
      if (method == "done" || method == "error") {
        // The reply is in the history and the turn is over before the page hears that it has
        // ended: a send that follows at once starts the next turn.
        std::lock_guard lock(mutex_);
        commit_reply_locked(turn, reply);
        notify(method, params);
        end_turn_locked(turn);
        ended = true;
        break;
      }
      // For example, a million 100-byte notifications go out in writes of about 64 KiB each, with
      // the rest in one last write.
      if (repeat > 1) {
        // Streams of many notifications go out in large writes, as a busy engine's would.
        const std::string one = dump(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}) + "\n";
        std::string batch;
        for (long i = 0; i < repeat; ++i) {
          batch += one;
          if (batch.size() >= 65536) {
            out_(batch);
            batch.clear();
          }
        }
        if (!batch.empty()) out_(batch);
      } else {
        notify(method, params);
      }
      // The token is added once for each repetition, so the stored reply matches what was
      // streamed.
      if (method == "stream_token" && params.contains("token") && params["token"].is_string()) {
        for (long i = 0; i < std::max(repeat, 1L); ++i) reply += params["token"].get<std::string>();
      }
      // A non-system message with text replaces everything gathered from tokens.
      if (method == "message" && params.value("role", "") != "system" && params.contains("text") &&
          params["text"].is_string()) {
        reply = params["text"];
      }
    } else if (step.contains("sleep_ms")) {
      pause(turn, step.value("sleep_ms", 0L));
    } else if (step.contains("confirm")) {
      const Json ask = step["confirm"];
      const std::string key = ask.contains("id") ? dump(ask["id"]) : "null";
      {
        std::lock_guard lock(mutex_);
        // The entry exists before the confirm is sent, so a confirm_response that arrives at once
        // finds it waiting.
        confirms_[key] = std::nullopt;
      }
      notify("confirm", ask);
      std::optional<bool> approved;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return confirms_[key].has_value() || turn.stop || ending_; });
        approved = confirms_[key];
        confirms_.erase(key);
      }
      if (!approved) break;  // stopped while waiting
      // The branch is played with the same reply and ended flag. A done inside it therefore also
      // ends this loop at its next check.
      play(turn, as_steps(*approved ? step.value("approved", Json::array()) : step.value("denied", Json::array())),
           reply, ended);
    } else {
      std::cerr << "[engine] unknown turn step: " << dump(step) << "\n";
    }
  }
}

}  // namespace engine
