// Downloads started by the page (for example a text file offered through a link with a download
// name) are saved in the user's Downloads folder without asking, under the suggested name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace host::gtk {

// Connects the context's download signal so that every download of its web views lands in
// downloads_dir(). Call once per context.
void install_downloads(WebKitWebContext* context);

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
