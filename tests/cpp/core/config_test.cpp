// The compiled-in record: it builds (its own constants parse, every host script it names is
// embedded, the capability resolves) and carries what the host and the page rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_context.hpp"
#include "run.hpp"

namespace {

TEST(AppContext, BuildsWithTheShippedConfiguration) {
  host::AppContext context = context_thread_body(frontend_asset_provider());
  const host::Config& config = context.config;

  ASSERT_EQ(config.windows.size(), 1u);
  const host::WindowSpec& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Orquel");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1200, 760));
  EXPECT_EQ(w.min_width, 960);
  EXPECT_EQ(w.min_height, 620);
  EXPECT_FALSE(w.max_width || w.max_height);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(config.security.global_api);
  // In this record the content security policy is absent, and the test requires that.
  EXPECT_FALSE(config.security.content_security_policy);

  std::vector<std::string> sections;
  for (const auto& [name, value] : config.plugins.items()) sections.push_back(name);
  EXPECT_EQ(sections, (std::vector<std::string>{"fs", "shell", "updater"}));
  EXPECT_EQ(config.plugins["fs"], host::Json::object());
  EXPECT_EQ(config.plugins["shell"], (host::Json{{"open", true}}));
  const auto& updater = config.plugins["updater"];
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().starts_with("https://"));
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().ends_with("/releases/latest/download/latest.json"));
  // Only the type of the key is checked, so an empty text passes as well.
  EXPECT_TRUE(updater["pubkey"].is_string());

  // The version is compared with a fixed text, so this line must change whenever the project's
  // version does.
  EXPECT_EQ(context.package.version.to_string(), "0.2.0");
  EXPECT_EQ(context.package.description.size(), 42u);  // the em dash is three bytes
  EXPECT_EQ(context.package.package_name, "orquel-shell");

  // 1024 bytes is 16 × 16 pixels at four RGBA bytes each.
  EXPECT_EQ(context.default_window_icon.rgba.size(), 1024u);
  EXPECT_EQ(context.default_window_icon.width, 16);
  bool opaque = false;
  // Starting at byte 3 and stepping by 4 visits only the alpha byte of each pixel. One non-zero
  // alpha is enough to count the icon as visible.
  for (std::size_t i = 3; i < 1024; i += 4) opaque |= context.default_window_icon.rgba[i] != 0;
  EXPECT_TRUE(opaque) << "the icon has no visible pixel";

  ASSERT_TRUE(context.authority);
  ASSERT_TRUE(context.assets);
  EXPECT_TRUE(context.assets->get("/index.html"));
  // Seven scripts are counted without checking their names or order.
  EXPECT_EQ(context.global_api_scripts.size(), 7u);
}

}  // namespace
