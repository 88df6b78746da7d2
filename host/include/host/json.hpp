// The JSON value type used across the host's public interface.
#pragma once

#include <nlohmann/json.hpp>

namespace host {
using Json = nlohmann::ordered_json;
}  // namespace host
