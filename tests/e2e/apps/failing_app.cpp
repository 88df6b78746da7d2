// The program as run() assembles it, with one deliberate failure chosen by ORQUEL_FAIL:
//   plugin   a plugin refuses to initialise ("error while running Orquel: ...", 101, no window)
//   setup    the start-up hook reports an error ("Failed to setup app: ...", 101)
//   thread   the context thread cannot be started ("unable to create thread with 8MiB stack: ...")
//   context  building the context record fails (its report, then the host's line; 101)
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/app.hpp"
#include "run.hpp"

namespace {

class RefusingPlugin final : public host::Plugin {
 public:
  std::string name() const override { return "refusing"; }
  std::optional<std::string> initialize(host::App&, const host::Json&) override {
    return "the refusing plugin does not start";
  }
};

host::AppContext failing_context(host::AssetProvider) {
  throw std::runtime_error("the record failed on purpose");
}

}  // namespace

int main() {
  const char* fail = std::getenv("ORQUEL_FAIL");
  const std::string mode = fail ? fail : "";
  host::Builder builder = program_builder();
  if (mode == "plugin") builder.plugin(std::make_unique<RefusingPlugin>());
  if (mode == "setup") {
    builder.setup([](host::App&) -> std::optional<std::string> {
      return std::string("the start-up hook failed on purpose");
    });
  }
  ContextThreadPlan plan;
  // More stack than any address space holds: the thread cannot be created.
  if (mode == "thread") plan.stack_size = std::size_t{1} << 62;
  if (mode == "context") plan.body = failing_context;
  build_and_run(std::move(builder), frontend_asset_provider(), plan);
}
