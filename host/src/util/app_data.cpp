#include "host/app_data.hpp"

#include <cstdlib>

#include "host/utf8.hpp"

namespace host {
namespace {

// A value that is empty, relative or not UTF-8 counts as unset, so the next one is tried.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> home_folder() { return absolute_env("HOME"); }

std::optional<std::filesystem::path> application_data_folder() {
  if (auto appdata = absolute_env("APPDATA")) return appdata;
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace host
