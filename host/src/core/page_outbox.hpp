// The page outbox: events, replies and callback messages queued from any thread and delivered on
// the main thread, in order, to the pages attached, in batches of one script evaluation per page.
// The page interface's wire format is written here and nowhere else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/listeners.hpp"
#include "core/main_thread.hpp"
#include "host/json.hpp"

namespace host {

// Where a web view's batches go: one call per batch, on the main thread.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // `batch` is one JSON array text of messages in the format of the page interface, written
  // "[m1,\nm2,\n...]": no message text holds a raw line feed, so a reader that cannot parse the
  // whole can still take every message that is sound on its own.
  virtual void deliver(const std::string& batch) = 0;
};

class PageOutbox {
 public:
  // Sees every event as it is drained, before it reaches the pages (tests observe with it).
  using EventTap = std::function<void(const std::string& event, const std::string& payload)>;

  // `wake` is called on the queueing thread for the first message after a drain: it must arrange
  // for drain() to run on the main thread soon.
  explicit PageOutbox(std::function<void()> wake) : wake_(std::move(wake)) {}
  PageOutbox(const PageOutbox&) = delete;
  PageOutbox& operator=(const PageOutbox&) = delete;

  // --- any thread ---
  // To every listener of `event`; `payload_json` is one valid JSON text.
  void event(const std::string& event, std::string payload_json);
  // The answer to call `id` of load `load` of `webview`.
  void reply(const std::string& webview, std::uint64_t load, std::uint64_t id, bool ok, const Json& value);
  // A message to page callback `handler` of load `load` of `webview`.
  void callback(const std::string& webview, std::uint64_t load, std::uint64_t handler, const Json& message);

  // --- main thread ---
  void attach(OnMainThread, const std::string& webview, PageChannel* channel);
  void detach(OnMainThread, const std::string& webview);
  // A new document started loading in `webview`: what was bound to its earlier loads is dropped.
  void new_document(OnMainThread, const std::string& webview);
  // The load of `webview` that replies and callback messages made now are bound to.
  std::uint64_t load(OnMainThread, const std::string& webview) const;
  void set_event_tap(OnMainThread, EventTap tap);
  // Delivers everything queued so far: events to their listeners, replies and callback messages
  // to their page while it still shows the document they belong to.
  void drain(OnMainThread, const Listeners& listeners);

 private:
  // JSON texts are one line each.
  struct EventMessage {
    std::string event;
    std::string payload;
  };
  struct ReplyMessage {
    std::string webview;
    std::uint64_t load = 0;
    std::uint64_t id = 0;
    bool ok = false;
    std::string value;
  };
  struct CallbackMessage {
    std::string webview;
    std::uint64_t load = 0;
    std::uint64_t handler = 0;
    std::string payload;
  };
  using Outgoing = std::variant<EventMessage, ReplyMessage, CallbackMessage>;
  struct Page {
    PageChannel* channel = nullptr;
    std::uint64_t load = 0;
  };

  void push(Outgoing message);

  const std::function<void()> wake_;

  std::mutex mutex_;  // guards the two below
  std::vector<Outgoing> queue_;
  bool drain_pending_ = false;

  // Reached through the main-thread members only.
  std::map<std::string, Page> pages_;
  EventTap tap_;
};

}  // namespace host
