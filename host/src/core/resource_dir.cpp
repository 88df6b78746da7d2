// The application's resource folder: `<executable's folder>/../share/<name>`.
#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/app_core.hpp"
#include "host/app.hpp"

namespace host {

std::optional<std::filesystem::path> App::resource_dir() const {
  const auto& exe = core_->executable();
  if (!exe) return std::nullopt;
  std::string name = core_->context().config.product_name;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.empty()) return std::nullopt;
  return (exe->parent_path() / ".." / "share" / name).lexically_normal();
}

}  // namespace host
