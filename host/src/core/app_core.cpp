// Building the core from the builder and the plugins, the start-up hook, managed state, the end
// (exit, restart and the workers joined), and the members that forward to the parts.
#include "core/app_core.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "host/page_scripts.hpp"
#include "host/program_file.hpp"

namespace host {

AppCore::AppCore(AppContext context, std::shared_ptr<EventLoop> loop)
    : context_(std::move(context)),
      loop_(loop),
      executable_(running_executable()),
      jobs_(std::move(loop)),
      outbox_([this] {
        // When the outbox asks for a drain, the drain is queued on the main thread. The weak
        // pointer makes a job that runs after the core is gone do nothing.
        std::weak_ptr<AppCore> weak = weak_from_this();
        jobs_.dispatch([weak] {
          if (auto core = weak.lock()) core->drain();
        });
      }) {}

// Joins the workers before any other member is destroyed, so their jobs never reach members that
// have already been destroyed.
AppCore::~AppCore() { workers_.stop(); }

void AppCore::shutdown() {
  on_main(__func__);
  workers_.stop();
}

std::variant<std::shared_ptr<AppCore>, std::string> AppCore::build(
    Builder builder, AppContext context, std::vector<PluginPtr> core_plugins,
    std::shared_ptr<EventLoop> loop) {
  Builder::Parts& parts = *builder.parts_;
  // A type that was managed twice fails the build before any plugin is initialised.
  if (parts.state_error) return *parts.state_error;
  auto core = std::make_shared<AppCore>(std::move(context), std::move(loop));
  core->state_ = std::move(parts.state);
  core->setup_ = std::move(parts.setup);
  core->before_restart_ = std::move(parts.before_restart);
  core->program_window_ = parts.program_window;
  core->setup_failure_exit_code_ = parts.setup_failure_exit_code;

  // The host's own plugins come first; a program plugin of the same name takes its place.
  for (auto& plugin : core_plugins) {
    const auto name = plugin->name();
    // For example, core plugins [log, fs] and program plugins [fs', x], where fs' is named "fs",
    // give [log, fs', x].
    bool replaced = std::any_of(parts.plugins.begin(), parts.plugins.end(),
                                [&](const PluginPtr& p) { return p->name() == name; });
    if (!replaced) core->plugins_.push_back(std::move(plugin));
  }
  for (auto& plugin : parts.plugins) core->plugins_.push_back(std::move(plugin));

  App app = core->app();
  const Json& sections = core->context_.config.plugins;
  // Plugins with no section of their own, and every plugin when config.plugins is not an object,
  // get this null value.
  static const Json none;
  std::map<std::string, std::vector<Command>> plugin_rows;
  for (auto& plugin : core->plugins_) {
    const auto name = plugin->name();
    const Json& section = sections.is_object() && sections.contains(name) ? sections.at(name) : none;
    std::optional<std::string> error;
    try {
      // A returned error and a thrown std::exception are treated the same way. The first one stops
      // the build, so the plugins after it are never initialised.
      error = plugin->initialize(app, section);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (error) return "failed to initialize plugin `" + name + "`: " + *error;
    // Every plugin gets an entry under its name, even when it has no commands.
    auto& rows = plugin_rows[name];
    for (auto& row : plugin->commands()) rows.push_back(std::move(row));
  }
  core->router_ = Router(core->context_.authority, std::move(parts.commands), std::move(parts.program_window),
                         std::move(plugin_rows));

  // The host's own API script comes first, and only when it is found. The plugins' scripts follow
  // in plugin order.
  if (auto api = page_script("10-api.js")) core->global_api_scripts_.emplace_back(*api);
  for (auto& plugin : core->plugins_) {
    if (auto script = plugin->api_script()) core->global_api_scripts_.push_back(std::move(*script));
  }
  return core;
}

const std::any* AppCore::state(std::type_index type) const {
  auto it = state_.find(type);
  // The pointer stays valid while the core lives, because state_ is not changed after build.
  return it == state_.end() ? nullptr : &it->second;
}

std::optional<std::string> AppCore::run_setup() {
  on_main(__func__);
  if (!setup_) return std::nullopt;
  App app = this->app();
  try {
    // A std::exception becomes the error text. Anything else that is thrown is not caught here.
    return setup_(app);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void AppCore::run_before_restart() {
  on_main(__func__);
  if (!before_restart_) return;
  App app = this->app();
  try {
    before_restart_(app);
  } catch (const std::exception& e) {
    // A failing restart hook is only logged, and the restart still goes ahead.
    std::fprintf(stderr, "[host] the program's restart hook failed: %s\n", e.what());
  }
}

void AppCore::exit(int code) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  // The quit is queued so that it runs on the main thread. It does nothing if the core is already
  // gone or has no loop.
  dispatch([weak, code] {
    if (auto core = weak.lock(); core && core->loop_) core->loop_->quit(code);
  });
}

void AppCore::restart() {
  // The flag is set before the exit is queued, so by the time the loop ends restart_requested()
  // already answers true.
  restart_requested_ = true;
  exit(kRestartExitCode);
}

void AppCore::dispatch(std::function<void()> job) { jobs_.dispatch(std::move(job)); }

std::size_t AppCore::run_main_jobs() { return jobs_.run(on_main(__func__)); }

void AppCore::emit(const std::string& event, std::string payload_json) {
  outbox_.event(event, std::move(payload_json));
}

std::uint64_t AppCore::listen(const std::string& webview, const std::string& event,
                              std::uint64_t handler) {
  return listeners_.add(on_main(__func__), webview, event, handler);
}

bool AppCore::unlisten(const std::string& webview, const std::string& event,
                       std::uint64_t event_id) {
  return listeners_.remove(on_main(__func__), webview, event, event_id);
}

void AppCore::set_event_tap(PageOutbox::EventTap tap) {
  outbox_.set_event_tap(on_main(__func__), std::move(tap));
}

void AppCore::attach_page(const std::string& webview, PageChannel* channel) {
  outbox_.attach(on_main(__func__), webview, channel);
}

void AppCore::detach_page(const std::string& webview) {
  const OnMainThread main = on_main(__func__);
  outbox_.detach(main, webview);
  // Detaching also drops the page's listeners and lets the plugins release what they held for that
  // page.
  drop_document(main, webview);
}

void AppCore::page_reset(const std::string& webview) {
  const OnMainThread main = on_main(__func__);
  // The channel stays attached. Only the document's pending output, its listeners and the plugins'
  // per-page data are reset.
  outbox_.new_document(main, webview);
  drop_document(main, webview);
}

void AppCore::drop_document(OnMainThread main, const std::string& webview) {
  listeners_.drop_page(main, webview);
  for (const auto& plugin : plugins_) plugin->page_replaced(webview);
}

void AppCore::drain() { outbox_.drain(on_main(__func__), listeners_); }

void AppCore::add_window(const std::string& label, std::shared_ptr<WindowControl> window) {
  windows_.add(on_main(__func__), label, std::move(window));
}

void AppCore::remove_window(const std::string& label) { windows_.remove(on_main(__func__), label); }

std::shared_ptr<WindowControl> AppCore::window(const std::string& label) const {
  return windows_.find(on_main(__func__), label);
}


}  // namespace host
