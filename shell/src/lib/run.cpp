/*
 * Starts the program. It builds the application context on a dedicated thread with a chosen stack
 * size, then hands the context to a host builder carrying the plugins, the sidecar state and the
 * commands, and exits with the run's exit code. Each failure before the run prints one line to
 * standard error and exits with kFatalExitCode.
 */
#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "commands.hpp"
#include "frontend_assets.hpp"
#include "host/os_error.hpp"
#include "host/plugins.hpp"
#include "sidecar_launch.hpp"
#include "sidecar_state.hpp"
#include "test_settings.hpp"

namespace {

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::exit(kFatalExitCode);
}

// Shared by the caller and the context thread. The join orders the thread's writes before the
// caller reads them, so no lock is needed.
struct ContextJob {
  host::AppContext (*body)(host::AssetProvider);
  host::AssetProvider assets;
  std::optional<host::AppContext> context;
  std::string failure;
};

void* context_thread_start(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  ::pthread_setname_np(::pthread_self(), kContextThreadName);
  // An exception must not leave a thread's start routine, so each one becomes failure text.
  try {
    job->context = job->body(std::move(job->assets));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// Starts the context thread with its own stack and waits for it.
host::AppContext build_context_on_thread(host::AssetProvider assets, const ContextThreadPlan& plan) {
  ContextJob job{plan.body, std::move(assets), std::nullopt, {}};
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  // A rejected stack size skips pthread_create and takes the same failure path as a failed create.
  int error = ::pthread_attr_setstacksize(&attr, plan.stack_size);
  pthread_t thread{};
  if (error == 0) error = ::pthread_create(&thread, &attr, context_thread_start, &job);
  ::pthread_attr_destroy(&attr);
  if (error != 0) fail("unable to create thread with 8MiB stack: " + host::os_error_text(error));
  ::pthread_join(thread, nullptr);
  // No context means the body threw, and `failure` holds its text.
  if (!job.context) {
    fail("the application context could not be built: " + job.failure +
         "\nfailed to create the generated context");
  }
  return std::move(*job.context);
}

}  // namespace

host::AppContext context_thread_body(host::AssetProvider assets) {
  return build_app_context(std::move(assets));
}

host::AssetProvider frontend_asset_provider() {
  return host::AssetProvider(frontend::FRONTEND_ASSETS, frontend::SCRIPT_HASHES,
                             frontend::PAGE_SCRIPT_HASHES);
}

void build_and_run(host::Builder builder, host::AssetProvider assets, const ContextThreadPlan& plan) {
  host::AppContext context = build_context_on_thread(std::move(assets), plan);
  // build_error reports a failure to set up the run. Otherwise exit_code ends the process.
  auto result = builder.run(std::move(context));
  if (result.build_error) fail("error while running Orquel: " + *result.build_error);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(result.exit_code);
}

host::Builder program_builder() {
  host::Builder builder;
  builder.plugin(host::plugins::shell())
      .plugin(host::plugins::fs())
      .plugin(host::plugins::opener())
      .plugin(host::plugins::updater(updater_overrides()))
      .plugin(host::plugins::process());
  // The sidecar state is registered before setup and the commands, which reach it through
  // app.state.
  builder.manage<SidecarState>();
  // start_sidecar runs during setup, once the state exists.
  builder.setup(start_sidecar);
  // A restart runs the new program in this same process: the old sidecar is stopped first, as
  // the close button stops it, rather than left behind as a child of the new program.
  builder.before_restart([](host::App& app) { (void)stop_sidecar(app.state<SidecarState>()); });
  builder.commands(program_commands());
  builder.program_window(kMainWindowLabel);
  builder.setup_failure_exit_code(kFatalExitCode);
  return builder;
}

void run() { build_and_run(program_builder(), frontend_asset_provider()); }
