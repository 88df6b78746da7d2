// The build step that reads the drag-region selectors out of the front end's style sheets
// (host/cmake/drag_regions.cmake), run by CMake on fixture sheets as the build runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// The drag and no-drag selector lists, each as the comma-joined text found in the generated file.
struct Selectors {
  std::string drag, no_drag;
};

// Answers the text between name's `[] = R"css(` and the next `)css"`; when the array is absent it
// answers a marker naming it, so the failed comparison shows which one.
std::string between(const std::string& text, const std::string& name) {
  const std::string open = name + "[] = R\"css(";
  auto from = text.find(open);
  if (from == std::string::npos) return "<missing " + name + ">";
  from += open.size();
  return text.substr(from, text.find(")css\"", from) - from);
}

// Writes each sheet under styles (names may hold subfolders), runs the script in CMake's script
// mode with STYLES and OUT, then reads both arrays; a failing run is recorded but the read still
// happens.
Selectors extract(const std::map<std::string, std::string>& sheets) {
  test_support::TempDir dir("drag-selectors");
  fs::create_directories(dir / "styles");
  for (const auto& [name, css] : sheets) test_support::write_file(dir / "styles" / name, css);
  const fs::path out = dir / "selectors.cpp";
  const std::string command = "cmake -DSTYLES=" + (dir / "styles").string() + " -DOUT=" + out.string() + " -P " +
                              std::string(ORQUEL_SOURCE_DIR) + "/host/cmake/drag_regions.cmake";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::string text = test_support::read_file(out);
  return {between(text, "kDragSelectors"), between(text, "kNoDragSelectors")};
}

TEST(DragSelectors, RulesThatSetTheRegionAreTakenWithTheirSelectorsAsWritten) {
  auto got = extract({
      {"a.css", "#titlebar { height: 36px; -webkit-app-region: drag; }\n"
                "#titlebar .buttons { display: flex; -webkit-app-region: no-drag; }\n"},
      {"sub/b.css", "@media (min-width: 10px) {\n  .grip,\n  .x[data-k=\"v;w\"] { app-region:drag }\n}\n"
                    ".grip button{-webkit-app-region:no-drag}\n"},
  });
  // Both sheets contribute: the grouped selector inside @media splits into two, the unprefixed
  // app-region counts, and the semicolon in the quoted attribute does not end the rule.
  EXPECT_EQ(got.drag, "#titlebar, .grip, .x[data-k=\"v;w\"]");
  EXPECT_EQ(got.no_drag, "#titlebar .buttons, .grip button");
}

TEST(DragSelectors, CommentsOtherValuesAndLookAlikesAreLeftOut) {
  auto got = extract({
      {"c.css", "/* .old { -webkit-app-region: drag; } */\n"
                ".none { -webkit-app-region: none; }\n"
                ".other { --app-region-note: drag; }\n"
                "@keyframes k { from { opacity: 0; } to { opacity: 1; } }\n"
                ".bar { background: url(x;y.png); }\n"},
  });
  // Each rule here only resembles one: commented out, value none, a custom property, keyframes,
  // and a semicolon inside url().
  EXPECT_EQ(got.drag, "");
  EXPECT_EQ(got.no_drag, "");
}

TEST(DragSelectors, ThisFrontEndMarksItsTitleBarAndItsButtons) {
  // Reads the real sheet from the source tree, so a change to the front end's markings shows here.
  auto got = extract({{"layout.css", test_support::read_file(std::string(ORQUEL_SOURCE_DIR) + "/src/styles/layout.css")}});
  EXPECT_EQ(got.drag, "#titlebar");
  EXPECT_EQ(got.no_drag, "#titlebar .titlebar-buttons");
}

}  // namespace
