// A call's road through the core: a page's message read into a call, routed, and its body run
// where its row says, with one answer per call.
#include <cstdio>
#include <exception>
#include <utility>

#include "core/app_core.hpp"
#include "util/json_escapes.hpp"
#include "util/json_head.hpp"

namespace host {

void AppCore::invoke(Invocation call) {
  const OnMainThread main = on_main(__func__);
  if (auto route = router_.route(call)) run_row(main, *route, std::move(call));
}

void AppCore::receive_page_message(const std::string& webview, std::string text, Origin origin) {
  on_main(__func__);
  // The window waits while a message is read, and reading costs what the text's length costs:
  // a longer message is answered with the reason, read no further than its id and command.
  if (text.size() > kMaxPageMessageBytes) {
    refuse_page_message(webview, text, "the message is larger than " + std::to_string(kMaxPageMessageBytes) + " bytes");
    return;
  }
  // Page input is untrusted. Parsing builds no value below the depth bound, so nothing later
  // (copies, the commands, their answers) can run out of stack on it, and stops after as many
  // values as a message may hold.
  // A page's string may hold a lone surrogate, which JSON.stringify writes as an escape that a
  // strict parser refuses; it becomes U+FFFD, as bad UTF-8 from the sidecar does, so the call
  // is still answered.
  text = repair_lone_surrogate_escapes(std::move(text));
  auto [message, too_deep, too_many] = parse_bounded_json(text, kMaxJsonDepth, kMaxPageMessageValues);
  if (too_many) {
    refuse_page_message(webview, text,
                        "the message holds more than " + std::to_string(kMaxPageMessageValues) + " values");
    return;
  }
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

void AppCore::refuse_page_message(const std::string& webview, std::string_view text, const std::string& reason) {
  Json head = leading_members(text, {"id", "cmd"});
  auto id = head.find("id");
  auto cmd = head.find("cmd");
  if (id == head.end() || !id->is_number_unsigned() || cmd == head.end() || !cmd->is_string()) {
    std::fprintf(stderr, "[host] dropped a page message without a leading id and command: %s\n", reason.c_str());
    return;
  }
  page_reply(webview, id->get<std::uint64_t>())
      .reject(Json("invalid args for command `" + cmd->get<std::string>() + "`: " + reason));
}

Reply AppCore::page_reply(const std::string& webview, std::uint64_t id) {
  const std::uint64_t load = outbox_.load(on_main(__func__), webview);
  std::weak_ptr<AppCore> weak = weak_from_this();
  return Reply([weak, webview, id, load](bool ok, Json value) {
    if (auto core = weak.lock()) core->outbox_.reply(webview, load, id, ok, value);
  });
}

std::function<void(const Json&)> AppCore::callback_sender(const std::string& webview, std::uint64_t load,
                                                          std::uint64_t handler) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  return [weak, webview, load, handler](const Json& message) {
    if (auto core = weak.lock()) core->outbox_.callback(webview, load, handler, message);
  };
}

void AppCore::run_row(OnMainThread main, const Router::Route& route, Invocation call) {
  // Callbacks belong to the calling document: bind them to its load now, on the main thread.
  const std::uint64_t load = outbox_.load(main, call.origin.webview_label);
  std::weak_ptr<AppCore> weak = weak_from_this();
  auto callbacks = [weak, webview = call.origin.webview_label, load](std::uint64_t handler) {
    auto core = weak.lock();
    return core ? core->callback_sender(webview, load, handler) : [](const Json&) {};
  };
  auto run = [body = route.row.body, app = app(),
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
  switch (route.row.runs_on) {
    case RunsOn::main:
      run();
      break;
    case RunsOn::worker:
      workers_.post(std::move(run));
      break;
    case RunsOn::worker_in_order:
      workers_.post_in_order(route.table.queue, std::move(run));
      break;
  }
}

}  // namespace host
