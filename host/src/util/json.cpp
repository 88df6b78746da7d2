#include "host/json.hpp"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace host {
namespace {

// Builds the value from the parser's events. The ordered object type looks a new key up by
// walking its members, so a text of n keys would cost n² through it; here each object keeps an
// index of its keys once it has a few, and members are appended directly, so a parse costs what
// its text's length costs. A repeated key keeps its first place and takes the last value, as
// JSON.parse does.
class BoundedBuilder {
 public:
  BoundedBuilder(BoundedJson& out, int max_depth, std::size_t max_values)
      : out_(out), max_depth_(static_cast<std::size_t>(max_depth)), values_left_(max_values) {}

  bool null() { return put(Json()); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& key) {
    if (skipped_ == 0) key_ = std::move(key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Keys an object holds before it gets an index: a short walk costs less than the map.
  static constexpr std::size_t kIndexFrom = 16;

  struct Open {
    Json* value;
    std::unordered_map<std::string, std::size_t> index;  // key -> place, for large objects
  };

  // Where the next value goes: the root, the end of the open array, or the open object's
  // member named by the last key.
  Json* slot() {
    if (open_.empty()) return &out_.value;
    Open& top = open_.back();
    if (top.value->is_array()) {
      auto& array = top.value->get_ref<Json::array_t&>();
      array.emplace_back();
      return &array.back();
    }
    auto& object = top.value->get_ref<Json::object_t&>();
    auto& members = static_cast<Json::object_t::Container&>(object);
    if (top.index.empty() && members.size() < kIndexFrom) {
      for (auto& member : members) {
        if (member.first == key_) return &member.second;
      }
    } else {
      if (top.index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) top.index.emplace(members[i].first, i);
      }
      auto [it, added] = top.index.try_emplace(key_, members.size());
      if (!added) return &members[it->second].second;
    }
    members.emplace_back(std::move(key_), Json());
    return &members.back().second;
  }

  // Stops the parser once the text holds more values than allowed. What lies below the depth
  // bound is not built, so it does not count.
  bool count() {
    if (values_left_ == 0) {
      out_.too_many = true;
      return false;
    }
    --values_left_;
    return true;
  }

  bool put(Json value) {
    if (skipped_ > 0) return true;
    if (!count()) return false;
    *slot() = std::move(value);
    return true;
  }

  // Nothing is built below the depth bound: the container and all inside it are left out.
  bool open(Json empty) {
    if (skipped_ > 0 || open_.size() >= max_depth_) {
      out_.too_deep = true;
      ++skipped_;
      return true;
    }
    if (!count()) return false;
    Json* value = slot();
    *value = std::move(empty);
    // The container's address holds while it is open: its parent takes no other member meanwhile.
    open_.push_back(Open{value, {}});
    return true;
  }

  bool close() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  BoundedJson& out_;
  const std::size_t max_depth_;
  std::size_t values_left_;
  std::vector<Open> open_;
  std::string key_;
  std::size_t skipped_ = 0;  // containers open below the bound
};

}  // namespace

BoundedJson parse_bounded_json(std::string_view text, int max_depth, std::size_t max_values) {
  BoundedJson parsed;
  BoundedBuilder builder(parsed, max_depth, max_values);
  if (!Json::sax_parse(text, &builder)) parsed.value = Json(Json::value_t::discarded);
  return parsed;
}

}  // namespace host
