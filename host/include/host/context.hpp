// The application-context record: everything the host needs to run one program, handed over whole
// by the program at start-up and constant from then on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/access.hpp"
#include "host/assets.hpp"
#include "host/json.hpp"
#include "host/semver.hpp"

namespace host {

// One window to create when the event loop is ready. Sizes are logical pixels.
struct WindowSpec {
  std::string label;  // its name to the pages, the plugins and the capability
  bool create = true;
  std::string url = "index.html";  // a path inside the asset table
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;
  bool center = false;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
};

// A certificate that the pages accept from one host although no trusted authority vouches for it
// (a local service with a certificate of its own). Only that certificate, only for that host;
// every other TLS error is still refused.
struct CertificateAllowance {
  std::string host;             // as in the address, without port: "127.0.0.1"
  std::string certificate_pem;  // one PEM certificate
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none: nothing is added to the page
  bool global_api = false;                              // inject window.__HOST__
  std::vector<CertificateAllowance> allowed_certificates;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSpec> windows;
  // Where the asset table was generated from, and the bundle's icon files. Kept: part of the
  // configuration record; nothing reads them yet (the window icon is AppContext's).
  std::string frontend_dist;
  std::vector<std::string> icons;
  SecuritySettings security;
  // Plugin configuration sections by plugin name, in the order they were filled.
  Json plugins = Json::object();
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// An RGBA image referenced from constant data.
struct Icon {
  std::span<const std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct AppContext {
  Config config;
  PackageInfo package;
  Icon default_window_icon;
  std::shared_ptr<const AccessAuthority> authority;
  std::shared_ptr<const AssetProvider> assets;
};

}  // namespace host
