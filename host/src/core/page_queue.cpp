// The page-bound queue: events, replies and callback messages from any thread, delivered on the
// main thread in order, in batches of one script evaluation per page.
#include "core/app_core.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace host {
namespace {

// Messages per call into a page. A batch is one script evaluation, so a burst of events costs a
// few calls instead of one each; the cap keeps a single evaluation from growing without bound.
constexpr std::size_t kMaxBatch = 2000;

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A raw line feed in a JSON text can only be white space between tokens: a blank keeps the value
// and keeps the batch's message separator unique.
std::string one_line(std::string json) {
  if (json.find('\n') != std::string::npos) std::replace(json.begin(), json.end(), '\n', ' ');
  return json;
}

}  // namespace

Reply AppCore::page_reply(const std::string& webview, std::uint64_t id) {
  require_main_thread(__func__);
  std::uint64_t load = 0;
  if (auto it = pages_.find(webview); it != pages_.end()) load = it->second.load;
  std::weak_ptr<AppCore> weak = weak_from_this();
  return Reply([weak, webview, id, load](bool ok, Json value) {
    if (auto core = weak.lock()) {
      core->enqueue(ReplyMessage{webview, load, id, ok, dump(value)});
    }
  });
}

std::function<void(const Json&)> AppCore::callback_sender(const std::string& webview, std::uint64_t load,
                                                          std::uint64_t handler) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  return [weak, webview, load, handler](const Json& message) {
    if (auto core = weak.lock()) core->enqueue(CallbackMessage{webview, load, handler, one_line(dump(message))});
  };
}

void AppCore::enqueue(Outgoing message) {
  bool schedule = false;
  {
    std::lock_guard lock(out_mutex_);
    out_.push_back(std::move(message));
    schedule = !std::exchange(drain_pending_, true);
  }
  if (schedule) {
    std::weak_ptr<AppCore> weak = weak_from_this();
    dispatch([weak] {
      if (auto core = weak.lock()) core->drain();
    });
  }
}

void AppCore::emit(const std::string& event, std::string payload_json) {
  enqueue(EventMessage{event, one_line(std::move(payload_json))});
}

void AppCore::drain() {
  require_main_thread(__func__);
  std::vector<Outgoing> messages;
  {
    std::lock_guard lock(out_mutex_);
    messages.swap(out_);
    drain_pending_ = false;
  }
  struct Batch {
    std::string text;
    std::size_t count = 0;
  };
  std::map<std::string, Batch> batches;
  auto flush = [&](const std::string& webview, Batch& batch) {
    if (batch.count == 0) return;
    batch.text.push_back(']');
    if (auto it = pages_.find(webview); it != pages_.end() && it->second.channel) {
      it->second.channel->deliver(batch.text);
    }
    batch.text.clear();
    batch.count = 0;
  };
  auto append = [&](const std::string& webview, auto&& write) {
    Batch& batch = batches[webview];
    if (batch.count == 0) {
      batch.text.push_back('[');
    } else {
      batch.text += ",\n";
    }
    write(batch.text);
    if (++batch.count == kMaxBatch) flush(webview, batch);
  };

  const std::string* last_event = nullptr;
  const std::vector<Listener>* targets = nullptr;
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
      if (event_tap_) event_tap_(event.event, event.payload);
      // A burst is mostly one event name: look it up and quote it once per run of equal names.
      if (last_event == nullptr || *last_event != event.event) {
        last_event = &event.event;
        auto found = listeners_.find(event.event);
        targets = found == listeners_.end() ? nullptr : &found->second;
        if (targets != nullptr) name = dump(Json(event.event));
      }
      if (targets == nullptr) continue;
      for (const auto& l : *targets) {
        append(l.webview, [&](std::string& out) {
          out += "[\"e\",";
          out += std::to_string(l.handler);
          out += ",{\"event\":";
          out += name;
          out += ",\"id\":";
          out += std::to_string(l.id);
          out += ",\"payload\":";
          out += event.payload;
          out += "}]";
        });
      }
      continue;
    }
    if (auto* reply = std::get_if<ReplyMessage>(&message)) {
      if (!current(reply->webview, reply->load)) continue;
      append(reply->webview, [&](std::string& out) {
        out += "[\"r\",";
        out += std::to_string(reply->id);
        out += reply->ok ? ",true," : ",false,";
        out += reply->value;
        out += ']';
      });
      continue;
    }
    auto& callback = std::get<CallbackMessage>(message);
    if (!current(callback.webview, callback.load)) continue;
    append(callback.webview, [&](std::string& out) {
      out += "[\"e\",";
      out += std::to_string(callback.handler);
      out += ",{\"event\":\"channel\",\"id\":0,\"payload\":";
      out += callback.payload;
      out += "}]";
    });
  }
  for (auto& [webview, batch] : batches) flush(webview, batch);
}

}  // namespace host
