// Teaches the demonstration engine the page's JSON-RPC protocol (protocol.hpp):
//   protocol SCRIPT   answer requests from now on and serve the input; SCRIPT is "demo", a JSON
//                     object on the same line, or the path of a file holding one
// With no scenario at all the engine is the demonstration engine, so the program started with it
// beside it has something friendly to talk to.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "engine.hpp"
#include "protocol.hpp"

namespace engine {
namespace {

// Defined before `protocol`, so it outlives the turns that the protocol's destructor waits for.
std::mutex out_mutex;
std::mutex protocol_mutex;
std::unique_ptr<ProtocolEngine> protocol;

// The protocol's turns write from their own threads and may still be running while the process
// ends, so they write to standard output directly rather than through the Engine object.
void write_stdout(std::string_view bytes) {
  std::lock_guard held(out_mutex);
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(141);  // the host is gone; behave like SIGPIPE
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

ProtocolOptions options_from(const std::string& arg) {
  ProtocolOptions options;
  if (arg.empty() || arg == "demo") {
    options.state_file = default_state_file();
    return options;
  }
  std::string text = arg;
  if (arg[0] != '{') {
    std::ifstream file(arg, std::ios::binary);
    if (!file) throw std::runtime_error("protocol: cannot read script " + arg);
    std::stringstream content;
    content << file.rdbuf();
    text = content.str();
  }
  Json script = Json::parse(text, nullptr, false);
  if (!script.is_object()) throw std::runtime_error("protocol: the script is not a JSON object");
  options.script = std::move(script);
  return options;
}

bool no_scenario() {
  const char* named = std::getenv("ORQUEL_ENGINE_SCENARIO");
  return named == nullptr || *named == '\0';
}

const Registration protocol_registration([] {
  register_step("protocol", [](Engine& e, const std::string& arg) {
    {
      std::lock_guard held(protocol_mutex);
      protocol = std::make_unique<ProtocolEngine>(options_from(arg), write_stdout);
    }
    e.start_serving();
  });
  add_input_hook([](Engine&, const std::string& line) {
    std::lock_guard held(protocol_mutex);
    if (!protocol && no_scenario()) {
      ProtocolOptions demo;
      demo.state_file = default_state_file();
      protocol = std::make_unique<ProtocolEngine>(std::move(demo), write_stdout);
    }
    if (protocol) protocol->handle_line(line);
  });
});

}  // namespace
}  // namespace engine
