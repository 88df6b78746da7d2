// Folder variables, link resolution and scope patterns of the file-system plugin.
#include "fs_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/access.hpp"
#include "host/app_data.hpp"
#include "host/os_error.hpp"
#include "host/unique_fd.hpp"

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

// The parts of a path text between its slashes, last first, so that the next is at the back.
static void push_components_reversed(std::string_view text, std::vector<std::string>& pending) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t slash = text.rfind('/', end - 1);
    std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > begin) pending.emplace_back(text.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

static UniqueFd open_folder(int at, const char* name) {
  return UniqueFd(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Each component is looked up in the folder reached so far, held open, so a step costs the same
// however deep the path is; the text grows and shrinks at its end only. The whole walk costs
// what the path and its links' targets are long.
stdfs::path resolve_links(const stdfs::path& path) {
  std::vector<std::string> pending;
  push_components_reversed(path.native(), pending);
  std::string current;  // the resolved path so far: "" for the root, else "/a/b"
  UniqueFd folder = open_folder(AT_FDCWD, "/");
  if (!folder) fail_os("cannot resolve", path, errno);
  // Components at the end of `current` below the deepest existing folder, which `folder` holds:
  // what is inside something missing (or inside a file) is missing too, so they are taken as
  // written.
  std::size_t missing = 0;
  int links = 0;
  auto drop_last = [&current] { current.resize(current.rfind('/')); };
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (missing > 0) {
        --missing;
        drop_last();
      } else if (!current.empty()) {
        // `current` holds no links, so the folder's parent on disk is its parent by name.
        UniqueFd parent = open_folder(folder.get(), "..");
        if (!parent) fail_os("cannot resolve", path, errno);
        folder = std::move(parent);
        drop_last();
      }
      continue;
    }
    struct stat st {};
    if (missing > 0 || fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ++missing;
    } else if (S_ISLNK(st.st_mode)) {
      if (++links > 40) fail_os("cannot resolve", path, ELOOP);
      // st_size is 0 for some kernel links, and a link may change between the stat and the
      // read: grow until the whole target fits.
      std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      ssize_t n = 0;
      for (;;) {
        n = readlinkat(folder.get(), part.c_str(), target.data(), target.size());
        if (n < 0) fail_os("cannot resolve", stdfs::path(current + "/" + part), errno);
        if (static_cast<size_t>(n) < target.size()) break;
        target.resize(target.size() * 2);
      }
      std::string_view link_target(target.data(), static_cast<size_t>(n));
      push_components_reversed(link_target, pending);
      if (link_target.starts_with('/')) {
        current.clear();
        folder = open_folder(AT_FDCWD, "/");
        if (!folder) fail_os("cannot resolve", path, errno);
      }
      continue;
    } else if (S_ISDIR(st.st_mode)) {
      UniqueFd next = open_folder(folder.get(), part.c_str());
      if (next) {
        folder = std::move(next);
      } else {
        ++missing;
      }
    } else {
      ++missing;
    }
    current += '/';
    current += part;
  }
  return current.empty() ? stdfs::path("/") : stdfs::path(current);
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
