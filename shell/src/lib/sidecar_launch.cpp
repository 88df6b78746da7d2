/*
 * Finds the sidecar among the candidate folders, opens its error log and starts the child with two
 * new pipes as its standard input and output. The input's write end goes to a SidecarInput, and
 * the output's read end goes to a detached reader thread that also watches for the child's end.
 * The writer and the child are stored in SidecarState under its lock only after both threads have
 * started. Each failure before that returns its text.
 */
#include "sidecar_launch.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "diagnostics.hpp"
#include "host/app_data.hpp"
#include "host/os_error.hpp"
#include "host/program_file.hpp"
#include "host/utf8.hpp"
#include "sidecar_reader.hpp"

namespace fs = std::filesystem;

namespace {

// This text is for messages only; the repair may change bytes, so it is never used to open a file.
std::string path_text(const fs::path& path) { return host::repair_utf8(path.native()); }

// Makes every missing folder of `folder`, open to the user alone; folders that exist stay as
// they are. A failure shows in the open that follows.
void create_private_folders(const fs::path& folder) {
  fs::path prefix;
  // For /home/u/logs the prefixes tried are /, /home, /home/u and /home/u/logs; a refused mkdir is
  // ignored.
  for (const fs::path& part : folder) {
    prefix /= part;
    (void)::mkdir(prefix.c_str(), 0700);
  }
}

}  // namespace

std::string sidecar_file_name() {
#ifdef _WIN32
  return "sidecar_bridge.exe";
#else
  return "sidecar_bridge";
#endif
}

std::vector<fs::path> sidecar_candidate_folders(const std::optional<fs::path>& executable,
                                                const std::optional<fs::path>& resource_dir) {
  std::vector<fs::path> folders;
  // A path with no relative part, such as "/", gives no parent folder and is skipped.
  if (executable && executable->has_relative_path()) folders.push_back(executable->parent_path());
  if (resource_dir) {
    folders.push_back(*resource_dir);
    // The resource folder itself is searched first, then its parent, when it has one.
    if (resource_dir->has_relative_path()) folders.push_back(resource_dir->parent_path());
  }
  return folders;
}

std::optional<fs::path> find_sidecar(const std::vector<fs::path>& folders) {
  const std::string name = sidecar_file_name();
  for (const fs::path& folder : folders) {
    fs::path candidate = folder / name;
    struct stat info;
    // Only existence is checked; a file that cannot be run fails later, at the spawn.
    if (::stat(candidate.c_str(), &info) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> sidecar_log_path() {
  auto base = host::application_data_folder();
  if (!base) return std::nullopt;
  return *base / "Orquel" / "Tamber" / "logs" / "sidecar_stderr.log";
}

UniqueFd open_sidecar_log() {
  if (auto path = sidecar_log_path()) {
    create_private_folders(path->parent_path());
    UniqueFd log(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // A file left by an earlier run keeps its old mode on open; the engine's error output can
    // carry prompts and keys, so a log that cannot be made private is not used.
    if (log && ::fchmod(log.get(), 0600) == 0) return log;
  }
  // The child's error output therefore still has somewhere to go when the log cannot be used.
  return open_null_device();
}

std::optional<std::string> launch_sidecar(const host::App& app, SidecarState& state,
                                          const std::vector<fs::path>& folders,
                                          std::chrono::milliseconds stall_limit) {
  auto found = find_sidecar(folders);
  if (!found) {
    std::string searched;
    for (const fs::path& folder : folders) {
      if (!searched.empty()) searched += ", ";
      searched += path_text(folder);
    }
    return "Sidecar binary not found. Searched: " + searched;
  }
  const std::string program_text = path_text(*found);
  diagnostic_line("Found sidecar at: " + program_text);

  UniqueFd log = open_sidecar_log();
  auto spawn_failed = [&](const std::string& why) {
    return "Failed to spawn sidecar binary (" + program_text + "): " + why;
  };
  auto input = make_pipe();
  // make_pipe leaves the errno of the refusing call, and it is read here before anything else can
  // change it.
  if (!input) return spawn_failed(host::os_error_text(errno));
  auto output = make_pipe();
  if (!output) return spawn_failed(host::os_error_text(errno));

  std::string error;
  // Started from the path itself rather than its printed form, which may have lost bytes.
  auto child = SidecarChild::spawn(found->native(), input->read.get(), output->write.get(), log.get(), error);
  // The child's ends and the log belong to the child now (or to nobody).
  input->read.reset();
  // An output write end left open in the host would keep the reader from ever seeing the end of
  // the output.
  output->write.reset();
  log.reset();
  if (!child) return spawn_failed(error);

  std::unique_ptr<SidecarInput> writer;
  try {
    writer = std::make_unique<SidecarInput>(std::move(input->write), stall_limit);
  } catch (const std::system_error& failure) {
    return "Could not capture sidecar stdin: " + host::os_error_text(failure.code().value());
  }

  try {
    // The thread takes its own copy of the app and a duplicated process handle, so it does not
    // depend on this call or on the stored child.
    std::thread reader([pipe = std::move(output->read), ended = child->end_watch(), app]() mutable {
      ::pthread_setname_np(::pthread_self(), "sidecar-reader");
      run_sidecar_reader(std::move(pipe), std::move(ended), std::move(app));
    });
    reader.detach();
  } catch (const std::system_error& failure) {
    return "Could not spawn reader thread: " + host::os_error_text(failure.code().value());
  }

  auto slots = state.lock();
  // The reader already runs by now; on a poisoned lock the writer is dropped, which closes the
  // child's input.
  if (!slots) return std::string(kPoisonedLockText);
  (*slots)->input = std::move(writer);
  (*slots)->child = std::move(*child);
  return std::nullopt;
}

std::optional<std::string> start_sidecar(host::App& app) {
  auto folders = sidecar_candidate_folders(host::running_executable(), app.resource_dir());
  if (auto failure = launch_sidecar(app, app.state<SidecarState>(), folders)) {
    diagnostic_line("Failed to start sidecar: " + *failure);
  }
  // A failed start is only printed, so the application still starts, without a sidecar.
  return std::nullopt;
}
