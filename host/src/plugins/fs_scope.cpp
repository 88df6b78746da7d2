// Folder variables, link resolution and scope patterns of the file-system plugin.
#include "fs_scope.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/access.hpp"
#include "host/app_data.hpp"
#include "host/os_error.hpp"

namespace host::plugins {

namespace stdfs = std::filesystem;

void fail_os(const std::string& what, const stdfs::path& path, int code) {
  throw FsError{what + " " + path.string() + ": " + os_error_text(code)};
}

static std::vector<std::string> components_of(const stdfs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.relative_path()) {
    std::string text = part.string();
    if (!text.empty()) out.push_back(text);
  }
  return out;
}

stdfs::path resolve_links(const stdfs::path& path) {
  std::vector<std::string> pending = components_of(path);
  std::reverse(pending.begin(), pending.end());
  stdfs::path current = "/";
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      current = current.parent_path();
      continue;
    }
    stdfs::path next = current / part;
    struct stat st {};
    if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++links > 40) fail_os("cannot resolve", path, ELOOP);
      // st_size is 0 for some kernel links, and a link may change between lstat and readlink:
      // grow until the whole target fits.
      std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      ssize_t n = 0;
      for (;;) {
        n = readlink(next.c_str(), target.data(), target.size());
        if (n < 0) fail_os("cannot resolve", next, errno);
        if (static_cast<size_t>(n) < target.size()) break;
        target.resize(target.size() * 2);
      }
      stdfs::path link_target(std::string(target.data(), static_cast<size_t>(n)));
      std::vector<std::string> parts = components_of(link_target);
      pending.insert(pending.end(), parts.rbegin(), parts.rend());
      if (link_target.is_absolute()) current = "/";
      continue;
    }
    current = std::move(next);
  }
  return current;
}

static bool has_glob(const std::string& part) { return part.find_first_of("*?[") != std::string::npos; }

// Matches path components against glob components; "**" spans any number of components.
static bool match_components(const std::vector<std::string>& glob, size_t gi,
                             const std::vector<std::string>& parts, size_t pi) {
  if (gi == glob.size()) return pi == parts.size();
  if (glob[gi] == "**") {
    for (size_t skip = pi; skip <= parts.size(); ++skip) {
      if (match_components(glob, gi + 1, parts, skip)) return true;
    }
    return false;
  }
  if (pi == parts.size()) return false;
  if (!label_glob_match(glob[gi], parts[pi])) return false;
  return match_components(glob, gi + 1, parts, pi + 1);
}

bool ScopePattern::matches(const stdfs::path& resolved) const {
  std::string text = text_;
  std::optional<stdfs::path> base;
  for (const char* variable : {"$APPDATA", "$HOME"}) {
    std::string v(variable);
    if (text == v || text.starts_with(v + "/")) {
      base = v == "$APPDATA" ? application_data_folder() : home_folder();
      if (!base) return false;  // the folder is unknown here, so nothing is inside it
      text = text.substr(v.size());
      break;
    }
  }
  if (!base) {
    if (text.empty() || text[0] != '/') return false;  // unknown variable or relative
    base = stdfs::path("/");
  }
  std::vector<std::string> head = components_of(*base);
  std::vector<std::string> glob;
  bool literal = true;
  for (const auto& part : components_of(stdfs::path(text))) {
    if (literal && !has_glob(part)) {
      head.push_back(part);
    } else {
      literal = false;
      glob.push_back(part);
    }
  }
  stdfs::path head_path = "/";
  for (const auto& part : head) head_path /= part;
  std::vector<std::string> head_parts = components_of(resolve_links(head_path));
  std::vector<std::string> parts = components_of(resolved);
  if (parts.size() < head_parts.size() ||
      !std::equal(head_parts.begin(), head_parts.end(), parts.begin())) {
    return false;
  }
  return match_components(glob, 0, parts, head_parts.size());
}

static std::vector<ScopePattern> patterns_of(const std::vector<Json>& values) {
  std::vector<ScopePattern> out;
  for (const auto& value : values) {
    if (value.is_string()) {
      out.emplace_back(value.get<std::string>());
    } else if (value.is_object() && value.contains("path") && value.at("path").is_string()) {
      out.emplace_back(value.at("path").get<std::string>());
    }
  }
  return out;
}

FsScope::FsScope(const std::vector<Json>& allowed, const std::vector<Json>& denied)
    : allowed_(patterns_of(allowed)), denied_(patterns_of(denied)) {}

bool FsScope::allows(const stdfs::path& resolved) const {
  auto any = [&](const std::vector<ScopePattern>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const ScopePattern& p) { return p.matches(resolved); });
  };
  return !any(denied_) && any(allowed_);
}

}  // namespace host::plugins
