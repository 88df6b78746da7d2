/*
 * Recognises release bytes by their leading bytes and installs them: on Linux by writing a
 * temporary file beside the program and renaming it over, and for Windows by listing a ZIP's
 * central directory, picking an installer and building NSIS or MSI command lines. read_le decodes
 * the little-endian fields of ZIP records, and join_args joins arguments with single blanks.
 */
#include "install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/os_error.hpp"
#include "host/unique_fd.hpp"

namespace host::updater {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (auto b : prefix)
    if (bytes[i++] != b) return false;
  return true;
}

std::string os_error(const char* what, const std::filesystem::path& path, int code) {
  return std::string(what) + " " + path.string() + ": " + os_error_text(code);
}

// Bytes 50 4b 05 06 read with width 4 give 0x06054b50; the caller must keep at + width inside b.
std::uint32_t read_le(std::span<const std::uint8_t> b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

std::string join_args(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

}  // namespace

LinuxFormat detect_linux_format(std::span<const std::uint8_t> bytes) {
  if (!starts_with(bytes, {0x7f, 'E', 'L', 'F'})) return LinuxFormat::Invalid;
  // AppImages of type 1 and 2 carry "AI" and their type in the ELF padding.
  if (bytes.size() > 10 && bytes[8] == 'A' && bytes[9] == 'I' && (bytes[10] == 1 || bytes[10] == 2))
    return LinuxFormat::AppImage;
  return LinuxFormat::Executable;
}

std::optional<std::string> replace_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes) {
  struct stat old_stat {};
  mode_t mode = 0755;
  // The old permission bits stay and owner execute is added, so 0644 becomes 0744; with no target
  // yet the file gets 0755.
  if (::stat(target.c_str(), &old_stat) == 0) mode = (old_stat.st_mode & 07777) | 0100;

  // In the target's folder so the rename stays within one filesystem; for "app" mkstemp turns the
  // name into ".app.update-" followed by six random characters.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX"))
                         .string();
  UniqueFd fd(::mkstemp(temp.data()));
  if (!fd) return os_error("cannot create a temporary file beside", target, errno);
  auto fail = [&](const char* what) {
    // errno is saved before close and unlink can change it, so the message names the first
    // failure.
    int code = errno;
    fd.reset();
    ::unlink(temp.c_str());
    return os_error(what, temp, code);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried; a short write continues from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write");
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set permissions of");
  if (::fsync(fd.get()) != 0) return fail("cannot flush");
  // Closed by hand: a failed close may mean lost data, which must stop the install.
  if (::close(fd.release()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return os_error("cannot close", temp, code);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return os_error("cannot replace", target, code);
  }
  // Make the rename itself durable.
  if (UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
    ::fsync(dir.get());
  }
  return std::nullopt;
}

std::optional<std::string> install_linux(const std::filesystem::path& executable,
                                         std::span<const std::uint8_t> bytes) {
  if (detect_linux_format(bytes) == LinuxFormat::Invalid) return "invalid updater binary format";
  return replace_file_atomically(executable, bytes);
}

WindowsFormat detect_windows_format(std::span<const std::uint8_t> bytes) {
  // The three "PK" pairs mark a local file header, an empty archive's end record and a spanned
  // archive; any "MZ" file is taken as NSIS; the eight bytes are the compound file signature of
  // MSI packages.
  if (starts_with(bytes, {'P', 'K', 3, 4}) || starts_with(bytes, {'P', 'K', 5, 6}) ||
      starts_with(bytes, {'P', 'K', 7, 8}))
    return WindowsFormat::Zip;
  if (starts_with(bytes, {'M', 'Z'})) return WindowsFormat::Nsis;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return WindowsFormat::Msi;
  return WindowsFormat::Invalid;
}

std::optional<std::vector<std::string>> zip_entry_names(std::span<const std::uint8_t> b) {
  // Find the end-of-central-directory record from the back (it may be followed by a comment).
  if (b.size() < 22) return std::nullopt;
  std::size_t eocd = std::string::npos;
  // The end record is 22 bytes plus a comment of at most 65535, so the search goes back no
  // further; for a 100-byte file it tries offsets 78 down to 0.
  std::size_t lowest = b.size() > 22 + 65535 ? b.size() - 22 - 65535 : 0;
  for (std::size_t i = b.size() - 22 + 1; i-- > lowest;) {
    if (read_le(b, i, 4) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) return std::nullopt;
  // At offset 10 the end record holds the total entry count, and at 16 the offset where the
  // central directory starts.
  std::uint32_t count = read_le(b, eocd + 10, 2);
  std::size_t at = read_le(b, eocd + 16, 4);
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each central entry has 46 fixed bytes, then its name, extra field and comment; a wrong
    // signature or a name past the end makes the archive unreadable.
    if (at + 46 > b.size() || read_le(b, at, 4) != 0x02014b50) return std::nullopt;
    std::size_t name_len = read_le(b, at + 28, 2), extra = read_le(b, at + 30, 2),
                comment = read_le(b, at + 32, 2);
    if (at + 46 + name_len > b.size()) return std::nullopt;
    names.emplace_back(reinterpret_cast<const char*>(b.data() + at + 46), name_len);
    at += 46 + name_len + extra + comment;
  }
  return names;
}

// The name comes back at index 0 and the error at index 1; both are strings, so callers must test
// index().
std::variant<std::string, std::string> pick_installer(const std::vector<std::string>& names) {
  for (const auto& name : names)
    if (name.ends_with(".exe") || name.ends_with(".msi"))
      return std::variant<std::string, std::string>(std::in_place_index<0>, name);
  return std::variant<std::string, std::string>(
      std::in_place_index<1>, "binary for the current target not found in the archive");
}

std::string windows_temp_folder_prefix(std::string_view product, std::string_view version) {
  return std::string(product) + "-" + std::string(version) + "-updater-";
}

// For "app" and "1.2.0" with msi false: "app-1.2.0-installer.exe".
std::string windows_installer_name(std::string_view product, std::string_view version, bool msi) {
  return std::string(product) + "-" + std::string(version) + "-installer" + (msi ? ".msi" : ".exe");
}

std::string CommandLine::joined() const {
  std::string s = program;
  if (!arguments.empty()) s += " " + join_args(arguments);
  return s;
}

CommandLine nsis_command(const std::string& installer, const std::vector<std::string>& app_args) {
  // The fixed switches come first, and the program's own arguments follow /ARGS.
  CommandLine c{installer, {"/P", "/R", "/UPDATE", "/ARGS"}};
  c.arguments.insert(c.arguments.end(), app_args.begin(), app_args.end());
  return c;
}

CommandLine msi_command(const std::string& package, const std::vector<std::string>& app_args,
                        const std::optional<std::string>& systemroot) {
  // With systemroot "C:\Windows" the path is "C:\Windows\System32\msiexec.exe"; without it,
  // msiexec.exe is found by name.
  std::string msiexec = systemroot ? *systemroot + "\\System32\\msiexec.exe" : "msiexec.exe";
  return CommandLine{msiexec,
                     {"/i", package, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                      "LAUNCHAPPARGS=\"" + join_args(app_args) + "\""}};
}

}  // namespace host::updater
