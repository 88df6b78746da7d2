#include "host/system_handler.hpp"

#include <gio/gio.h>

namespace host {

std::optional<std::string> open_with_system_handler(const std::string& address) {
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return std::nullopt;
  return error != nullptr ? error->message : "the system could not open the address";
}

}  // namespace host
