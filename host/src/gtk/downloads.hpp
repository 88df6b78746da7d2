// Downloads started by the page (for example a text file offered through a link with a download
// name) are saved in the user's Downloads folder without asking, under the suggested name, and
// how each one ended is reported, so the page can tell the user whether the file is there.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/json.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace host::gtk {

// How one download ended: the address it was fetched from, the file chosen for it (empty when
// none was), and why it failed (nothing when the file was written to its end).
struct DownloadOutcome {
  std::string url;
  std::filesystem::path file;
  std::optional<std::string> error;
};
using DownloadEnded = std::function<void(const DownloadOutcome&)>;

// The event the pages hear once a download has ended, and its payload:
// {"url": text, "path": text or null, "error": null or text}.
inline constexpr const char* kDownloadFinishedEvent = "download-finished";
Json download_finished_payload(const DownloadOutcome& outcome);

// Connects the context's download signal so that every download of its web views lands in
// downloads_dir(), and `ended` hears how each one ended (on the main thread, once per download).
// Call once per context.
void install_downloads(WebKitWebContext* context, DownloadEnded ended);

// Whether a navigation to `uri` is a file the page made itself (a blob address, as a link with a
// download name uses) and is to be saved as a download rather than shown or refused. Only the
// host's own pages run in its windows, so every blob address there was made by one of them.
bool is_page_download(const char* uri);

// The user's Downloads folder (XDG user directory), else $HOME/Downloads.
std::filesystem::path downloads_dir();

// The suggested name made into one plain file name: no folder part can be smuggled in through
// '/', names made only of dots and empty names become "download", and the name is cut to what a
// file system holds (255 bytes, on a UTF-8 character boundary, keeping the extension).
std::string safe_file_name(std::string_view suggested);

// Creates `dir` when missing and a new empty file in it named after `suggested` (made safe); when
// that name is taken, " (1)", " (2)", ... go before the extension. The file is created
// exclusively, so two downloads never get the same path. Nothing when no file can be created.
std::optional<std::filesystem::path> reserve_download_path(const std::filesystem::path& dir,
                                                           std::string_view suggested);

}  // namespace host::gtk
