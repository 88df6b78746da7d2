/*
 * Builds the steps that the demonstration engine plays for one turn, as JSON objects: a
 * notification with params, a sleep_ms pause, or a confirm with approved and denied branches.
 * demo_steps picks actions from the message's words. It then either finishes with the plain reply
 * or passes the actions and an optional Markdown tail to run_actions. run_actions plays each
 * action in turn; where the autonomy level asks, it wraps the rest of the turn in a confirm whose
 * approved and denied branches are each built out to the end. Every path closes through finish,
 * which streams the reply, sends token estimates, the whole message and done.
 */
#include "demo_replies.hpp"

#include <cctype>
#include <set>

namespace engine {
namespace {

// An action the demonstration pretends to run. It asks for approval at every autonomy level up
// to `asks_up_to`: 1 asks before every action, 2 also before writes, 3 also before deletions,
// 4 only before irreversible ones, 5 never.
struct Action {
  std::string tool;
  Json args;
  Json result;
  // run_actions asks only when the turn is not Mirl's and autonomy <= asks_up_to. With 3
  // (delete_file), levels 1 to 3 ask and levels 4 and 5 run at once; with 1 (read_file), only
  // level 1 asks.
  int asks_up_to;
  // Text of the activity notification that comes before the action's tool_use.
  std::string activity;
  std::string ran;       // what the reply says after it ran
  std::string denied;    // ... after the user denied it
};

// Used as the tail of the reply when the message contains "markdown", placed after any notes left
// by actions.
const char* const kMarkdown =
    "## A reply in Markdown\n"
    "\n"
    "Replies stream in as plain text and are rendered once complete:\n"
    "\n"
    "- **bold**, *italic* and `inline code`\n"
    "- nested lists\n"
    "  1. plan\n"
    "  2. build\n"
    "\n"
    "```js\n"
    "function greet(name) {\n"
    "  return `Hello, ${name}!`;\n"
    "}\n"
    "```\n"
    "\n"
    "| notification | shows |\n"
    "|---|---|\n"
    "| `stream_token` | the reply as it grows |\n"
    "| `tool_use`, `tool_result` | a tool row |\n"
    "| `tokens` | the token count |";

// Collects lowercased runs of letters and digits; any other character splits words. The blank
// appended to the message flushes the last word. For example, "Run the TOOL, please" gives
// {please, run, the, tool}, so "tool," still matches.
std::set<std::string> words_of(const std::string& message) {
  std::set<std::string> words;
  std::string word;
  for (char c : message + ' ') {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.insert(word);
      word.clear();
    }
  }
  return words;
}

std::string plain_reply(const DemoTurn& turn) {
  // Mirl's reply names only two words because demo_steps adds no approve action for Mirl.
  if (turn.mirl) {
    return "Hello, I'm Mirl's demonstration engine. No model runs here, but your message arrived: \"" +
           turn.message +
           "\".\n\nTo see more, send a message with one or both of these words: **markdown** (a formatted "
           "reply), **tool** (a tool run with its result).";
  }
  return "Hello! I'm the demonstration engine standing in for Tamber's model in project " + turn.project +
         ". You wrote: \"" + turn.message +
         "\". Install a real engine as sidecar_bridge to get real answers.\n\nTo see more, send a message with "
         "one or more of these words: **markdown** (a formatted reply), **tool** (a tool run with its result), "
         "**approve** (an action that waits for your approval).";
}

// The end of every turn: the reply streamed word by word, its token counts and its final text.
void finish(std::vector<Json>& steps, const DemoTurn& turn, const std::string& reply) {
  // Splits after each blank, so every token keeps its trailing blank and the tokens join back into
  // the exact reply. For example, "Hi there" streams "Hi " then "there", and a double blank
  // becomes a token of its own.
  std::size_t start = 0;
  int words = 0;
  while (start < reply.size()) {
    auto end = reply.find(' ', start);
    end = end == std::string::npos ? reply.size() : end + 1;
    steps.push_back({{"notify", "stream_token"}, {"params", {{"token", reply.substr(start, end - start)}}}});
    steps.push_back({{"sleep_ms", 30}});
    start = end;
    ++words;
  }
  // The input word count is the blanks plus one. Both counts become tokens as words * 4 / 3 + 1 in
  // integer arithmetic: 3 words give 5, and an empty reply (0 streamed tokens) gives an output of
  // 1.
  int input_words = 1;
  for (char c : turn.message) input_words += c == ' ';
  steps.push_back(
      {{"notify", "tokens"}, {"params", {{"input", input_words * 4 / 3 + 1}, {"output", words * 4 / 3 + 1}}}});
  steps.push_back({{"notify", "message"}, {"params", {{"role", "assistant"}, {"text", reply}}}});
  steps.push_back({{"notify", "done"}, {"params", Json::object()}});
}

// Joins the parts with a blank line between them. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : "\n\n") + part;
  return text;
}

