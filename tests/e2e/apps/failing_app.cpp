// The program assembled as run() does, with one deliberate failure chosen by ORQUEL_FAIL:
//   plugin  a plugin refuses to initialise ("error while running Orquel: ...", 101, no window)
//   setup   the start-up hook reports an error ("Failed to setup app: ...", 101)
#include <cstdlib>
#include <optional>
#include <string>

#include "commands.hpp"
#include "host/app.hpp"
#include "host/plugins.hpp"
#include "run.hpp"
#include "sidecar_state.hpp"

namespace {

class RefusingPlugin final : public host::Plugin {
 public:
  std::string name() const override { return "refusing"; }
  std::optional<std::string> initialize(host::App&, const host::Json&) override {
    return "the refusing plugin does not start";
  }
  bool handle(host::App&, host::Invocation&) override { return false; }
};

}  // namespace

int main() {
  const char* fail = std::getenv("ORQUEL_FAIL");
  const std::string mode = fail ? fail : "";
  host::Builder builder;
  builder.plugin(host::plugins::shell())
      .plugin(host::plugins::fs())
      .plugin(host::plugins::opener());
  if (mode == "plugin") builder.plugin(std::make_unique<RefusingPlugin>());
  builder.plugin(host::plugins::updater()).plugin(host::plugins::process());
  builder.manage<SidecarState>();
  builder.setup([mode](host::App&) -> std::optional<std::string> {
    if (mode == "setup") return std::string("the start-up hook failed on purpose");
    return std::nullopt;
  });
  builder.invoke_handler(dispatch_command);
  build_and_run(std::move(builder), frontend_asset_provider());
}
