// Builder::run on GTK: the event loop, the web context, the ready step and the restart.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "backend.hpp"
#include "certificates.hpp"
#include "child_processes.hpp"
#include "downloads.hpp"
#include "host/os_error.hpp"
#include "host/plugins.hpp"
#include "host/program_file.hpp"
#include "util/ascii.hpp"

namespace host::gtk {
namespace {

// The one road onto the main thread: the core asks for a wake-up when its job queue goes from
// empty to non-empty, and one idle callback then runs everything queued.
class GtkLoop final : public EventLoop, public std::enable_shared_from_this<GtkLoop> {
 public:
  GtkLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GtkLoop() override { g_main_loop_unref(loop_); }

  void set_core(std::weak_ptr<AppCore> core) {
    std::lock_guard lock(mutex_);
    core_ = std::move(core);
  }

  // The core is looked up when the callback runs, not when it was asked for: plugins may
  // dispatch while the application is still being built.
  void wake() override {
    auto* weak = new std::weak_ptr<GtkLoop>(weak_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          if (auto loop = static_cast<std::weak_ptr<GtkLoop>*>(data)->lock()) {
            std::shared_ptr<AppCore> core;
            {
              std::lock_guard lock(loop->mutex_);
              core = loop->core_.lock();
            }
            if (core) core->run_main_jobs();
          }
          return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<GtkLoop>*>(data); });
  }

  void quit(int code) override {
    if (!quitting_) exit_code_ = code;
    quitting_ = true;
    g_main_loop_quit(loop_);
  }

  void run() {
    if (!quitting_) g_main_loop_run(loop_);
  }
  int exit_code() const { return exit_code_; }

 private:
  GMainLoop* loop_;
  std::mutex mutex_;
  std::weak_ptr<AppCore> core_;
  int exit_code_ = 0;
  bool quitting_ = false;
};

#ifdef HOST_AUTOMATION
// Automation builds look at their command line for this one option; other builds read none.
bool automation_requested() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::size_t start = all.find('\0');  // skip the program name
  while (start != std::string::npos && start + 1 < all.size()) {
    std::size_t end = all.find('\0', start + 1);
    if (all.compare(start + 1, end - start - 1, "--automation") == 0) return true;
    start = end;
  }
  return false;
}
#else
bool automation_requested() { return false; }
#endif

// How long the children asked to end before a restart get, and again once killed.
constexpr std::chrono::milliseconds kChildEndGrace{2000};

// Starts the program anew from `exe`, its file as found at start (an update may have replaced it
// meanwhile, after which the running executable's link names a deleted file), in this process:
// the program's restart hook and then the host end the old program's children first.
void restart_program(AppCore& core, const std::optional<std::filesystem::path>& exe) {
  if (!exe) {
    std::fprintf(stderr, "[host] cannot restart: the executable's path is unknown\n");
    return;
  }
  core.run_before_restart();
  end_child_processes(kChildEndGrace);
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string path = exe->string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "[host] cannot restart %s: %s\n", path.c_str(), os_error_text(errno).c_str());
}

}  // namespace

Backend::Backend(std::shared_ptr<AppCore> core, bool automation)
    : core_(std::move(core)), automation_(automation) {
  context_ = webkit_web_context_new();
  register_scheme(context_, core_->context().assets, core_->context().config.security.content_security_policy);
  install_downloads(context_, [core = std::weak_ptr<AppCore>(core_)](const DownloadOutcome& outcome) {
    if (auto alive = core.lock()) alive->app().emit(kDownloadFinishedEvent, download_finished_payload(outcome));
  });
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

Backend::~Backend() {
  // Windows still open when the loop ended go with the backend, without their destroy handlers.
  for (auto& [label, window] : windows_) {
    g_signal_handlers_disconnect_by_data(window->window(), window.get());
    g_signal_handlers_disconnect_by_data(window->view(), window.get());
    core_->remove_window(label);
    core_->detach_page(label);
    gtk_widget_destroy(GTK_WIDGET(window->window()));
  }
  windows_.clear();
  g_object_unref(context_);
}

std::optional<std::string> Backend::create_window(const WindowSpec& spec) {
  if (windows_.count(spec.label)) return "a window labelled `" + spec.label + "` already exists";
  auto window = std::make_unique<AppWindow>(*this, spec);
  AppWindow* raw = window.get();
  windows_.emplace(spec.label, std::move(window));
  core_->add_window(spec.label, std::shared_ptr<WindowControl>(raw, [](WindowControl*) {}));
  raw->show(spec);
  return std::nullopt;
}

void Backend::window_destroyed(const std::string& label) {
  core_->remove_window(label);
  core_->detach_page(label);
  windows_.erase(label);
  // The application ends with its last window.
  if (windows_.empty()) core_->exit(0);
}

void Backend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* backend = static_cast<Backend*>(self);
  const AppContext& context = backend->core().context();
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, context.package.name.empty() ? context.config.product_name.c_str()
                                                                        : context.package.name.c_str());
  const SemVer& v = context.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* Backend::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  // The driver gets the program's window (or, when there is none, the first).
  auto* backend = static_cast<Backend*>(self);
  auto it = backend->windows_.find(backend->core().program_window());
  if (it == backend->windows_.end()) it = backend->windows_.begin();
  return it == backend->windows_.end() ? nullptr : it->second->view();
}

}  // namespace host::gtk

namespace host {

Builder::RunResult Builder::run(AppContext context) {
  RunResult result;
  const bool automation = gtk::automation_requested();
  const auto program = program_file();
  g_set_prgname(ascii_lower(context.config.product_name.empty() ? "host" : context.config.product_name).c_str());
  if (!context.config.product_name.empty()) g_set_application_name(context.config.product_name.c_str());
  auto loop = std::make_shared<gtk::GtkLoop>();
  auto built = AppCore::build(std::move(*this), std::move(context), plugins::host_set(), loop);
  if (auto* error = std::get_if<std::string>(&built)) {
    result.build_error = *error;
    return result;
  }
  auto core = std::get<std::shared_ptr<AppCore>>(std::move(built));
  loop->set_core(core);
  // The display is opened only once the plugins stand, so a failed build leaves no trace on it
  // (not even the toolkit's hidden leader window).
  if (!gtk_init_check(nullptr, nullptr)) {
    result.build_error = "failed to initialize GTK: no display could be opened";
    return result;
  }

  {
    gtk::Backend backend(core, automation);
    // The ready step: the certificate allowances and the configured windows, then the program's
    // start-up hook, before the loop handles anything else (so no page command can overtake it).
    core->dispatch([&backend, &core, &loop] {
      if (auto error = gtk::allow_certificates(backend.web_context(),
                                               core->context().config.security.allowed_certificates)) {
        std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
        loop->quit(core->setup_failure_exit_code());
        return;
      }
      for (const auto& spec : core->context().config.windows) {
        if (!spec.create) continue;
        if (auto error = backend.create_window(spec)) {
          std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
          loop->quit(core->setup_failure_exit_code());
          return;
        }
      }
      if (auto error = core->run_setup()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
        loop->quit(core->setup_failure_exit_code());
      }
    });
    loop->run();
    core->shutdown();
  }
  result.exit_code = loop->exit_code();
  if (core->restart_requested() && result.exit_code == kRestartExitCode) gtk::restart_program(*core, program);
  return result;
}

}  // namespace host
