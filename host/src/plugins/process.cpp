#include "host/app.hpp"
#include "host/plugin.hpp"

namespace host::plugins {
namespace {

// Restarting and ending the program. The page is granted restart only.
class ProcessPlugin final : public Plugin {
 public:
  std::string name() const override { return "process"; }

  bool handle(App& app, Invocation& call) override {
    if (call.command == "restart") {
      call.reply.resolve(nullptr);
      app.restart();
      return true;
    }
    if (call.command == "exit") {
      int code = 0;
      if (auto it = call.args.find("code"); it != call.args.end()) {
        if (!it->is_number_integer()) {
          call.reply.reject(argument_error_text(call.key, {"code", "an integer is required"}));
          return true;
        }
        code = it->get<int>();
      }
      call.reply.resolve(nullptr);
      app.exit(code);
      return true;
    }
    return false;
  }
};

}  // namespace

PluginPtr process() { return std::make_unique<ProcessPlugin>(); }

}  // namespace host::plugins
