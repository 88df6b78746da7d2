// Building the core, command routing, the main-thread job queue and the page-bound queue.
#include "core.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "host/access.hpp"
#include "host/page_scripts.hpp"
#include "host/program_file.hpp"

namespace host {
namespace {

// Messages per call into a page. A batch is one script evaluation, so a burst of events costs a
// few calls instead of one each; the cap keeps a single evaluation from growing without bound.
constexpr std::size_t kMaxBatch = 2000;

// The replace handler turns invalid UTF-8 in texts into replacement characters instead of
// throwing. An indent of -1 gives compact output.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A raw line feed in a JSON text can only be white space between tokens: a blank keeps the value
// and keeps the batch's message separator unique.
std::string one_line(std::string json) {
  if (json.find('\n') != std::string::npos) std::replace(json.begin(), json.end(), '\n', ' ');
  return json;
}

}  // namespace

// "plugin:fs|read" gives ("fs", "read"). A key without the prefix or a bar, or with an empty
// plugin or command, gives nothing. Only the first bar splits, so the command part may contain
// more bars.
std::optional<std::pair<std::string, std::string>> split_plugin_key(const std::string& key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return std::nullopt;
  auto bar = key.find('|', prefix.size());
  if (bar == std::string::npos || bar == prefix.size() || bar + 1 == key.size()) return std::nullopt;
  return std::pair{key.substr(prefix.size(), bar - prefix.size()), key.substr(bar + 1)};
}

// Records the constructing thread as the main thread that require_main_thread later compares
// against.
AppCore::AppCore(AppContext context, std::shared_ptr<EventLoop> loop)
    : context_(std::move(context)),
      loop_(std::move(loop)),
      main_thread_(std::this_thread::get_id()),
      executable_(running_executable()) {}

// Workers are stopped in the body, before the members they might use are destroyed.
AppCore::~AppCore() { workers_.stop(); }

// A call from any other thread names the function on stderr and aborts the process.
void AppCore::require_main_thread(const char* function) const {
  if (on_main_thread()) return;
  std::fprintf(stderr, "[host] %s must be called on the main thread\n", function);
  std::abort();
}

void AppCore::shutdown() {
  require_main_thread(__func__);
  workers_.stop();
}

std::variant<std::shared_ptr<AppCore>, std::string> AppCore::build(
    Builder builder, AppContext context, std::vector<PluginPtr> core_plugins,
    std::shared_ptr<EventLoop> loop) {
  // An error recorded while building is returned before anything is created.
  Builder::Parts& parts = *builder.parts_;
  if (parts.state_error) return *parts.state_error;
  auto core = std::make_shared<AppCore>(std::move(context), std::move(loop));
  core->state_ = std::move(parts.state);
  core->setup_ = std::move(parts.setup);
  // The program's in-order commands are posted under the empty queue name; plugin tables use
  // "plugin:" plus the plugin name.
  core->program_table_.queue = "";
  for (auto& row : parts.commands) {
    std::string name = row.name;
    // A later row with the same name replaces an earlier one.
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
  static const Json none;
  // Plugins initialize in list order, host plugins first. Each gets its own section of the plugins
  // config, or a null value. The first failure, returned or thrown, stops the build.
  for (auto& plugin : core->plugins_) {
    const auto name = plugin->name();
    const Json& section = sections.is_object() && sections.contains(name) ? sections.at(name) : none;
    std::optional<std::string> error;
    try {
      error = plugin->initialize(app, section);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (error) return "failed to initialize plugin `" + name + "`: " + *error;
    // The table is filled only after initialize succeeded, so commands() is asked of an
    // initialized plugin.
    Table& table = core->plugin_tables_[name];
    table.queue = "plugin:" + name;
    for (auto& row : plugin->commands()) {
      std::string command = row.name;
      table.rows.insert_or_assign(std::move(command), std::move(row));
    }
  }

  // The base API script comes first, then each plugin's script in plugin order.
  if (auto api = page_script("10-api.js")) core->global_api_scripts_.emplace_back(*api);
  for (auto& plugin : core->plugins_) {
    if (auto script = plugin->api_script()) core->global_api_scripts_.push_back(std::move(*script));
  }
  return core;
}

// --- main-thread jobs ---

void AppCore::dispatch(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
    // Only the first job since the last run wakes the loop; later jobs ride on that wake.
    wake = !std::exchange(wake_pending_, true);
  }
  if (wake && loop_) loop_->wake();
}

std::size_t AppCore::run_main_jobs() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(jobs_mutex_);
    // Jobs run outside the lock, so a job may dispatch more. Those wait for the next round and
    // cause a new wake, because the flag is cleared here.
    jobs.swap(jobs_);
    wake_pending_ = false;
  }
  for (auto& job : jobs) {
    // A throwing job is logged, and the remaining jobs still run.
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[host] a main-thread job failed: %s\n", e.what());
    }
  }
  return jobs.size();
}

