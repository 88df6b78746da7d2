#include "host/json.hpp"

namespace host {

BoundedJson parse_bounded_json(std::string_view text) {
  BoundedJson parsed;
  // The depth given is that of the container being opened, counted from 0 at the outermost.
  parsed.value = Json::parse(
      text,
      [&parsed](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
          parsed.too_deep = true;
          return false;
        }
        return true;
      },
      false);
  return parsed;
}

}  // namespace host
