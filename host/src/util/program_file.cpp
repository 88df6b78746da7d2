#include "host/program_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace host {
namespace {

// True when `path` lies below `folder`; both are resolved paths.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end() && p != path.end();
}

const char* set_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> program_file() {
  auto executable = running_executable();
  // An AppImage's runtime exports both variables to everything it starts, so a program started
  // from another AppImage inherits them: they describe this program only when it runs from the
  // mount that APPDIR names.
  const char* appimage = set_variable("APPIMAGE");
  const char* appdir = set_variable("APPDIR");
  if (executable && appimage && appdir) {
    std::error_code ec;
    auto mount = std::filesystem::canonical(appdir, ec);
    if (!ec && lies_inside(*executable, mount) && std::filesystem::is_regular_file(appimage, ec)) {
      // The real file, so an install renames beside it rather than over a link.
      auto real = std::filesystem::canonical(appimage, ec);
      if (!ec) return real;
    }
  }
  return executable;
}

}  // namespace host
