#include "host/program_file.hpp"

#include <cstdlib>
#include <system_error>

namespace host {

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> program_file() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && *appimage != '\0') {
    std::error_code ec;
    if (std::filesystem::is_regular_file(appimage, ec)) {
      // The real file, so an install renames beside it rather than over a link.
      auto real = std::filesystem::canonical(appimage, ec);
      if (!ec) return real;
    }
  }
  return running_executable();
}

}  // namespace host
