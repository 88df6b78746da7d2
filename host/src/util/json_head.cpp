/*
 * Reads the named plain members at the start of a JSON object through the parser's event
 * callbacks, and stops the parse as soon as a callback returns false. HeadReader fills the
 * caller's Json as values arrive. leading_members hands it an empty object and returns whatever
 * was gathered, ignoring the parse's own result.
 */
#include "util/json_head.hpp"

#include <algorithm>
#include <string>

namespace host {
namespace {

// Takes plain members at the outermost level and stops the parser at anything else, so the
// cost is that of the members read, not of the text.
class HeadReader {
 public:
  HeadReader(std::initializer_list<std::string_view> names, Json& out) : names_(names), out_(out) {}

  bool null() { return put(Json()); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }

  // True only for the first object start. A nested object's start stops the parse, as an array's
  // does.
  bool start_object(std::size_t) { return !std::exchange(started_, true); }
  bool start_array(std::size_t) { return false; }
  bool end_object() { return false; }
  bool end_array() { return false; }

  // A key outside `names` stops the parse. With names {a, b}, the text {"a":1,"c":2,"b":3} yields
  // only {"a":1}.
  bool key(Json::string_t& key) {
    if (std::find(names_.begin(), names_.end(), key) == names_.end()) return false;
    key_ = std::move(key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool put(Json value) {
    // A scalar before any object means the text is not an object, so the parse stops with `out`
    // empty.
    if (!started_) return false;
    out_[key_] = std::move(value);
    // Stops once every name holds a value. A repeated key overwrites its value and does not count
    // twice.
    return out_.size() < names_.size();
  }

  std::initializer_list<std::string_view> names_;
  Json& out_;
  bool started_ = false;
  std::string key_;
};

}  // namespace

Json leading_members(std::string_view text, std::initializer_list<std::string_view> names) {
  Json out = Json::object();
  HeadReader reader(names, out);
  Json::sax_parse(text, &reader);
  return out;
}

}  // namespace host
