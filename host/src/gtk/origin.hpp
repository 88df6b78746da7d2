// The host's own origin and how addresses are sorted against it (navigation policy, command
// origins, the scheme handler). Kept free of toolkit headers so it is tested without a display.
#pragma once

#include <string>

namespace host::gtk {

// Every page of the program comes from app://localhost/.
inline constexpr const char* kScheme = "app";
inline constexpr const char* kHostName = "localhost";

// True when `uri` belongs to the host's origin: scheme "app", host "localhost", no port and no
// user part (compared without regard to case).
bool is_local_uri(const char* uri);
// True for http and https addresses (the ones handed to the system browser).
bool is_web_uri(const char* uri);
// The address of an asset path such as "index.html".
std::string local_uri(const std::string& path);

}  // namespace host::gtk