// --- commands ---

Reply AppCore::page_reply(const std::string& webview, std::uint64_t id) {
  // Captures the page's current load now, so a reply that arrives after the page reloaded is
  // dropped in drain.
  std::uint64_t load = 0;
  if (auto it = pages_.find(webview); it != pages_.end()) load = it->second.load;
  std::weak_ptr<AppCore> weak = weak_from_this();
  // Holds the core weakly, so a reply after the core is gone does nothing.
  return Reply([weak, webview, id, load](bool ok, Json value) {
    if (auto core = weak.lock()) {
      core->enqueue(Outgoing{false, webview, id, load, ok, dump(value)});
    }
  });
}

void AppCore::invoke(Invocation call) {
  require_main_thread(__func__);
  // Missing arguments become an empty object; any other non-object is refused.
  if (!call.args.is_object()) {
    if (call.args.is_null()) {
      call.args = Json::object();
    } else {
      call.reply.reject(Json("invalid args for command `" + call.key + "`: expected an object"));
      return;
    }
  }
  if (auto parts = split_plugin_key(call.key)) {
    call.command = parts->second;
    // Only the host's own pages reach plugin commands, whatever a grant says of other addresses.
    if (!call.origin.local || !context_.authority) {
      call.reply.reject(Json("Command " + call.key + " not allowed by ACL"));
      return;
    }
    // The authority gets the full "plugin:name|command" key, the form resolve_capability stored.
    if (auto refusal = context_.authority->check(call.key, call.origin)) {
      call.reply.reject(Json(*refusal));
      return;
    }
    // These lookups come after the access check, so a refused call gets the ACL text whether or
    // not the plugin or command exists.
    auto table = plugin_tables_.find(parts->first);
    if (table == plugin_tables_.end()) {
      call.reply.reject(Json("plugin " + parts->first + " not found"));
      return;
    }
    auto row = table->second.rows.find(call.command);
    if (row == table->second.rows.end()) {
      call.reply.reject(Json("command " + call.command + " not found in plugin " + parts->first));
      return;
    }
    run_row(table->second, row->second, std::move(call));
    return;
  }
  // Catches keys with the prefix that split_plugin_key rejected, such as "plugin:fs" or
  // "plugin:fs|".
  if (call.key.starts_with("plugin:")) {
    call.reply.reject(Json("invalid command key " + call.key));
    return;
  }
  // The program's commands likewise: a page that navigated elsewhere gets nothing.
  if (!call.origin.local) {
    call.reply.reject(Json("Command " + call.key + " not allowed from " + call.origin.url));
    return;
  }
  // The program's commands are not under the capability, so they are held to the one window
  // that shows the program's own page.
  if (call.origin.window_label != "main") {
    call.reply.reject(Json("Command " + call.key + " not allowed from window " +
                           call.origin.window_label));
    return;
  }
  call.command = call.key;
  auto row = program_table_.rows.find(call.command);
  if (row == program_table_.rows.end()) {
    call.reply.reject(Json("Command " + call.key + " not found"));
    return;
  }
  run_row(program_table_, row->second, std::move(call));
}

void AppCore::receive_page_message(const std::string& webview, std::string_view text, Origin origin) {
  require_main_thread(__func__);
  // Page input is untrusted. Parsing builds no value below the depth bound, so nothing later
  // (copies, the commands, their answers) can run out of stack on it.
  bool too_deep = false;
  // With the last argument false, bad text yields a discarded value instead of an exception.
  // Refusing an opening bracket at the bound drops that nested value, and parsing goes on.
  Json message = Json::parse(
      text,
      [&too_deep](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxPageMessageDepth) {
          too_deep = true;
          return false;
        }
        return true;
      },
      false);
  auto id = message.is_object() ? message.find("id") : message.end();
  // Without a usable id there is no promise to answer, so the message is only logged.
  if (message.is_discarded() || !message.is_object() || id == message.end() || !id->is_number_unsigned()) {
    std::fprintf(stderr, "[host] dropped a page message without a usable id\n");
    return;
  }
  Invocation call;
  call.reply = page_reply(webview, id->get<std::uint64_t>());
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    call.reply.reject(Json("invalid message: `cmd` must be a text"));
    return;
  }
  call.key = cmd->get<std::string>();
  // Checked after the id and command are read, so the page still gets a rejection that names the
  // command.
  if (too_deep) {
    call.reply.reject(Json("invalid args for command `" + call.key + "`: nested deeper than " +
                           std::to_string(kMaxPageMessageDepth) + " levels"));
    return;
  }
  auto args = message.find("args");
  call.args = args == message.end() ? Json::object() : std::move(*args);
  call.origin = std::move(origin);
  invoke(std::move(call));
}

