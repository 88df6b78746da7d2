// The display-free test application: the real core with a manual main loop.
#include "host/testing.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "core/app_core.hpp"
#include "host/access.hpp"
#include "host/plugins.hpp"

namespace host::testing {

// These are two origins for the main window that differ only in the page address and the final
// flag, for tests that compare the local page with a remote one.
Origin local_main() { return Origin{"main", "main", "app://localhost/index.html", true}; }
Origin remote_main() { return Origin{"main", "main", "https://example.com/", false}; }

// Grants each key once, under the permission "test:allow", for the main window only and with the
// local flag set. The config fields give the core a fixed product name, version and identifier.
AppContext context_allowing(const std::vector<std::string>& keys) {
  ResolvedCapability capability;
  for (const auto& key : keys) {
    CommandGrant grant;
    grant.permission = "test:allow";
    grant.local = true;
    grant.windows = {"main"};
    capability.allowed[key].push_back(grant);
  }
  AppContext context;
  context.config.product_name = "Test";
  context.config.version = "0.0.0";
  context.config.identifier = "test.host";
  context.authority = std::make_shared<AccessAuthority>(std::move(capability));
  return context;
}

void deliver_now(const App& app) { AppAccess::core(app).drain(); }

class TestApp::Loop final : public EventLoop {
 public:
  // Nothing needs waking, because the test drives the loop itself through run_jobs.
  void wake() override {}
  // quit only records the code. It takes the lock that exit_code reads under.
  void quit(int code) override {
    std::lock_guard lock(mutex);
    exit_code = code;
  }
  mutable std::mutex mutex;
  std::optional<int> exit_code;
};

class TestApp::Page final : public PageChannel {
 public:
  // Each batch the core delivers is kept as written, in order, for page_messages to parse later.
  void deliver(const std::string& batch) override { batches.push_back(batch); }
  std::vector<std::string> batches;
};

TestApp::TestApp(Builder builder, AppContext context) : loop_(std::make_shared<Loop>()) {
  auto built = AppCore::build(std::move(builder), std::move(context), plugins::host_set(),
                              loop_);
  // A failed build leaves core_ empty and keeps the reason in build_error_. The tap and the main
  // page are set up only after success.
  if (auto* error = std::get_if<std::string>(&built)) {
    build_error_ = *error;
    return;
  }
  core_ = std::get<std::shared_ptr<AppCore>>(std::move(built));
  // The tap captures this, so the destructor clears it before the object goes away.
  core_->set_event_tap([this](const std::string& name, const std::string& payload) {
    events_.push_back(EmittedEvent{name, payload});
  });
  page("main");
}

// Shutdown comes first. The tap and every page attachment are then removed while the Page objects
// still exist, so the core keeps no pointer into freed pages.
TestApp::~TestApp() {
  if (core_) {
    core_->shutdown();
    core_->set_event_tap(nullptr);
    for (auto& [label, page] : pages_) core_->detach_page(label);
  }
}

App TestApp::app() const { return App(core_); }

std::optional<std::string> TestApp::run_setup() {
  auto error = core_->run_setup();
  // Jobs that setup queued for the main thread run before the error is returned.
  run_jobs();
  return error;
}

// Creates and attaches the page on first use. The pointer handed to the core stays valid because
// pages_ owns the Page until the destructor.
TestApp::Page& TestApp::page(const std::string& webview) {
  auto& slot = pages_[webview];
  if (!slot) {
    slot = std::make_unique<Page>();
    core_->attach_page(webview, slot.get());
  }
  return *slot;
}

std::uint64_t TestApp::send(const std::string& key, Json args, const Origin& origin) {
  page(origin.webview_label);
  // Ids start from next_id_ and grow by one per call, so each answer in the page's messages can be
  // matched to its request.
  const std::uint64_t id = next_id_++;
  Invocation call;
  call.key = key;
  call.args = std::move(args);
  call.origin = origin;
  call.reply = core_->page_reply(origin.webview_label, id);
  // send itself runs no main-thread jobs. invoke and await_answers run them afterwards.
  core_->invoke(std::move(call));
  return id;
}

void TestApp::post(std::string_view text, const Origin& origin) {
  page(origin.webview_label);
  core_->receive_page_message(origin.webview_label, std::string(text), origin);
  run_jobs();
}

std::optional<Answer> TestApp::invoke(const std::string& key, Json args, const Origin& origin) {
  const auto id = send(key, std::move(args), origin);
  run_jobs();
  auto got = answers(id, origin.webview_label);
  // Only the first answer is returned. A command that answers twice shows its second answer
  // through answers().
  if (got.empty()) return std::nullopt;
  return got.front();
}

std::vector<Answer> TestApp::answers(std::uint64_t id, const std::string& webview) const {
  std::vector<Answer> found;
  for (const auto& message : page_messages(webview)) {
    // An answer message is an array of "r", the call id, the success flag and the value, in that
    // order.
    if (message.at(0) == "r" && message.at(1) == id) {
      found.push_back(Answer{message.at(2).get<bool>(), message.at(3)});
    }
  }
  return found;
}

std::vector<Answer> TestApp::await_answers(std::uint64_t id, const std::string& webview) {
  // Polls every millisecond for up to ten seconds, running main jobs on each pass so answers that
  // depend on them can arrive. It returns empty on timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answers(id, webview).empty() && std::chrono::steady_clock::now() < deadline) {
    run_jobs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A second answer that is already on its way shows too.
  run_jobs();
  return answers(id, webview);
}

std::size_t TestApp::run_jobs() {
  std::size_t total = 0;
  while (std::size_t ran = core_->run_main_jobs()) total += ran;
  return total;
}

std::vector<std::string> TestApp::batches(const std::string& webview) const {
  auto it = pages_.find(webview);
  // A label that never had a page gives no batches. Otherwise the caller gets a copy.
  return it == pages_.end() ? std::vector<std::string>{} : it->second->batches;
}

std::vector<Json> TestApp::page_messages(const std::string& webview) const {
  std::vector<Json> messages;
  for (const auto& batch : batches(webview)) {
    // The host's own parse, as the library's looks each of a large object's keys up by a walk.
    // What the host wrote is read whole: an answer may wrap a value of the full depth.
    for (auto& message : parse_bounded_json(batch, std::numeric_limits<int>::max()).value) {
      messages.push_back(std::move(message));
    }
  }
  return messages;
}

void TestApp::reload(const std::string& webview) {
  // Calling page() first means a reload of a label never used before attaches that page.
  page(webview);
  core_->page_reset(webview);
}

void TestApp::add_window(const std::string& label, std::shared_ptr<WindowControl> window) {
  core_->add_window(label, std::move(window));
}

std::vector<std::string> TestApp::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& plugin : core_->plugins()) names.push_back(plugin->name());
  return names;
}

std::vector<std::string> TestApp::global_api_scripts() const { return core_->global_api_scripts(); }

std::optional<int> TestApp::exit_code() const {
  // Read under the same lock that quit writes with.
  std::lock_guard lock(loop_->mutex);
  return loop_->exit_code;
}

bool TestApp::restart_requested() const { return core_->restart_requested(); }

}  // namespace host::testing
