#include "host/os_error.hpp"

#include <cstring>
#include <string_view>

namespace host {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r: returns a pointer to the message, which may or may not be `buffer`.
  std::string message = ::strerror_r(code, buffer, sizeof buffer);
  while (!message.empty() && std::string_view(" \t\r\n").find(message.back()) != std::string_view::npos) {
    message.pop_back();
  }
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace host
