// Serving requests out of the fixture table: fallbacks, decoding and content types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets_fixture.hpp"
#include "assets_fixture_bare.hpp"
#include "assets/text.hpp"
#include "host/assets.hpp"

namespace {

// A single provider shared by every test in this file, built once on first use through a
// function-local static.
const host::AssetProvider& fixture_assets() {
  static const host::AssetProvider p(fixture::FRONTEND_ASSETS, fixture::SCRIPT_HASHES,
                                     fixture::PAGE_SCRIPT_HASHES);
  return p;
}

// Each case pairs a request with the asset actually served and the MIME type reported. The cases
// cover appending .html or /index.html, falling back to /index.html for unknown paths, percent
// decoding before lookup, and sniffing content by signature.
TEST(ServeAsset, PathsAndContentTypes) {
  struct Case {
    std::string request;
    std::string served;
    std::string type;
  };
  const std::vector<Case> cases{
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/no/such/page", "/index.html", "text/html"},
      {"/js/missing.js", "/index.html", "text/html"},
      {"/app.js", "/app.js", "text/javascript"},
      {"/js/module.mjs", "/js/module.mjs", "text/javascript"},
      {"/styles/site.css", "/styles/site.css", "text/css"},
      {"/with%20space.css", "/with space.css", "text/css"},
      {"/%73tyles/site%2Ecss", "/styles/site.css", "text/css"},
      {"/data.json", "/data.json", "application/json"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/img/logo.svg", "/img/logo.svg", "image/svg+xml"},
      {"/img/dot.png", "/img/dot.png", "image/png"},
      {"/img/dot-copy.dat", "/img/dot-copy.dat", "image/png"},          // signature wins
      {"/img/not-really.svg", "/img/not-really.svg", "image/svg+xml"},  // except for .svg
      {"/notes.txt", "/notes.txt", "text/html"},                        // other extensions
      {"/LICENSE", "/LICENSE", "application/octet-stream"},             // no dot
  };
  for (const Case& c : cases) {
    // serve_asset returns a variant holding either a ServedAsset or an error string.
    const auto result = host::serve_asset(fixture_assets(), c.request);
    // When a case fails, the error string is printed next to the request so the cause is visible.
    ASSERT_TRUE(std::holds_alternative<host::ServedAsset>(result))
        << c.request << ": " << std::get<std::string>(result);
    const auto& served = std::get<host::ServedAsset>(result);
    EXPECT_EQ(served.path, c.served) << c.request;
    EXPECT_EQ(served.mime_type, c.type) << c.request;
  }
}

TEST(ServeAsset, ServesTheFilesBytesButHtmlAsValidUtf8) {
  const auto png = host::serve_asset(fixture_assets(), "/img/dot.png");
  // Non-HTML assets are served byte for byte as the provider stores them.
  EXPECT_EQ(std::get<host::ServedAsset>(png).bytes, *fixture_assets().get("/img/dot.png"));

  // The fixture page holds a lone 0xff byte.
  const auto raw = *fixture_assets().get("/index.html");
  const auto page = std::get<host::ServedAsset>(host::serve_asset(fixture_assets(), "/"));
  const std::string text(page.bytes.begin(), page.bytes.end());
  EXPECT_EQ(text, "<!DOCTYPE html>\n<title>fixture</title>\n<p>bad byte: \xef\xbf\xbd end</p>\n");
  // The lone 0xff byte becomes U+FFFD, which is encoded as the three bytes EF BF BD. One byte
  // becomes three, so the page grows by 2.
  EXPECT_EQ(raw.size() + 2, page.bytes.size());
}

TEST(ServeAsset, NothingFoundWithoutAPage) {
  // The bare fixture has no index.html, so the fallbacks have no page to land on and errors come
  // back instead.
  const host::AssetProvider bare(fixture_bare::FRONTEND_ASSETS, fixture_bare::SCRIPT_HASHES,
                                 fixture_bare::PAGE_SCRIPT_HASHES);
  // The error names the decoded path without its leading slash, and a trailing slash is dropped.
  // The invalid UTF-8 bytes %ff and a lone %C3 each become one replacement character.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/", "asset not found: index.html"},
      {"/missing.css", "asset not found: missing.css"},
      {"/a%20b/", "asset not found: a b"},
      {"/%ff%C3", "asset not found: \xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& [request, error] : cases) {
    const auto result = host::serve_asset(bare, request);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << request;
    EXPECT_EQ(std::get<std::string>(result), error);
  }
  // Files that do exist in the bare table are still served with their type.
  EXPECT_EQ(std::get<host::ServedAsset>(host::serve_asset(bare, "/site.css")).mime_type,
            "text/css");
}

TEST(ServeText, PercentDecode) {
  // Malformed escapes stay literal ("%zz", "%4", "100%"). In "%%41" the first % is not a valid
  // escape, so it is kept and %41 then decodes to "A". %2f decodes to a real slash, %00 to a NUL
  // byte, and %E2%82%AC to the three bytes of one character.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a%20b", "a b"},   {"%41%62", "Ab"},        {"%zz", "%zz"}, {"100%", "100%"},
      {"%4", "%4"},       {"%%41", "%A"},          {"%2f", "/"},   {"%00x", std::string("\0x", 2)},
      {"plain", "plain"}, {"%E2%82%AC", "\u20ac"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(host::percent_decode(in), out) << in;
}

}  // namespace
