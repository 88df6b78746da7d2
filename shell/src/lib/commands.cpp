#include "commands.hpp"

#include <gio/gio.h>

#include <array>

#include "host/address.hpp"
#include "host/system_handler.hpp"

namespace {

std::string lock_failure() { return std::string(kPoisonedLockText); }

}  // namespace

CommandResult send_to_sidecar(SidecarState& state, std::string_view payload,
                              std::chrono::milliseconds stall_limit) {
  auto slots = state.lock();
  if (!slots) return CommandResult::failure(lock_failure());
  if (!(*slots)->stdin) return CommandResult::failure(std::string(kSidecarNotRunningText));
  int fd = (*slots)->stdin->get();
  // The lock is held across both writes so two messages never interleave.
  if (auto failed = write_all_bounded(fd, payload, stall_limit, kSidecarNotReadingText)) {
    return CommandResult::failure(*failed);
  }
  if (payload.empty() || payload.back() != '\n') {
    if (auto failed = write_all_bounded(fd, "\n", stall_limit, kSidecarNotReadingText)) {
      return CommandResult::failure(*failed);
    }
  }
  return CommandResult::success();
}

CommandResult stop_sidecar(SidecarState& state, std::chrono::milliseconds stop_limit) {
  auto slots = state.lock();
  if (!slots) return CommandResult::failure(lock_failure());
  // Closing the input first lets a sidecar see its end; the kill follows at once regardless.
  (*slots)->stdin.reset();
  std::optional<SidecarChild> child = std::move((*slots)->child);
  (*slots)->child.reset();
  if (!child) return CommandResult::success();
  child->kill();
  // The state is empty from here on, whatever the wait gives.
  const SidecarChild::Wait waited = child->wait_for(stop_limit);
  if (waited != SidecarChild::Wait::reaped) SidecarChild::reap_in_background(std::move(*child));
  if (waited == SidecarChild::Wait::timed_out) {
    return CommandResult::failure("Sidecar did not end within " + std::to_string(stop_limit.count() / 1000) +
                                  " seconds after it was killed");
  }
  // A wait that failed is ignored, as a failed kill is.
  return CommandResult::success();
}

CommandResult sidecar_status(SidecarState& state) {
  auto slots = state.lock();
  if (!slots) return CommandResult::failure(lock_failure());
  if (!(*slots)->child) return CommandResult::success(false);
  return CommandResult::success((*slots)->child->poll_status() == SidecarChild::Status::running);
}

std::optional<std::string> refuse_external_url(std::string_view url) {
  std::string text(url);
  auto refusal = [&] {
    return "open_external opens only absolute http and https addresses, not \"" + text + "\"";
  };
  if (host::holds_control_character(text)) return refusal();
  g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return refusal();
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool web = g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0;
  if (!web || host == nullptr || *host == '\0') return refusal();
  return std::nullopt;
}

CommandResult open_external(const std::string& url) {
  if (auto refused = refuse_external_url(url)) return CommandResult::failure(*refused);
  if (auto error = host::open_with_system_handler(url)) return CommandResult::failure(*error);
  return CommandResult::success();
}

namespace {

using CommandBody = CommandResult (*)(host::App& app, const host::Invocation& call);

struct CommandRow {
  std::string_view name;
  CommandBody body;
};

// Arguments are taken (and checked) before anything is locked, written or opened.
constexpr std::array<CommandRow, 4> kCommands{{
    {"send_to_sidecar",
     [](host::App& app, const host::Invocation& call) {
       std::string payload = host::required_string(call, "payload");
       return send_to_sidecar(app.state<SidecarState>(), payload);
     }},
    {"stop_sidecar",
     [](host::App& app, const host::Invocation&) { return stop_sidecar(app.state<SidecarState>()); }},
    {"sidecar_status",
     [](host::App& app, const host::Invocation&) { return sidecar_status(app.state<SidecarState>()); }},
    {"open_external",
     [](host::App&, const host::Invocation& call) { return open_external(host::required_string(call, "url")); }},
}};

}  // namespace

bool dispatch_command(host::App& app, host::Invocation& call) {
  for (const CommandRow& row : kCommands) {
    if (call.command != row.name) continue;
    CommandResult result;
    try {
      result = row.body(app, call);
    } catch (const host::ArgumentError& error) {
      result = CommandResult::failure(host::argument_error_text(call.command, error));
    }
    if (result.ok) {
      call.reply.resolve(std::move(result.value));
    } else {
      call.reply.reject(std::move(result.value));
    }
    return true;
  }
  return false;
}
