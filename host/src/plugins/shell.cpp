// The shell plugin: opens web, mail and telephone addresses with the system's handler, limited to
// the addresses its configuration allows, and adds the "_blank" link handler to every page.
#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>

#include "host/address.hpp"
#include "host/app.hpp"
#include "host/page_scripts.hpp"
#include "host/plugins.hpp"
#include "host/system_handler.hpp"

namespace host::plugins {
namespace {

// The built-in pattern that {"open": true} selects.
constexpr const char* kDefaultOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// A handler receives the address as one argument of the program it starts, and Linux refuses an
// argument of more than 131,072 bytes with its terminating NUL: a longer address can reach none.
constexpr std::size_t kMaxAddressBytes = 131071;

class ShellPlugin final : public Plugin {
 public:
  std::string name() const override { return "shell"; }

  std::optional<std::string> initialize(App&, const Json& config) override {
    if (config.is_null()) return std::nullopt;
    if (!config.is_object()) return "the shell configuration must be an object";
    if (!config.contains("open")) return std::nullopt;
    const Json& open = config.at("open");
    std::string pattern;
    if (open.is_boolean()) {
      if (!open.get<bool>()) return std::nullopt;
      pattern = kDefaultOpenPattern;
    } else if (open.is_string()) {
      pattern = open.get<std::string>();
    } else {
      return "the shell configuration's \"open\" must be true, false or a regular expression";
    }
    // RE2 matches in time linear in the address and without recursion, so no address, however
    // long, can exhaust the stack (a backtracking engine such as std::regex recurses per character).
    RE2::Options options;
    options.set_log_errors(false);
    auto compiled = std::make_unique<RE2>(pattern, options);
    if (!compiled->ok()) {
      return "the shell configuration's \"open\" pattern does not parse: " + compiled->error();
    }
    open_pattern_ = std::move(compiled);
    return std::nullopt;
  }

  std::optional<std::string> api_script() const override { return page_script_text("plugins/23-shell.js"); }

  std::vector<std::string> page_scripts() const override {
    auto script = page_script_text("links/shell.js");
    if (!script) return {};
    return {std::move(*script)};
  }

  std::vector<Command> commands() override {
    return {{"open", {required("path", ArgKind::text), optional("with", ArgKind::value)}, RunsOn::main,
             [this](App&, const Call& call) { return open(call); }}};
  }

 private:
  Result open(const Call& call) const {
    std::string address = call.text("path");
    if (const Json* with = call.value("with"); with && !with->is_null()) {
      return fail("shell open uses the system's handler; \"with\" is not supported");
    }
    if (!open_pattern_) return fail("shell open is not enabled by the configuration");
    // The pattern's "." would let a line feed or a NUL through after the first characters.
    if (holds_control_character(address)) return fail("Refused to open an address that holds a control character");
    if (address.size() > kMaxAddressBytes) {
      return fail("Refused to open an address of " + std::to_string(address.size()) + " bytes: the longest a handler takes is " +
                  std::to_string(kMaxAddressBytes));
    }
    if (!RE2::PartialMatch(address, *open_pattern_)) {
      return fail("Refused to open \"" + address + "\": it does not match the allowed addresses");
    }
    if (auto error = open_with_system_handler(address)) return fail(*error);
    return Json();
  }

  std::unique_ptr<const RE2> open_pattern_;
};

}  // namespace

PluginPtr shell() { return std::make_unique<ShellPlugin>(); }

}  // namespace host::plugins
