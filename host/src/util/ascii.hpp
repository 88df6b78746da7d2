// ASCII case for names the host derives from the product name (its program and resource folder).
#pragma once

#include <string>

namespace host {

// `text` with A-Z made a-z; every other byte stays, whatever the locale.
inline std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace host
