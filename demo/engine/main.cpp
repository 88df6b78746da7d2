// The demonstration engine's entry: loads the scenario and runs it (see engine.hpp).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "engine.hpp"

namespace {

// Turns the variable into step text. Unset, empty or "serve" gives a serve step, and "silent"
// gives a hang step. A single-line value that opens as a file gives the file's contents. Anything
// else, such as "print hi" when no such file exists, is used as the steps themselves.
std::string scenario_text(const std::string& named) {
  if (named.empty() || named == "serve") return "serve\n";
  if (named == "silent") return "hang\n";
  if (named.find('\n') == std::string::npos) {
    std::ifstream file(named, std::ios::binary);
    if (file) {
      std::stringstream text;
      text << file.rdbuf();
      return text.str();
    }
  }
  return named;  // the steps themselves
}

}  // namespace

int main() {
  const char* named = std::getenv("ORQUEL_ENGINE_SCENARIO");
  std::istringstream text(scenario_text(named != nullptr ? named : ""));
  std::vector<std::string> steps;
  for (std::string line; std::getline(text, line);) {
    // Drops a trailing carriage return, so a scenario with CRLF line ends works. Blank lines and
    // lines starting with # are skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    steps.push_back(line);
  }
  engine::Engine engine;
  // Exceptions from steps, such as number_arg's invalid_argument, end the engine with 2 after a
  // message on standard error.
  try {
    return engine.run(steps);
  } catch (const std::exception& failure) {
    std::cerr << "demo engine: " << failure.what() << "\n";
    return 2;
  }
}
