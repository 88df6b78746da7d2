// Building the core from the builder and the plugins, the start-up hook, managed state, and the
// end: exit, restart and the workers joined.
#include "core/app_core.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "host/page_scripts.hpp"
#include "host/program_file.hpp"

namespace host {

// The constructing thread's id is kept as the main thread, so the core must be built on the thread
// that runs main-thread work.
AppCore::AppCore(AppContext context, std::shared_ptr<EventLoop> loop)
    : context_(std::move(context)),
      loop_(std::move(loop)),
      main_thread_(std::this_thread::get_id()),
      executable_(running_executable()) {}

// Stops the workers before the members are destroyed.
AppCore::~AppCore() { workers_.stop(); }

void AppCore::shutdown() {
  require_main_thread(__func__);
  workers_.stop();
}

std::variant<std::shared_ptr<AppCore>, std::string> AppCore::build(
    Builder builder, AppContext context, std::vector<PluginPtr> core_plugins,
    std::shared_ptr<EventLoop> loop) {
  Builder::Parts& parts = *builder.parts_;
  // A state error recorded by the builder ends the build before any plugin is initialized.
  if (parts.state_error) return *parts.state_error;
  auto core = std::make_shared<AppCore>(std::move(context), std::move(loop));
  core->state_ = std::move(parts.state);
  core->setup_ = std::move(parts.setup);
  // Program commands share the empty queue name; a later row with a name already seen replaces the
  // earlier one.
  core->program_table_.queue = "";
  for (auto& row : parts.commands) {
    std::string name = row.name;
    core->program_table_.rows.insert_or_assign(std::move(name), std::move(row));
  }

  // The host's own plugins come first; a program plugin of the same name takes its place.
  for (auto& plugin : core_plugins) {
    const auto name = plugin->name();
    bool replaced = std::any_of(parts.plugins.begin(), parts.plugins.end(),
                                [&](const PluginPtr& p) { return p->name() == name; });
    if (!replaced) core->plugins_.push_back(std::move(plugin));
  }
  for (auto& plugin : parts.plugins) core->plugins_.push_back(std::move(plugin));

  App app = core->app();
  const Json& sections = core->context_.config.plugins;
  // A static null gives plugins without a config section a reference that outlives the loop.
  static const Json none;
  for (auto& plugin : core->plugins_) {
    const auto name = plugin->name();
    const Json& section = sections.is_object() && sections.contains(name) ? sections.at(name) : none;
    std::optional<std::string> error;
    try {
      error = plugin->initialize(app, section);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Plugins initialize in the order built above, host ones first; the first error or exception
    // ends the build with the plugin named.
    if (error) return "failed to initialize plugin `" + name + "`: " + *error;
    Table& table = core->plugin_tables_[name];
    // Each plugin's rows share one in-order queue named after it, separate from the program's.
    table.queue = "plugin:" + name;
    for (auto& row : plugin->commands()) {
      std::string command = row.name;
      table.rows.insert_or_assign(std::move(command), std::move(row));
    }
  }

  // The core script comes first, then each plugin's script in plugin order.
  if (auto api = page_script("10-api.js")) core->global_api_scripts_.emplace_back(*api);
  for (auto& plugin : core->plugins_) {
    if (auto script = plugin->api_script()) core->global_api_scripts_.push_back(std::move(*script));
  }
  return core;
}

const std::any* AppCore::state(std::type_index type) const {
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : &it->second;
}

std::optional<std::string> AppCore::run_setup() {
  require_main_thread(__func__);
  // No hook means no error; a thrown exception's message becomes the error.
  if (!setup_) return std::nullopt;
  App app = this->app();
  try {
    return setup_(app);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void AppCore::exit(int code) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  // The quit runs as a main-thread job; the weak pointer lets a job still queued after the core is
  // gone do nothing.
  dispatch([weak, code] {
    if (auto core = weak.lock(); core && core->loop_) core->loop_->quit(code);
  });
}

void AppCore::restart() {
  restart_requested_ = true;
  exit(kRestartExitCode);
}

}  // namespace host
