/*
 * Assembles the program's compiled-in configuration and its application context from build-time
 * macros. The build must define each macro, or compilation stops. app_config fills host::Config
 * with the single window, the page's content policy, an optional pinned certificate and the
 * plugins' settings. build_app_context adds the parsed package version, the access authority and
 * the default icon, and takes ownership of the asset provider.
 */
#include "app_context.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "api_certificate.hpp"
#include "capability.hpp"

#ifndef ORQUEL_VERSION
#error "ORQUEL_VERSION must be set by the build"
#endif
#ifndef ORQUEL_UPDATE_ENDPOINT
#error "ORQUEL_UPDATE_ENDPOINT must be set by the build"
#endif
#ifndef ORQUEL_UPDATE_PUBKEY
#error "ORQUEL_UPDATE_PUBKEY must be set by the build"
#endif
#ifndef ORQUEL_API_ORIGIN
#error "ORQUEL_API_ORIGIN must be set by the build"
#endif
#ifndef ORQUEL_AUTHORS
#error "ORQUEL_AUTHORS must be set by the build"
#endif

namespace {

// The window opens at 1200 x 760, above its 960 x 620 floor. It is centred and has no system
// frame.
host::WindowSpec main_window() {
  host::WindowSpec window;
  window.label = kMainWindowLabel;
  window.create = true;
  window.url = "index.html";
  window.title = "Orquel";
  window.width = 1200;
  window.height = 760;
  window.min_width = 960;
  window.min_height = 620;
  window.center = true;
  window.decorations = false;
  window.resizable = true;
  window.maximizable = true;
  window.minimizable = true;
  window.closable = true;
  window.visible = true;
  window.focus = true;
  window.fullscreen = false;
  window.maximized = false;
  return window;
}

// The page loads only from its own origin, and reaches out only to the account service: what an
// assistant's reply names cannot make it fetch anything (the release feed is fetched by the host).
// Inline styles stay, since the views set them; scripts come from the page's own files alone.
std::string page_policy() {
  // Adjacent literals and the macro join into one string at compile time, so ORQUEL_API_ORIGIN
  // must expand to a string literal.
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; "
         "connect-src 'self' " ORQUEL_API_ORIGIN "; "
         "object-src 'none'; "
         "base-uri 'none'; "
         "form-action 'none'";
}

}  // namespace

host::Config app_config() {
  host::Config config;
  config.product_name = "Orquel";
  config.version = ORQUEL_VERSION;
  config.identifier = "com.orquel.shell";
  config.windows = {main_window()};
  config.frontend_dist = "../src";
  config.icons = {"icons/icon.ico"};
  config.security.content_security_policy = page_policy();
  config.security.global_api = true;
  // A null PEM means no certificate was compiled in, and the allowed list then stays empty.
  if (kApiCertificatePem != nullptr) {
    config.security.allowed_certificates.push_back({kApiCertificateHost, kApiCertificatePem});
  }

  config.plugins = host::Json::object();
  config.plugins["fs"] = host::Json::object();
  host::Json shell = host::Json::object();
  shell["open"] = true;
  config.plugins["shell"] = std::move(shell);
  host::Json updater = host::Json::object();
  // This is the one feed endpoint a release uses. A test build may put its own in place through
  // updater_overrides when run.cpp creates the plugin.
  updater["endpoints"] = host::Json::array({ORQUEL_UPDATE_ENDPOINT});
  updater["pubkey"] = ORQUEL_UPDATE_PUBKEY;
  updater["userAgent"] = "orquel-host-updater/1.0";
  config.plugins["updater"] = std::move(updater);
  return config;
}

host::AppContext build_app_context(host::AssetProvider assets) {
  host::AppContext context;
  context.config = app_config();
  context.assets = std::make_shared<const host::AssetProvider>(std::move(assets));

  // The version is parsed at run time. A malformed macro throws here, and build_context_on_thread
  // turns that into a fatal exit.
  auto version = host::SemVer::parse(ORQUEL_VERSION);
  if (!version) throw std::runtime_error("the package version \"" ORQUEL_VERSION "\" does not parse");
  context.package.name = "Orquel";
  context.package.version = *version;
  context.package.authors = ORQUEL_AUTHORS;
  context.package.description = "Orquel \u2014 AI-Native Operating Environment";
  context.package.package_name = "orquel-shell";

  context.authority = build_access_authority();

  const auto icon = default_window_icon_rgba();
  // The span must hold 16 x 16 pixels of four bytes each, that is 1024 bytes.
  context.default_window_icon = host::Icon{icon, 16, 16};

  return context;
}
