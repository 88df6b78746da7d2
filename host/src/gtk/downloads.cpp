#include "gtk/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace host::gtk {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
// A longer "extension" is more likely part of the name than a file type; it is not kept apart.
constexpr std::size_t kMaxExtensionBytes = 32;

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Splits "name.ext" into "name" and ".ext"; a leading dot starts no extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) {
    return {name, ""};
  }
  return {name.substr(0, dot), name.substr(dot)};
}

// "stem (n).ext" (without " (n)" for n == 0), with the stem cut so the whole fits.
std::string numbered_name(const std::string& stem, const std::string& ext, unsigned n) {
  const std::string suffix = n == 0 ? "" : " (" + std::to_string(n) + ")";
  const std::size_t room = kMaxNameBytes - ext.size() - suffix.size();
  return cut_utf8(stem, room) + suffix + ext;
}

std::filesystem::path destination_for(const char* suggested) {
  const auto path = reserve_download_path(downloads_dir(), suggested ? suggested : "");
  return path.value_or(std::filesystem::path());
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  std::fprintf(stderr, "[host] download failed: %s\n", error ? error->message : "unknown error");
  // Remove the empty file that reserved the name, so a failed download leaves nothing behind.
  if (const gchar* uri = webkit_download_get_destination(download)) {
    g_autofree gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
    if (file != nullptr) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == 0) {
        std::filesystem::remove(file, ec);
      }
    }
  }
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const auto path = destination_for(suggested);
  if (path.empty()) {
    std::fprintf(stderr, "[host] download refused: no file can be created in %s\n",
                 downloads_dir().c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The file was created empty to reserve its name; the download writes into it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

}  // namespace

void install_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

bool is_page_download(const char* uri) {
  return uri != nullptr && g_ascii_strncasecmp(uri, "blob:", 5) == 0;
}

std::filesystem::path downloads_dir() {
  if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
    return dir;
  }
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::string safe_file_name(std::string_view suggested) {
  std::string name(suggested);
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (name.find_first_not_of('.') == std::string::npos) name = "download";
  const auto [stem, ext] = split_extension(name);
  return numbered_name(stem, ext, 0);
}

std::optional<std::filesystem::path> reserve_download_path(const std::filesystem::path& dir,
                                                           std::string_view suggested) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto [stem, ext] = split_extension(safe_file_name(suggested));
  for (unsigned n = 0; n < 10000; ++n) {
    const auto path = dir / numbered_name(stem, ext, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace host::gtk
