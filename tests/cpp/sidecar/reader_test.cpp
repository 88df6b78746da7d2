// The reader on the real output of the test engine, through a real pipe.
#include "sidecar_reader.hpp"

#include <gtest/gtest.h>

#include "sidecar_fixture.hpp"
#include "sidecar_process.hpp"

namespace {

using namespace sidecar_test;

// Runs the engine with `scenario` (its input already at its end) and collects what the reader
// hands on.
std::vector<std::string> reader_output(const std::string& scenario) {
  ScopedEnv env("ORQUEL_ENGINE_SCENARIO", scenario);
  auto input = make_pipe();
  auto output = make_pipe();
  EXPECT_TRUE(input && output);
  std::string error;
  auto child = SidecarChild::spawn(engine_path(), input->read.get(), output->write.get(), STDERR_FILENO, error);
  EXPECT_TRUE(child) << error;
  input.reset();
  output->write.reset();
  std::vector<std::string> payloads;
  read_sidecar_output(output->read.get(), [&](std::string text) { payloads.push_back(std::move(text)); });
  if (child) {
    EXPECT_EQ(child->wait_for(std::chrono::seconds(10)), SidecarChild::Wait::reaped);
  }
  return payloads;
}

TEST(SidecarReader, LinesBecomeEventsOnlyWhenTheyAreOneJsonValue) {
  struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::string> payloads;
  };
  const Case cases[] = {
      {"CR LF ending", R"(raw {"id":"1","result":{}}\r\n)", {R"({"id":"1","result":{}})"}},
      {"lone CR and empty lines", "raw \\r\\n\\n\\n\nprint 1", {"1"}},
      {"two CRs", R"(raw {"a":1}\r\r\n)", {R"({"a":1})"}},
      {"number and text payloads", "print 42\nprint \"hi\"", {"42", "\"hi\""}},
      {"two objects on one line", R"(print {"a":1}{"b":2})", {}},
      {"plain text between values", "print [1]\nprint starting engine...\nprint [2]", {"[1]", "[2]"}},
      {"last line without LF", R"(print {"a":1})" "\n" R"(raw {"end":true})", {R"({"a":1})", R"({"end":true})"}},
      {"invalid UTF-8 repaired", R"(raw "caf\xe9"\n)", {"\"caf\xEF\xBF\xBD\""}},
      {"byte-order mark", R"(raw \xef\xbb\xbf{"a":1}\n)" "\nprint [3]", {"[3]"}},
      {"LF inside the 8 KiB boundary", "repeat 8191 \\n\nprint 7", {"7"}},
  };
  for (const Case& c : cases) EXPECT_EQ(reader_output(c.scenario), c.payloads) << c.name;
}

TEST(SidecarReader, LineOfSeveralMegabytesIsHeldWhole) {
  const size_t length = 6 * 1024 * 1024;
  auto payloads = reader_output("raw {\"t\":\"\nrepeat " + std::to_string(length) +
                                " x\nraw \"}\\n\nprint {\"after\":1}\nraw {\"t\":\"\nrepeat 3000000 y\nraw \"}");
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0], "{\"t\":\"" + std::string(length, 'x') + "\"}");
  EXPECT_EQ(payloads[1], "{\"after\":1}");
  EXPECT_EQ(payloads[2].size(), 3000000u + 8) << "a huge last line without LF still counts";
}

TEST(SidecarReader, NestingBombIsDroppedAndReadingGoesOn) {
  auto payloads = reader_output("repeat 1000000 [\nprint\nrepeat 100000 {\"a\":\nprint\nprint {\"ok\":true}");
  EXPECT_EQ(payloads, std::vector<std::string>{"{\"ok\":true}"});
}

// The whole road on the host: the reader thread's events, then exactly one exit notice.
TEST(SidecarReader, ExitNoticeComesOnceAfterAllLines) {
  TempDir dir;
  install_engine(dir.path());
  ScopedEnv scenario("ORQUEL_ENGINE_SCENARIO", "print {\"n\":1}\nprint noise\nraw [2]");
  SidecarApp app;
  ASSERT_EQ(app.launch({dir.path()}), std::nullopt);
  auto events = app.events_until_exit();
  EXPECT_EQ(events, (std::vector<std::string>{"{\"n\":1}", "[2]", exit_notice()}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(app.sidecar_events().size(), 3u) << "nothing after the exit notice";
}

TEST(SidecarReader, ExitNoticeAlsoWhenStopSidecarKillsTheEngine) {
  TempDir dir;
  install_engine(dir.path());
  ScopedEnv scenario("ORQUEL_ENGINE_SCENARIO", "print {\"up\":true}\nhang");
  SidecarApp app;
  ASSERT_EQ(app.launch({dir.path()}), std::nullopt);
  ASSERT_TRUE(eventually([&] { return !app.sidecar_events().empty(); }));
  auto stopped = app.invoke("stop_sidecar");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.value, nullptr);
  auto events = app.events_until_exit();
  EXPECT_EQ(events, (std::vector<std::string>{"{\"up\":true}", exit_notice()}));
}

}  // namespace
