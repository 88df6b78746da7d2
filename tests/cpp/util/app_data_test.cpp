// The application-data folder that the file scope's $APPDATA and the sidecar's log both use.
#include "host/app_data.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Value = std::optional<std::string>;

// Each row sets all three variables together, so it shows which one wins: APPDATA first, then
// XDG_DATA_HOME, then HOME with ".local/share" appended. A value that is empty, relative or not
// UTF-8 is skipped. For example, "relative XDG_DATA_HOME" skips "x" and yields "/h/.local/share".
// The home folder depends on HOME alone.
TEST(ApplicationData, EachVariableCountsOnlyWhenAbsoluteUtf8AndTheHomeComesFromTheEnvironmentAlone) {
  // Bytes 0xFF and 0xFE never occur in well-formed UTF-8, so any variable holding this text must
  // be refused.
  const std::string bad = "/data/\xFF\xFE";  // not UTF-8
  struct Case {
    const char* what;
    Value appdata, xdg, home;
    // An empty optional here means the function is expected to find no folder.
    std::optional<fs::path> folder, home_folder;
  };
  const Case cases[] = {
      {"APPDATA first", "/a", "/x", "/h", fs::path("/a"), fs::path("/h")},
      {"empty APPDATA", "", "/x", "/h", fs::path("/x"), fs::path("/h")},
      {"relative APPDATA", "a/b", "/x", "/h", fs::path("/x"), fs::path("/h")},
      {"APPDATA not UTF-8", bad, "/x", "/h", fs::path("/x"), fs::path("/h")},
      {"XDG_DATA_HOME next", std::nullopt, "/x", "/h", fs::path("/x"), fs::path("/h")},
      {"relative XDG_DATA_HOME", std::nullopt, "x", "/h", fs::path("/h/.local/share"), fs::path("/h")},
      {"XDG_DATA_HOME not UTF-8", std::nullopt, bad, "/h", fs::path("/h/.local/share"), fs::path("/h")},
      {"HOME last", std::nullopt, std::nullopt, "/h", fs::path("/h/.local/share"), fs::path("/h")},
      {"empty HOME", std::nullopt, std::nullopt, "", std::nullopt, std::nullopt},
      {"relative HOME", std::nullopt, std::nullopt, "h", std::nullopt, std::nullopt},
      {"HOME not UTF-8", std::nullopt, std::nullopt, bad, std::nullopt, std::nullopt},
      // The password database knows a home folder here, but the rule reads the environment only.
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"UTF-8 beyond ASCII", "/donn\xC3\xA9" "es", std::nullopt, std::nullopt, fs::path("/donn\xC3\xA9" "es"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    // The guards are declared inside the loop body, so each one lives for a single row.
    test_support::ScopedEnv appdata("APPDATA", c.appdata), xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    // Streaming c.what names the failing row, since every row shares these two checks.
    EXPECT_EQ(host::application_data_folder(), c.folder) << c.what;
    EXPECT_EQ(host::home_folder(), c.home_folder) << c.what;
  }
}

}  // namespace