void AppCore::run_row(const Table& table, const Command& row, Invocation call) {
  // Arguments are checked against the row before any thread is chosen.
  if (auto error = check_arguments(row, call.args)) {
    call.reply.reject(Json(argument_error_text(call.key, *error)));
    return;
  }
  // Callbacks belong to the calling document: bind them to its load now, on the main thread.
  std::uint64_t load = 0;
  if (auto it = pages_.find(call.origin.webview_label); it != pages_.end()) load = it->second.load;
  std::weak_ptr<AppCore> weak = weak_from_this();
  // Makes a sender for each handler id. Its messages go out as callbacks bound to this load, so a
  // reloaded page receives none.
  auto callbacks = [weak, webview = call.origin.webview_label, load](std::uint64_t handler) {
    return std::function<void(const Json&)>([weak, webview, handler, load](const Json& message) {
      if (auto core = weak.lock()) {
        core->enqueue(Outgoing{false, webview, handler, load, true, one_line(dump(message)), true});
      }
    });
  };
  auto run = [body = row.body, app = app(),
              call = std::make_shared<Call>(std::move(call), std::move(callbacks), workers_.ending())]() mutable {
    const Reply& reply = call->reply();
    try {
      Result result = body(app, *call);
      // A later result means the command kept the reply and settles it itself.
      if (result.is_later()) return;
      if (result.ok()) {
        reply.resolve(std::move(result.value()));
      } else {
        reply.reject(std::move(result.value()));
      }
    } catch (const ArgumentError& e) {
      // Argument errors keep their formatted text; any other exception becomes a rejection
      // carrying its message.
      reply.reject(Json(argument_error_text(call->key(), e)));
    } catch (const std::exception& e) {
      reply.reject(Json(std::string(e.what())));
    }
  };
  // Main-thread rows run before invoke returns. In-order rows are posted under their table's queue
  // name.
  switch (row.runs_on) {
    case RunsOn::main:
      run();
      break;
    case RunsOn::worker:
      workers_.post(std::move(run));
      break;
    case RunsOn::worker_in_order:
      workers_.post_in_order(table.queue, std::move(run));
      break;
  }
}

// --- events and the page-bound queue ---

void AppCore::enqueue(Outgoing message) {
  bool schedule = false;
  {
    std::lock_guard lock(out_mutex_);
    out_.push_back(std::move(message));
    // One drain job is scheduled per burst, and messages enqueued before it runs join the same
    // drain.
    schedule = !std::exchange(drain_pending_, true);
  }
  if (schedule) {
    std::weak_ptr<AppCore> weak = weak_from_this();
    dispatch([weak] {
      if (auto core = weak.lock()) core->drain();
    });
  }
}

void AppCore::emit(const std::string& event, std::string payload_json) {
  // An event targets an event name, not a page; drain fans it out to the listeners.
  enqueue(Outgoing{true, event, 0, 0, true, one_line(std::move(payload_json))});
}

std::uint64_t AppCore::listen(const std::string& webview, const std::string& event,
                              std::uint64_t handler) {
  require_main_thread(__func__);
  // Ids only increase for the core's life, so an id removed by unlisten is not handed out again.
  const std::uint64_t id = next_listener_id_++;
  listeners_[event].push_back(Listener{webview, handler, id});
  return id;
}

bool AppCore::unlisten(const std::string& webview, const std::string& event,
                       std::uint64_t event_id) {
  require_main_thread(__func__);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return false;
  // Both the id and the page must match, so a page cannot remove another page's listener.
  auto removed = std::erase_if(it->second, [&](const Listener& l) {
    return l.id == event_id && l.webview == webview;
  });
  if (it->second.empty()) listeners_.erase(it);
  return removed > 0;
}

void AppCore::set_event_tap(std::function<void(const std::string&, const std::string&)> tap) {
  event_tap_ = std::move(tap);
}