// Plays actions[i...], then the reply made of `notes` and `tail`. An action that asks branches the
// rest of the turn on the user's answer.
std::vector<Json> run_actions(const DemoTurn& turn, const std::vector<Action>& actions, std::size_t i,
                              std::vector<std::string> notes, const std::string& tail) {
  std::vector<Json> steps;
  // Every action has been placed. An empty tail is skipped, so a turn with actions but no Markdown
  // ends with the action notes alone.
  if (i == actions.size()) {
    if (!tail.empty()) notes.push_back(tail);
    finish(steps, turn, joined(notes));
    return steps;
  }
  const Action& action = actions[i];
  // `ran` holds the steps used when the action runs: activity, tool_use, a 400 ms pause and
  // tool_result. The rest of the turn follows, with the action's `ran` note added.
  std::vector<Json> ran = {
      {{"notify", "activity"}, {"params", {{"action", action.activity}}}},
      {{"notify", "tool_use"}, {"params", {{"tool", action.tool}, {"args", action.args}}}},
      {{"sleep_ms", 400}},
      {{"notify", "tool_result"}, {"params", {{"tool", action.tool}, {"result", action.result}}}},
  };
  auto after_run = notes;
  after_run.push_back(action.ran);
  // The recursion builds the whole rest of the turn. Each action that asks doubles the steps,
  // because both branches carry their own copy of what follows.
  for (auto& step : run_actions(turn, actions, i + 1, after_run, tail)) ran.push_back(std::move(step));
  // Without an approval the action runs at once and its steps are the turn.
  if (turn.mirl || turn.autonomy > action.asks_up_to) return ran;

  auto after_denial = notes;
  after_denial.push_back(action.denied);
  steps.push_back({{"notify", "activity"}, {"params", {{"action", "Waiting for your approval..."}}}});
  // The confirm id is "demo-<turn number>-<action index>"; the second action of turn 2 gets
  // "demo-2-1". The denied branch continues with the action's denied note instead of its ran note.
  steps.push_back({{"confirm",
                    {{"id", "demo-" + std::to_string(turn.number) + "-" + std::to_string(i)},
                     {"tool", action.tool},
                     {"args", action.args}}},
                   {"approved", ran},
                   {"denied", run_actions(turn, actions, i + 1, after_denial, tail)}});
  return steps;
}

}  // namespace

std::vector<Json> demo_steps(const DemoTurn& turn) {
  const auto words = words_of(turn.message);
  std::vector<Action> actions;
  if (words.count("tool")) {
    actions.push_back({"read_file",
                       {{"path", "README.md"}},
                       "# Demo project\n\nA sample file: the demonstration engine reads nothing from disk.",
                       1,
                       "Reading README.md...",
                       "The rows above show the tool `read_file` starting, with its arguments, and finishing, "
                       "with its result.",
                       "You denied it, so `read_file` did not run."});
  }
  if (words.count("approve") && !turn.mirl) {
    // The ran text depends on autonomy. Above 3 no confirm is sent, so the text explains why. At 3
    // or below the text is played only in the approved branch.
    actions.push_back({"delete_file",
                       {{"path", "build/old-report.txt"}},
                       "Deleted build/old-report.txt (not really: this engine changes no files).",
                       3,
                       "Deleting build/old-report.txt...",
                       turn.autonomy > 3
                           ? "At autonomy level " + std::to_string(turn.autonomy) +
                                 " a deletion needs no approval, so `delete_file` ran at once; at level 3 "
                                 "(\"Ask before permanent\") or below it asks first."
                           : "You approved, so `delete_file` ran.",
                       "You denied it, so `delete_file` did not run."});
  }
  const bool markdown = words.count("markdown") > 0;

  // Every turn opens with a "Thinking..." activity and a 150 ms pause before anything else.
  std::vector<Json> steps = {{{"notify", "activity"}, {"params", {{"action", "Thinking..."}}}}, {{"sleep_ms", 150}}};
  std::vector<Json> rest;
  // The plain reply is used only when no word chose anything. "approve" sent to Mirl adds no
  // action, so on its own it also gets the plain reply.
  if (actions.empty() && !markdown) {
    finish(rest, turn, plain_reply(turn));
  } else {
    rest = run_actions(turn, actions, 0, {}, markdown ? kMarkdown : "");
  }
  for (auto& step : rest) steps.push_back(std::move(step));
  return steps;
}

}  // namespace engine
