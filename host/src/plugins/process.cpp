// Restarting and ending the program. The page is granted restart only.
#include "host/app.hpp"
#include "host/page_scripts.hpp"
#include "host/plugins.hpp"

namespace host::plugins {
namespace {

class ProcessPlugin final : public Plugin {
 public:
  std::string name() const override { return "process"; }

  std::optional<std::string> api_script() const override { return page_script_text("plugins/22-process.js"); }

  std::vector<Command> commands() override {
    return {
        {"restart", {}, RunsOn::main,
         [](App& app, const Call& call) -> Result {
           // The call is answered before restart() is called, so the page gets its reply while
           // this program still runs; exit below keeps the same order.
           call.reply().resolve(nullptr);
           app.restart();
           return Result::later();
         }},
        {"exit", {optional("code", ArgKind::integer)}, RunsOn::main,
         [](App& app, const Call& call) -> Result {
           // Without a code argument the exit status is 0.
           const int code = static_cast<int>(call.optional_integer("code").value_or(0));
           call.reply().resolve(nullptr);
           app.exit(code);
           return Result::later();
         }},
    };
  }
};

}  // namespace

// Each call makes a new plugin, owned by the returned pointer.
PluginPtr process() { return std::make_unique<ProcessPlugin>(); }

}  // namespace host::plugins
