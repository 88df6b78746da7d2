/*
 * Writes the main window's capability as an ordered list of catalogue permission identifiers,
 * resolves it against the host's built-in catalogue, and wraps the result as a shared access
 * authority. Resolution throws on an identifier the catalogue lacks, so the build step calls
 * resolved_capability as well.
 */
#include "capability.hpp"

host::Capability main_capability() {
  host::Capability capability;
  capability.identifier = "main-capability";
  capability.description = "What the page in the main window may call";
  capability.windows = {"main"};
  capability.local = true;

  // Each plain grant leaves the entry's second and third fields empty. Only fs:scope below fills
  // one.
  auto grant = [&](const char* identifier) { capability.permissions.push_back({identifier, {}, {}}); };
  grant("core:default");
  grant("core:window:allow-close");
  grant("core:window:allow-maximize");
  grant("core:window:allow-minimize");
  grant("core:window:allow-unmaximize");
  grant("core:window:allow-is-maximized");
  grant("fs:default");
  grant("fs:allow-exists");
  grant("fs:allow-mkdir");
  grant("fs:allow-read");
  grant("fs:allow-write");
  grant("fs:allow-remove");
  // Three folder patterns, one per platform's application-data location; the trailing ** takes
  // everything below each.
  capability.permissions.push_back({"fs:scope",
                                    {host::Json{{"path", "$APPDATA/Orquel/**"}},
                                     host::Json{{"path", "$HOME/Library/Application Support/Orquel/**"}},
                                     host::Json{{"path", "$HOME/.local/share/Orquel/**"}}},
                                    {}});
  grant("shell:allow-open");
  grant("opener:allow-open-url");
  grant("updater:allow-check");
  grant("updater:allow-download-and-install");
  grant("process:allow-restart");
  return capability;
}

host::ResolvedCapability resolved_capability() {
  // The capability is resolved anew on each call. build_access_authority keeps one resolved copy
  // behind a shared pointer.
  return host::resolve_capability(host::builtin_permission_catalogue(), {main_capability()});
}

std::shared_ptr<const host::AccessAuthority> build_access_authority() {
  return std::make_shared<const host::AccessAuthority>(resolved_capability());
}
