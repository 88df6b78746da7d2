// The application handle and the builder's registration half (Builder::run is the backend's).
#include <stdexcept>
#include <utility>

#include "core/app_core.hpp"
#include "host/app.hpp"

namespace host {

// Keeps shared ownership of the core, so a copied handle keeps the core alive even after the host
// has let go of it.
App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

void App::emit(const std::string& event, const Json& payload) const {
  // The payload is written compactly, with no indentation, and invalid UTF-8 is replaced instead
  // of raising an exception, so serialising a payload never throws here.
  core_->emit(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The text is passed on as it is, without parsing, so the caller must supply valid JSON.
void App::emit_raw(const std::string& event, std::string payload_json) const {
  core_->emit(event, std::move(payload_json));
}

void App::dispatch(std::function<void()> job) const { core_->dispatch(std::move(job)); }

const std::any& App::state_any(std::type_index type) const {
  const std::any* value = core_->state(type);
  // Throws std::logic_error when the type was never managed; has_state_any is the check that does
  // not throw. The text from type.name() depends on the compiler.
  if (value == nullptr) throw std::logic_error(std::string("no managed state of type ") + type.name());
  return *value;
}

bool App::has_state_any(std::type_index type) const { return core_->state(type) != nullptr; }

const AppContext& App::context() const { return core_->context(); }

void App::exit(int code) const { core_->exit(code); }
void App::restart() const { core_->restart(); }

std::uint64_t App::listen(const std::string& webview, const std::string& event, std::uint64_t handler) const {
  return core_->listen(webview, event, handler);
}

bool App::unlisten(const std::string& webview, const std::string& event, std::uint64_t id) const {
  return core_->unlisten(webview, event, id);
}

std::shared_ptr<WindowControl> App::window(const std::string& label) const { return core_->window(label); }

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(PluginPtr plugin) {
  // A null plugin is ignored. A plugin with the same name replaces the earlier one and moves to
  // the end: registering A, B, then A2 named "A" leaves B, A2.
  if (!plugin) return *this;
  auto& list = parts_->plugins;
  const std::string name = plugin->name();
  std::erase_if(list, [&](const PluginPtr& p) { return p->name() == name; });
  list.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage_any(std::type_index type, std::any value) {
  // The first value registered for a type is kept. Only the first duplicate's message is recorded,
  // and AppCore::build then fails with it.
  if (!parts_->state.emplace(type, std::move(value)).second && !parts_->state_error) {
    parts_->state_error = std::string("state of type ") + type.name() + " is already managed";
  }
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  // Only one setup hook is kept; a later call replaces the earlier one.
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::before_restart(RestartHook hook) {
  parts_->before_restart = std::move(hook);
  return *this;
}

Builder& Builder::commands(std::vector<Command> rows) {
  // Rows are appended, so repeated calls add to the list.
  for (auto& row : rows) parts_->commands.push_back(std::move(row));
  return *this;
}

Builder& Builder::program_window(std::string label) {
  parts_->program_window = std::move(label);
  return *this;
}

Builder& Builder::setup_failure_exit_code(int code) {
  parts_->setup_failure_exit_code = code;
  return *this;
}

}  // namespace host
