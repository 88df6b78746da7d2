// Command routing: the access check, the row lookup, the argument check, and the body run where
// its row says, with one answer per call.
#include "core/app_core.hpp"

#include <exception>
#include <utility>

#include "host/access.hpp"
#include "util/json_escapes.hpp"

namespace host {

std::optional<std::pair<std::string, std::string>> split_plugin_key(const std::string& key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return std::nullopt;
  auto bar = key.find('|', prefix.size());
  if (bar == std::string::npos || bar == prefix.size() || bar + 1 == key.size()) return std::nullopt;
  return std::pair{key.substr(prefix.size(), bar - prefix.size()), key.substr(bar + 1)};
}

void AppCore::invoke(Invocation call) {
  require_main_thread(__func__);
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
    if (auto refusal = context_.authority->check(call.key, call.origin)) {
      call.reply.reject(Json(*refusal));
      return;
    }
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
  // A page's string may hold a lone surrogate, which JSON.stringify writes as an escape that a
  // strict parser refuses; it becomes U+FFFD, as bad UTF-8 from the sidecar does, so the call
  // is still answered.
  auto [message, too_deep] = parse_bounded_json(repair_lone_surrogate_escapes(text));
  auto id = message.is_object() ? message.find("id") : message.end();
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
  if (too_deep) {
    call.reply.reject(Json("invalid args for command `" + call.key + "`: nested deeper than " +
                           std::to_string(kMaxJsonDepth) + " levels"));
    return;
  }
  auto args = message.find("args");
  call.args = args == message.end() ? Json::object() : std::move(*args);
  call.origin = std::move(origin);
  invoke(std::move(call));
}

void AppCore::run_row(const Table& table, const Command& row, Invocation call) {
  if (auto error = check_arguments(row, call.args)) {
    call.reply.reject(Json(argument_error_text(call.key, *error)));
    return;
  }
  // Callbacks belong to the calling document: bind them to its load now, on the main thread.
  std::uint64_t load = 0;
  if (auto it = pages_.find(call.origin.webview_label); it != pages_.end()) load = it->second.load;
  std::weak_ptr<AppCore> weak = weak_from_this();
  auto callbacks = [weak, webview = call.origin.webview_label, load](std::uint64_t handler) {
    auto core = weak.lock();
    return core ? core->callback_sender(webview, load, handler) : [](const Json&) {};
  };
  auto run = [body = row.body, app = app(),
              call = std::make_shared<Call>(std::move(call), std::move(callbacks), workers_.ending())]() mutable {
    const Reply& reply = call->reply();
    try {
      Result result = body(app, *call);
      if (result.is_later()) return;
      if (result.ok()) {
        reply.resolve(std::move(result.value()));
      } else {
        reply.reject(std::move(result.value()));
      }
    } catch (const ArgumentError& e) {
      reply.reject(Json(argument_error_text(call->key(), e)));
    } catch (const std::exception& e) {
      reply.reject(Json(std::string(e.what())));
    }
  };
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

}  // namespace host
