#include "commands.hpp"

#include <utility>

#include "host/address.hpp"
#include "host/system_handler.hpp"

namespace {

std::string lock_failure() { return std::string(kPoisonedLockText); }

}  // namespace

void send_to_sidecar(SidecarState& state, std::string_view payload, std::function<void(host::Result)> answer) {
  auto slots = state.lock();
  if (!slots) return answer(host::fail(lock_failure()));
  if (!(*slots)->input) return answer(host::fail(std::string(kSidecarNotRunningText)));
  std::string message(payload);
  if (message.empty() || message.back() != '\n') message += '\n';
  (*slots)->input->send(std::move(message), [answer = std::move(answer)](std::optional<std::string> failure) {
    answer(failure ? host::Result(host::fail(std::move(*failure))) : host::Result(nullptr));
  });
}

host::Result stop_sidecar(SidecarState& state, std::chrono::milliseconds stop_limit) {
  auto slots = state.lock();
  if (!slots) return host::fail(lock_failure());
  // Closing the input first lets a sidecar see its end; the kill follows at once regardless.
  (*slots)->input.reset();
  std::optional<SidecarChild> child = std::move((*slots)->child);
  (*slots)->child.reset();
  if (!child) return nullptr;
  child->kill();
  // The state is empty from here on, whatever the wait gives.
  const SidecarChild::Wait waited = child->wait_for(stop_limit);
  if (waited != SidecarChild::Wait::reaped) SidecarChild::reap_in_background(std::move(*child));
  if (waited == SidecarChild::Wait::timed_out) {
    return host::fail("Sidecar did not end within " + std::to_string(stop_limit.count() / 1000) +
                      " seconds after it was killed");
  }
  // A wait that failed is ignored, as a failed kill is.
  return nullptr;
}

host::Result sidecar_status(SidecarState& state) {
  auto slots = state.lock();
  if (!slots) return host::fail(lock_failure());
  if (!(*slots)->child) return false;
  return (*slots)->child->poll_status() == SidecarChild::Status::running;
}

std::optional<std::string> refuse_external_url(std::string_view url) {
  std::string text(url);
  auto refusal = [&] {
    return "open_external opens only absolute http and https addresses, not \"" + text + "\"";
  };
  if (host::holds_control_character(text)) return refusal();
  auto address = host::absolute_address(text);
  if (!address) return refusal();
  const bool web = address->scheme == "http" || address->scheme == "https";
  if (!web || address->host.empty()) return refusal();
  return std::nullopt;
}

host::Result open_external(const std::string& url) {
  if (auto refused = refuse_external_url(url)) return host::fail(*refused);
  if (auto error = host::open_with_system_handler(url)) return host::fail(*error);
  return nullptr;
}

namespace {

// A command's result, given to the reply its body kept for a later answer.
void answer(const host::Reply& reply, host::Result result) {
  if (result.ok()) {
    reply.resolve(std::move(result.value()));
  } else {
    reply.reject(std::move(result.value()));
  }
}

}  // namespace

// Arguments are checked by the host before anything is locked, written or opened.
std::vector<host::Command> program_commands() {
  using host::ArgKind;
  return {
      {"send_to_sidecar", {host::required("payload", ArgKind::text)}, host::RunsOn::main,
       // Only the hand-over to the input's writer runs on the main thread; the answer comes
       // once the message is written whole, or has failed.
       [](host::App& app, const host::Call& call) -> host::Result {
         send_to_sidecar(app.state<SidecarState>(), call.text("payload"),
                         [reply = call.reply()](host::Result result) { answer(reply, std::move(result)); });
         return host::Result::later();
       }},
      {"stop_sidecar", {}, host::RunsOn::main,
       [](host::App& app, const host::Call&) { return stop_sidecar(app.state<SidecarState>()); }},
      {"sidecar_status", {}, host::RunsOn::main,
       [](host::App& app, const host::Call&) { return sidecar_status(app.state<SidecarState>()); }},
      {"open_external", {host::required("url", ArgKind::text)}, host::RunsOn::main,
       [](host::App&, const host::Call& call) { return open_external(call.text("url")); }},
  };
}
