// The application's resource folder: `<executable's folder>/../share/<name>`.
#include <system_error>

#include "core/app_core.hpp"
#include "host/app.hpp"
#include "util/ascii.hpp"

namespace host {

// Nothing when the executable path is unknown or the product name is empty; for example
// /opt/app/bin/app gives /opt/app/share/<name> once ".." is folded away.
std::optional<std::filesystem::path> App::resource_dir() const {
  const auto& exe = core_->executable();
  if (!exe) return std::nullopt;
  const std::string name = ascii_lower(core_->context().config.product_name);
  if (name.empty()) return std::nullopt;
  return (exe->parent_path() / ".." / "share" / name).lexically_normal();
}

}  // namespace host
