// What to do with release bytes whose signature has verified: recognise them by their first
// bytes and install them. Linux replaces the running program file; the Windows rules (archive,
// NSIS, MSI, their temporary names and command lines) are plain functions for a Windows backend.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace host::updater {

enum class LinuxFormat { AppImage, Executable, Invalid };
LinuxFormat detect_linux_format(std::span<const std::uint8_t> bytes);

// Replaces `target` by `bytes` atomically: a temporary file in the same folder, flushed to disk,
// given the target's permissions (the run bit at least), then renamed over it. A failure at any
// point leaves the old file whole and removes the temporary file. Answers an error text or nothing.
std::optional<std::string> replace_file_atomically(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes);

// Verifies the format and installs on Linux.
std::optional<std::string> install_linux(const std::filesystem::path& executable,
                                         std::span<const std::uint8_t> bytes);

enum class WindowsFormat { Zip, Nsis, Msi, Invalid };
WindowsFormat detect_windows_format(std::span<const std::uint8_t> bytes);

// Names of the files in a ZIP archive, from its central directory; nothing when it is not a
// readable archive.
std::optional<std::vector<std::string>> zip_entry_names(std::span<const std::uint8_t> bytes);
// The first file ending ".exe" or ".msi", or the error "binary for the current target not found
// in the archive".
std::variant<std::string, std::string> pick_installer(const std::vector<std::string>& names);

std::string windows_temp_folder_prefix(std::string_view product, std::string_view version);
std::string windows_installer_name(std::string_view product, std::string_view version, bool msi);

struct CommandLine {
  std::string program;
  std::vector<std::string> arguments;
  std::string joined() const;  // program and arguments joined with single blanks
};
CommandLine nsis_command(const std::string& installer, const std::vector<std::string>& app_args);
CommandLine msi_command(const std::string& package, const std::vector<std::string>& app_args,
                        const std::optional<std::string>& systemroot);

}  // namespace host::updater
