#include "gtk/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/os_error.hpp"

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

// The reason a download failed, kept on the download until it has finished. The first one
// stays: when the host cancels a download, its own reason, not WebKit's "cancelled".
constexpr const char* kErrorKey = "host-download-error";

void keep_error(WebKitDownload* download, const std::string& reason) {
  if (g_object_get_data(G_OBJECT(download), kErrorKey) != nullptr) return;
  g_object_set_data_full(G_OBJECT(download), kErrorKey, g_strdup(reason.c_str()), g_free);
}

void refuse(WebKitDownload* download, const std::string& reason) {
  std::fprintf(stderr, "[host] download refused: %s\n", reason.c_str());
  keep_error(download, reason);
  webkit_download_cancel(download);
}

std::filesystem::path destination_file(WebKitDownload* download) {
  const gchar* uri = webkit_download_get_destination(download);
  if (uri == nullptr) return {};
  g_autofree gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
  return file != nullptr ? std::filesystem::path(file) : std::filesystem::path();
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  const std::string reason = error != nullptr ? error->message : "unknown error";
  std::fprintf(stderr, "[host] download failed: %s\n", reason.c_str());
  keep_error(download, reason);
  // Remove the empty file that reserved the name, so a failed download leaves nothing behind.
  if (const auto file = destination_file(download); !file.empty()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == 0) {
      std::filesystem::remove(file, ec);
    }
  }
}

// The length the response announced, else 0.
std::uint64_t announced_length(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  return response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
}

// Sets aside room for `bytes` in the (empty) file at `path`, keeping its size, so that a disk
// without room fails the download now, with its reason: WebKit reports a write that fails later
// only as a cancelled load, and at times as a download that finished. Answers the error code,
// or 0 (also where the file system cannot set room aside).
int reserve_room(const std::filesystem::path& path, std::uint64_t bytes) {
  if (bytes == 0) return 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int code = 0;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    code = errno;
  }
  ::close(fd);
  return code;
}

// WebKit ends every download with "finished", after "failed" when it failed; but a failed write
// may come as "finished" before "failed", so a download counts as saved only when its file holds
// every byte received.
void on_download_finished(WebKitDownload* download, gpointer data) {
  DownloadOutcome outcome;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  outcome.url = uri != nullptr ? uri : "";
  outcome.file = destination_file(download);
  if (const auto* error = static_cast<const gchar*>(g_object_get_data(G_OBJECT(download), kErrorKey))) {
    outcome.error = error;
  } else if (outcome.file.empty()) {
    outcome.error = "no file was chosen for it";
  } else {
    const std::uint64_t expected = std::max<std::uint64_t>(webkit_download_get_received_data_length(download),
                                                           announced_length(download));
    std::error_code ec;
    const auto size = std::filesystem::file_size(outcome.file, ec);
    if (ec) {
      outcome.error = "cannot read " + outcome.file.string() + ": " + ec.message();
    } else if (size < expected) {
      outcome.error = outcome.file.string() + " holds " + std::to_string(size) + " of its " +
                      std::to_string(expected) + " bytes";
    }
  }
  (*static_cast<DownloadEnded*>(data))(outcome);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const auto dir = downloads_dir();
  const auto path = reserve_download_path(dir, suggested != nullptr ? suggested : "");
  if (!path) {
    const int code = errno;
    refuse(download, "no file can be created in " + dir.string() + ": " + os_error_text(code));
    return TRUE;
  }
  if (const int code = reserve_room(*path, announced_length(download)); code != 0) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    refuse(download, "cannot write " + path->string() + ": " + os_error_text(code));
    return TRUE;
  }
  g_autofree gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  if (!uri) {
    refuse(download, "the file name " + path->string() + " cannot be made an address");
    return TRUE;
  }
  // The file was created empty to reserve its name; the download writes into it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  // Each download holds its own copy of the listener, so one that ends late still reaches it.
  g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished),
                        new DownloadEnded(*static_cast<DownloadEnded*>(data)),
                        [](gpointer ended, GClosure*) { delete static_cast<DownloadEnded*>(ended); },
                        GConnectFlags(0));
}

}  // namespace

Json download_finished_payload(const DownloadOutcome& outcome) {
  return {
      {"url", outcome.url},
      {"path", outcome.file.empty() ? Json(nullptr) : Json(outcome.file.string())},
      {"error", outcome.error ? Json(*outcome.error) : Json(nullptr)},
  };
}

void install_downloads(WebKitWebContext* context, DownloadEnded ended) {
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started),
                        new DownloadEnded(std::move(ended)),
                        [](gpointer data, GClosure*) { delete static_cast<DownloadEnded*>(data); },
                        GConnectFlags(0));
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
