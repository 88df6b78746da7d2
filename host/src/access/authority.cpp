// The access authority: answers, for every plugin command the page calls, whether a grant of the
// resolved capability covers the calling page.
#include "host/access.hpp"

#include <utility>

namespace host {

namespace {

// Matches `p[pi..]` against `t[ti..]`; classes and escapes as documented in access.hpp.
bool glob_from(const std::string& p, size_t pi, const std::string& t, size_t ti) {
  // Iterative with one backtrack point for '*', which is enough for single-star semantics.
  size_t star_p = std::string::npos, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size()) {
      char c = p[pi];
      // A '*' records where the pattern resumes and the text position it has absorbed up to; it
      // consumes no text yet.
      if (c == '*') {
        star_p = ++pi;
        star_t = ti;
        continue;
      }
      if (c == '?') {
        ++pi;
        ++ti;
        continue;
      }
      if (c == '[') {
        size_t j = pi + 1;
        bool negate = false;
        if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
          negate = true;
          ++j;
        }
        bool matched = false;
        bool first = true;
        // The first member may be ']' itself, so "[]a]" holds ']' and 'a'. A backslash makes the
        // next character literal, and "x-y" is an inclusive range unless the '-' is followed by
        // the closing ']'.
        while (j < p.size() && (first || p[j] != ']')) {
          first = false;
          char lo = p[j];
          if (lo == '\\' && j + 1 < p.size()) lo = p[++j];
          char hi = lo;
          if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            hi = p[j + 2];
            if (hi == '\\' && j + 3 < p.size()) {
              hi = p[j + 3];
              ++j;
            }
            j += 2;
          }
          if (t[ti] >= lo && t[ti] <= hi) matched = true;
          ++j;
        }
        if (j >= p.size()) throw CapabilityError("unclosed '[' in pattern \"" + p + "\"");
        // With negation the class matches when no member did, so "[!0-9]" accepts 'a'. A class
        // that fails falls through to the star backtrack, like a failed literal.
        if (matched != negate) {
          pi = j + 1;
          ++ti;
          continue;
        }
      } else {
        char literal = c;
        size_t next = pi + 1;
        // A lone backslash at the end of the pattern is compared as itself.
        if (c == '\\' && pi + 1 < p.size()) {
          literal = p[pi + 1];
          next = pi + 2;
        }
        if (literal == t[ti]) {
          pi = next;
          ++ti;
          continue;
        }
      }
    }
    // Without an earlier '*' a mismatch is final.
    if (star_p == std::string::npos) return false;
    pi = star_p;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The text is used up: trailing stars match the empty rest, so "abc*" accepts "abc", and any
  // other leftover pattern fails.
  return pi == p.size();
}

// An empty pattern list matches nothing, so a grant with no window patterns covers no window.
bool any_glob(const std::vector<std::string>& patterns, const std::string& text) {
  for (const auto& pattern : patterns) {
    if (label_glob_match(pattern, text)) return true;
  }
  return false;
}

// The address test comes first: a local page needs a grant made for local pages, a remote one a
// matching URL pattern. Then a matching web view pattern is enough; if the web view patterns do
// not match, the window label is still tried.
bool grant_covers(const CommandGrant& grant, const Origin& origin) {
  if (origin.local) {
    if (!grant.local) return false;
  } else if (!any_glob(grant.remote_urls, origin.url)) {
    return false;
  }
  if (!grant.webviews.empty() && any_glob(grant.webviews, origin.webview_label)) return true;
  return any_glob(grant.windows, origin.window_label);
}

}  // namespace

// Validates before every match, so a malformed pattern throws CapabilityError instead of matching
// partly.
bool label_glob_match(const std::string& pattern, const std::string& text) {
  validate_label_glob(pattern);
  return glob_from(pattern, 0, text, 0);
}

// Only checks that every '[' has a closing ']'. It skips escaped characters, a negation mark and a
// leading ']' the same way glob_from does.
void validate_label_glob(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '[') {
      size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading ']' is a member
      while (j < pattern.size() && pattern[j] != ']') {
        if (pattern[j] == '\\') ++j;
        ++j;
      }
      if (j >= pattern.size()) {
        throw CapabilityError("unclosed '[' in pattern \"" + pattern + "\"");
      }
      i = j;
    }
  }
}

AccessAuthority::AccessAuthority(ResolvedCapability capability)
    : capability_(std::move(capability)) {}

std::optional<std::string> AccessAuthority::check(const std::string& key,
                                                  const Origin& origin) const {
  // Every refusal has the same text, whether the key is denied, never granted, or granted only to
  // other pages.
  std::string refusal = "Command " + key + " not allowed by ACL";
  // A denial wins over any grant.
  if (capability_.denied.contains(key)) return refusal;
  auto it = capability_.allowed.find(key);
  if (it == capability_.allowed.end()) return refusal;
  // The first grant that covers the origin allows the call. The grants are the ones
  // resolve_capability stored under this command key.
  for (const auto& grant : it->second) {
    if (grant_covers(grant, origin)) return std::nullopt;
  }
  return refusal;
}

// A plugin with no entry gets an empty list; otherwise the stored list is returned by value.
std::vector<Json> AccessAuthority::global_scope(const std::string& plugin) const {
  auto it = capability_.global_scopes.find(plugin);
  return it == capability_.global_scopes.end() ? std::vector<Json>{} : it->second;
}

std::vector<Json> AccessAuthority::global_denied_scope(const std::string& plugin) const {
  auto it = capability_.global_denied_scopes.find(plugin);
  return it == capability_.global_denied_scopes.end() ? std::vector<Json>{} : it->second;
}

}  // namespace host