void AppCore::drain() {
  // Builds one batch per page, in message order. A batch is a JSON array whose entries are
  // separated by ",\n", so two replies become [["r",5,true,{}],\n["r",6,false,"x"]]. At kMaxBatch
  // entries the batch is delivered and a new one starts.
  require_main_thread(__func__);
  std::vector<Outgoing> messages;
  {
    std::lock_guard lock(out_mutex_);
    messages.swap(out_);
    drain_pending_ = false;
  }
  struct Batch {
    std::string text;
    std::size_t count = 0;
  };
  std::map<std::string, Batch> batches;
  auto flush = [&](const std::string& webview, Batch& batch) {
    if (batch.count == 0) return;
    batch.text.push_back(']');
    // A page with no channel attached loses its batch.
    if (auto it = pages_.find(webview); it != pages_.end() && it->second.channel) {
      it->second.channel->deliver(batch.text);
    }
    batch.text.clear();
    batch.count = 0;
  };
  auto append = [&](const std::string& webview, auto&& write) {
    Batch& batch = batches[webview];
    if (batch.count == 0) {
      batch.text.push_back('[');
    } else {
      batch.text += ",\n";
    }
    write(batch.text);
    if (++batch.count == kMaxBatch) flush(webview, batch);
  };

  const std::string* last_event = nullptr;
  const std::vector<Listener>* targets = nullptr;
  std::string name;
  for (auto& m : messages) {
    if (!m.is_event) {
      auto page = pages_.find(m.target);
      // A reply to a document that has since been replaced would settle the wrong promise.
      if (page == pages_.end() || page->second.load != m.load) continue;
      // Callback messages reuse the event shape, with event name "channel", addressed to the
      // handler id.
      if (m.is_callback) {
        append(m.target, [&](std::string& out) {
          out += "[\"e\",";
          out += std::to_string(m.id);
          out += ",{\"event\":\"channel\",\"id\":0,\"payload\":";
          out += m.json;
          out += "}]";
        });
        continue;
      }
      append(m.target, [&](std::string& out) {
        out += "[\"r\",";
        out += std::to_string(m.id);
        out += m.ok ? ",true," : ",false,";
        out += m.json;
        out += ']';
      });
      continue;
    }
    // The tap sees every event, even one with no listeners.
    if (event_tap_) event_tap_(m.target, m.json);
    // A burst is mostly one event name: look it up and quote it once per run of equal names.
    if (last_event == nullptr || *last_event != m.target) {
      // Points into messages, which does not change during the loop.
      last_event = &m.target;
      auto found = listeners_.find(m.target);
      targets = found == listeners_.end() ? nullptr : &found->second;
      if (targets != nullptr) name = dump(Json(m.target));
    }
    if (targets == nullptr) continue;
    for (const auto& l : *targets) {
      append(l.webview, [&](std::string& out) {
        out += "[\"e\",";
        out += std::to_string(l.handler);
        out += ",{\"event\":";
        out += name;
        out += ",\"id\":";
        out += std::to_string(l.id);
        out += ",\"payload\":";
        out += m.json;
        out += "}]";
      });
    }
  }
  // Partial batches go out after all messages are placed, one delivery per page.
  for (auto& [webview, batch] : batches) flush(webview, batch);
}

// --- pages and windows ---

void AppCore::attach_page(const std::string& webview, PageChannel* channel) {
  require_main_thread(__func__);
  // Keeps an existing load counter; a page seen for the first time starts at load 0.
  pages_[webview].channel = channel;
}

void AppCore::detach_page(const std::string& webview) {
  require_main_thread(__func__);
  // Forgets the page and every listener it registered.
  pages_.erase(webview);
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    std::erase_if(it->second, [&](const Listener& l) { return l.webview == webview; });
    it = it->second.empty() ? listeners_.erase(it) : std::next(it);
  }
}

void AppCore::page_reset(const std::string& webview) {
  require_main_thread(__func__);
  // Raising the load drops replies and callbacks still pending for the old document. Its listeners
  // are removed too, but the channel stays attached.
  ++pages_[webview].load;
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    std::erase_if(it->second, [&](const Listener& l) { return l.webview == webview; });
    it = it->second.empty() ? listeners_.erase(it) : std::next(it);
  }
}

void AppCore::add_window(const std::string& label, std::shared_ptr<WindowControl> window) {
  require_main_thread(__func__);
  windows_[label] = std::move(window);
}

void AppCore::remove_window(const std::string& label) {
  require_main_thread(__func__);
  windows_.erase(label);
}

std::shared_ptr<WindowControl> AppCore::window(const std::string& label) const {
  require_main_thread(__func__);
  auto it = windows_.find(label);
  // An unknown label gives a null pointer.
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> AppCore::window_labels() const {
  require_main_thread(__func__);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

// --- state, hooks, exit ---

const std::any* AppCore::state(std::type_index type) const {
  auto it = state_.find(type);
  // Null when no state of that type was registered. Otherwise the pointer stays valid while the
  // map entry exists.
  return it == state_.end() ? nullptr : &it->second;
}

std::optional<std::string> AppCore::run_setup() {
  require_main_thread(__func__);
  if (!setup_) return std::nullopt;
  App app = this->app();
  try {
    // A thrown exception becomes the returned error text, the same as a returned error.
    return setup_(app);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void AppCore::exit(int code) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  // Quitting goes through a main-thread job, so exit may be called from any thread.
  dispatch([weak, code] {
    if (auto core = weak.lock(); core && core->loop_) core->loop_->quit(code);
  });
}

void AppCore::restart() {
  // The flag is set before the exit job is queued.
  restart_requested_ = true;
  exit(kRestartExitCode);
}

}  // namespace host
