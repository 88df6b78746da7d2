// The spine: assemble the application on the host, build its context record on a thread of its
// own and hand both to the host's event loop.
#pragma once

#include "app_context.hpp"
#include "host/app.hpp"
#include "host/assets.hpp"

// The exit code of a fatal start-up failure, the host's included.
inline constexpr int kFatalExitCode = 101;

// The stack of the thread that builds the context record.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "app-context";

// Builds the context and runs the application assembled by program_builder(). Ends the process;
// never returns.
[[noreturn]] void run();

// The assembly: the plugins shell, file system, URL opener, updater and process in this order,
// the empty sidecar state, the start-up hook, the command dispatcher and the sidecar's stop before
// a restart; the main window as the one whose page reaches the commands, and kFatalExitCode for a
// failed start-up.
host::Builder program_builder();

// The context thread's body: builds the record from the asset provider.
host::AppContext context_thread_body(host::AssetProvider assets);

// The asset provider over the embedded front end.
host::AssetProvider frontend_asset_provider();

// How the context record is built: on a thread with `stack_size` bytes of stack, running `body`.
// The defaults are the program's; tests plant start-up failures through the two.
struct ContextThreadPlan {
  std::size_t stack_size = kContextThreadStack;
  host::AppContext (*body)(host::AssetProvider) = context_thread_body;
};

// Steps after the assembly: the context thread, then the host's build and run. Ends the process
// with the loop's exit code, or with kFatalExitCode after a fatal start-up failure's text.
[[noreturn]] void build_and_run(host::Builder builder, host::AssetProvider assets,
                                const ContextThreadPlan& plan = {});
