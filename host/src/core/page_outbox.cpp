#include "core/page_outbox.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace host {
namespace {

// Messages per call into a page. A batch is one script evaluation, so a burst of events costs a
// few calls instead of one each; the cap keeps a single evaluation from growing without bound.
constexpr std::size_t kMaxBatch = 2000;

// --- The wire format of the page interface, which host/js/00-core.js reads ---
// A batch is a JSON array of messages, separated by ",\n". Every message is an array:
//   ["e", handler, {"event": name, "id": listener, "payload": value}]  to a page callback
//   ["r", call, ok, value]                                             the answer to a call
// A callback message is an event named "channel" with listener 0.

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A raw line feed in a JSON text can only be white space between tokens: a blank keeps the value
// and keeps the batch's message separator unique.
std::string one_line(std::string json) {
  if (json.find('\n') != std::string::npos) std::replace(json.begin(), json.end(), '\n', ' ');
  return json;
}

void open_batch(std::string& out) { out.push_back('['); }
void separate(std::string& out) { out += ",\n"; }
void close_batch(std::string& out) { out.push_back(']'); }

// `name` is the event's name as a JSON text.
void write_event(std::string& out, std::uint64_t handler, std::string_view name, std::uint64_t listener,
                 std::string_view payload) {
  out += "[\"e\",";
  out += std::to_string(handler);
  out += ",{\"event\":";
  out += name;
  out += ",\"id\":";
  out += std::to_string(listener);
  out += ",\"payload\":";
  out += payload;
  out += "}]";
}

void write_reply(std::string& out, std::uint64_t id, bool ok, std::string_view value) {
  out += "[\"r\",";
  out += std::to_string(id);
  out += ok ? ",true," : ",false,";
  out += value;
  out += ']';
}

void write_callback(std::string& out, std::uint64_t handler, std::string_view payload) {
  write_event(out, handler, "\"channel\"", 0, payload);
}

}  // namespace

void PageOutbox::push(Outgoing message) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
    wake = !std::exchange(drain_pending_, true);
  }
  if (wake) wake_();
}

void PageOutbox::event(const std::string& event, std::string payload_json) {
  push(EventMessage{event, one_line(std::move(payload_json))});
}

void PageOutbox::reply(const std::string& webview, std::uint64_t load, std::uint64_t id, bool ok,
                       const Json& value) {
  push(ReplyMessage{webview, load, id, ok, json_text(value)});
}

void PageOutbox::callback(const std::string& webview, std::uint64_t load, std::uint64_t handler,
                          const Json& message) {
  push(CallbackMessage{webview, load, handler, json_text(message)});
}

void PageOutbox::attach(OnMainThread, const std::string& webview, PageChannel* channel) {
  pages_[webview].channel = channel;
}

void PageOutbox::detach(OnMainThread, const std::string& webview) { pages_.erase(webview); }

void PageOutbox::new_document(OnMainThread, const std::string& webview) { ++pages_[webview].load; }

std::uint64_t PageOutbox::load(OnMainThread, const std::string& webview) const {
  auto it = pages_.find(webview);
  return it == pages_.end() ? 0 : it->second.load;
}

void PageOutbox::set_event_tap(OnMainThread, EventTap tap) { tap_ = std::move(tap); }

void PageOutbox::drain(OnMainThread main, const Listeners& listeners) {
  std::vector<Outgoing> messages;
  {
    std::lock_guard lock(mutex_);
    messages.swap(queue_);
    drain_pending_ = false;
  }
  struct Batch {
    std::string text;
    std::size_t count = 0;
  };
  std::map<std::string, Batch> batches;
  auto flush = [&](const std::string& webview, Batch& batch) {
    if (batch.count == 0) return;
    close_batch(batch.text);
    if (auto it = pages_.find(webview); it != pages_.end() && it->second.channel) {
      it->second.channel->deliver(batch.text);
    }
    batch.text.clear();
    batch.count = 0;
  };
  auto append = [&](const std::string& webview, auto&& write) {
    Batch& batch = batches[webview];
    if (batch.count == 0) {
      open_batch(batch.text);
    } else {
      separate(batch.text);
    }
    write(batch.text);
    if (++batch.count == kMaxBatch) flush(webview, batch);
  };

  const std::string* last_event = nullptr;
  const std::vector<Listeners::Listener>* targets = nullptr;
  std::string name;
  // A reply or callback message to a document that has since been replaced would reach the wrong
  // promise or callback.
  auto current = [&](const std::string& webview, std::uint64_t load) {
    auto page = pages_.find(webview);
    return page != pages_.end() && page->second.load == load;
  };
  for (auto& message : messages) {
    // Events first: a burst of them is the hot path.
    if (auto* found_event = std::get_if<EventMessage>(&message)) {
      auto& event = *found_event;
      if (tap_) tap_(event.event, event.payload);
      // A burst is mostly one event name: look it up and quote it once per run of equal names.
      if (last_event == nullptr || *last_event != event.event) {
        last_event = &event.event;
        targets = listeners.of(main, event.event);
        if (targets != nullptr) name = json_text(Json(event.event));
      }
      if (targets == nullptr) continue;
      for (const auto& l : *targets) {
        append(l.webview, [&](std::string& out) { write_event(out, l.handler, name, l.id, event.payload); });
      }
      continue;
    }
    if (auto* reply = std::get_if<ReplyMessage>(&message)) {
      if (!current(reply->webview, reply->load)) continue;
      append(reply->webview, [&](std::string& out) { write_reply(out, reply->id, reply->ok, reply->value); });
      continue;
    }
    auto& callback = std::get<CallbackMessage>(message);
    if (!current(callback.webview, callback.load)) continue;
    append(callback.webview, [&](std::string& out) { write_callback(out, callback.handler, callback.payload); });
  }
  for (auto& [webview, batch] : batches) flush(webview, batch);
}

}  // namespace host
