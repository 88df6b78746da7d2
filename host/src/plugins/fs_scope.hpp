// The file-system plugin's scope: the folder variables ($APPDATA and $HOME, as host/app_data.hpp
// resolves them), the resolution of a path's links as the kernel would follow them, and the scope
// patterns the resolved path is tested against.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/json.hpp"

namespace host::plugins {

// A failure answered to the page as a plain text.
struct FsError {
  std::string text;
};

[[noreturn]] void fail_os(const std::string& what, const std::filesystem::path& path, int code);

// Where `path` (absolute) really lands: each existing component that is a symbolic link is
// replaced by its target, as the kernel would, dangling links included; missing components are
// taken as written. Costs what the path and its links' targets are long. Throws FsError on a
// link loop.
std::filesystem::path resolve_links(const std::filesystem::path& path);

// One scope entry such as "$APPDATA/MyApp/**": "*", "?" and "[...]" within a component, "**"
// for any number of components (none included). Folder variables are read at each test, so the
// scope follows the environment.
class ScopePattern {
 public:
  explicit ScopePattern(std::string text) : text_(std::move(text)) {}
  bool matches(const std::filesystem::path& resolved) const;

 private:
  std::string text_;
};

// Allowed and denied scope values ({"path": pattern} objects or plain texts); a denial wins.
class FsScope {
 public:
  FsScope() = default;
  FsScope(const std::vector<Json>& allowed, const std::vector<Json>& denied);
  bool allows(const std::filesystem::path& resolved) const;

 private:
  std::vector<ScopePattern> allowed_;
  std::vector<ScopePattern> denied_;
};

}  // namespace host::plugins
