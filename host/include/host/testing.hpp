// A display-free application for tests: the real core (plugins initialised with their sections,
// managed state, routing through the access check, the event queue and the page batches) with a
// manual main loop in place of GTK. The test's thread plays the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.hpp"
#include "host/context.hpp"
#include "host/json.hpp"
#include "host/plugin.hpp"
#include "host/window.hpp"

namespace host::testing {

struct Answer {
  bool ok = false;
  Json value;  // the result, or the rejection value
};

struct EmittedEvent {
  std::string name;
  std::string payload;  // the payload's JSON text as it reaches the page
};

// The origin of the local page in window "main" ("app://localhost/index.html").
Origin local_main();
// A page from elsewhere ("https://example.com/"), in window "main".
Origin remote_main();

// A context whose authority grants exactly `keys` to local pages in window "main". Other fields
// are defaults (no windows, no assets).
AppContext context_allowing(const std::vector<std::string>& keys);

// Delivers what is queued for the pages now (main thread), as the end of a main-loop turn would:
// a benchmark measures one call into the page per event with it.
void deliver_now(const App& app);

class TestApp {
 public:
  // Builds the application as Builder::run would (host core plugins first, then the builder's).
  explicit TestApp(Builder builder, AppContext context = context_allowing({}));
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // The build's error; the other members need a successful build.
  const std::optional<std::string>& build_error() const { return build_error_; }
  App app() const;

  // Runs the program's start-up hook; its error text, if any.
  std::optional<std::string> run_setup();

  // Sends a call as the page at `origin` would, then runs the queued jobs. Answers the call's
  // answer when it came by then (a later one shows in answers(id)).
  std::optional<Answer> invoke(const std::string& key, Json args = Json::object(),
                               const Origin& origin = local_main());
  // Sends a call without running jobs; answers its id for answers().
  std::uint64_t send(const std::string& key, Json args = Json::object(),
                     const Origin& origin = local_main());
  // Posts one raw message text as the page at `origin` would post it to the host, then runs the
  // queued jobs (answers show in answers() under the id the text carries).
  void post(std::string_view text, const Origin& origin = local_main());
  // Every answer the page of `webview` got for call `id` so far (exactly one when all is well).
  std::vector<Answer> answers(std::uint64_t id, const std::string& webview = "main") const;
  // Runs the main loop until call `id` has an answer (a body on a worker or a plugin's thread
  // answers later) or ten seconds have passed; then answers(id, webview).
  std::vector<Answer> await_answers(std::uint64_t id, const std::string& webview = "main");

  // Runs queued main-thread jobs (App::dispatch, event drains, replies) until none is left.
  std::size_t run_jobs();

  // Every event drained so far, in order.
  const std::vector<EmittedEvent>& events() const { return events_; }
  // The batches delivered to the page of `webview`, each one JSON array text, in order.
  std::vector<std::string> batches(const std::string& webview = "main") const;
  // The messages of those batches, parsed, in order.
  std::vector<Json> page_messages(const std::string& webview = "main") const;
  // Simulates a new document in `webview`.
  void reload(const std::string& webview = "main");

  void add_window(const std::string& label, std::shared_ptr<WindowControl> window);

  // The plugins' names in registration order, host plugins included.
  std::vector<std::string> plugin_names() const;
  // The global API scripts as the host assembled them, in injection order.
  std::vector<std::string> global_api_scripts() const;

  // The code App::exit asked for, if it did.
  std::optional<int> exit_code() const;
  bool restart_requested() const;

 private:
  class Loop;
  class Page;
  Page& page(const std::string& webview);

  std::shared_ptr<Loop> loop_;
  std::shared_ptr<AppCore> core_;
  std::optional<std::string> build_error_;
  std::map<std::string, std::unique_ptr<Page>> pages_;
  std::vector<EmittedEvent> events_;
  std::uint64_t next_id_ = 1;
};

}  // namespace host::testing
