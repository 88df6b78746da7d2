/*
 * Checks a release manifest from the update feed and decides whether it offers something newer
 * than the running version. evaluate_manifest validates the whole manifest first, including the
 * version, the optional pub_date (tested by is_rfc3339) and every download entry, and only then
 * compares versions, so a malformed feed is reported even when it offers no update. It answers a
 * Release, an error text, or monostate for no update.
 */
#include "manifest.hpp"

#include <cctype>
#include <string>

namespace host::updater {
namespace {

// Answers false when the range runs past the end, so callers may test fixed positions in a short
// text.
bool digits(std::string_view s, std::size_t pos, std::size_t count) {
  if (pos + count > s.size()) return false;
  for (std::size_t i = pos; i < pos + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Only valid after digits() has accepted the same range.
int number(std::string_view s, std::size_t pos, std::size_t count) {
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  // full-date "T" full-time: YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2) ||
      s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2))
    return false;
  int month = number(s, 5, 2), day = number(s, 8, 2), hour = number(s, 11, 2),
      minute = number(s, 14, 2), second = number(s, 17, 2);
  int year = number(s, 0, 4);
  // February is given 29 here, and the leap test below refuses day 29 in other years: 1900 is not
  // a leap year, 2000 is. Second 60 admits a leap second.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
    return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    return i + 6 == s.size() && digits(s, i + 1, 2) && s[i + 3] == ':' && digits(s, i + 4, 2) &&
           number(s, i + 1, 2) <= 23 && number(s, i + 4, 2) <= 59;
  return false;
}

CheckOutcome evaluate_manifest(std::string_view body, const SemVer& current,
                               std::span<const std::string_view> targets) {
  // The feed is outside the program's trust until a download verifies: a manifest nested past
  // the bound is refused before anything copies or dumps it.
  BoundedJson parsed = parse_bounded_json(body);
  Json& manifest = parsed.value;
  if (parsed.too_deep)
    return "the release manifest is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  if (manifest.is_discarded() || !manifest.is_object())
    return std::string("the release manifest is not a JSON object");

  auto version_text = text_member(manifest, "version");
  if (!version_text) version_text = text_member(manifest, "name");
  if (!version_text) return std::string("the release manifest has no version");
  std::string_view trimmed = *version_text;
  while (!trimmed.empty() && trimmed.front() == 'v') trimmed.remove_prefix(1);
  auto semver = SemVer::parse(trimmed);
  if (!semver) return std::string("the release manifest's version is not a semantic version");

  Release release;
  release.version = std::string(trimmed);
  release.semver = *semver;
  release.notes = text_member(manifest, "notes").value_or("");
  // A null pub_date counts as absent; a non-text or malformed one rejects the manifest.
  if (manifest.contains("pub_date") && !manifest["pub_date"].is_null()) {
    auto date = text_member(manifest, "pub_date");
    if (!date || !is_rfc3339(*date))
      return std::string("the release manifest's pub_date is not an RFC 3339 date-time");
    release.pub_date = *date;
  }

  // A manifest is valid only with a complete download entry: at the top when it has no
  // platforms, else in every platform entry.
  auto complete = [](const Json& e) {
    return e.is_object() && text_member(e, "url") && text_member(e, "signature");
  };
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end()) {
    if (!complete(manifest)) return std::string("the release manifest lacks a url or signature");
  } else {
    if (!platforms->is_object())
      return std::string("the release manifest's platforms is not an object");
    for (const auto& [target, e] : platforms->items())
      if (!complete(e))
        return std::string("the release manifest's entry for ") + target +
               " lacks a url or signature";
  }

  // A current version equal to or newer than the manifest's, such as 1.2.0 against 1.2.0, means no
  // update.
  if (!(current < release.semver)) return std::monostate{};

  const Json* entry = &manifest;
  if (platforms != manifest.end()) {
    entry = nullptr;
    // The first target in the caller's order that the manifest lists wins.
    for (auto target : targets) {
      if (auto it = platforms->find(std::string(target)); it != platforms->end()) {
        entry = &*it;
        break;
      }
    }
    if (!entry) return std::string("the release manifest offers nothing for this platform");
  }
  // These dereferences hold because complete() accepted every entry above.
  release.url = *text_member(*entry, "url");
  release.signature = *text_member(*entry, "signature");
  // raw keeps the whole manifest, which the updater returns to the page as rawJson.
  release.raw = std::move(manifest);
  return release;
}

}  // namespace host::updater
