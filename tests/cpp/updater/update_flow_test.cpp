/*
 * Tests the updater end to end against the fixture's loopback HTTPS feed. Each UpdateFlow test
 * gets its own folder with a fake program file, publishes routes, calls download_and_install or
 * check_feed, and then checks the answer, the request log and whether the program file changed.
 * Signatures come from the fixture's minisign keys, and the Base64 and line helpers take a
 * signature file apart so that single fields can be forged. PlainListener stands in for a
 * plain-http server, to show that such addresses are refused before any connection is made.
 * Standalone tests cover choosing the program file under an AppImage, replacement under a killed
 * writer, and the Windows format, archive and command-line rules.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "host/program_file.hpp"
#include "plugins/updater/install.hpp"
#include "plugins/updater/minisign.hpp"
#include "plugins/updater/update_flow.hpp"
#include "updater_fixture.hpp"

using namespace host::updater;

namespace {

// The standard Base64 alphabet: a character's index in it is its six-bit value, which b64decode
// recovers by pointer difference.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes three bytes at a time into four characters, then pads the tail. A 4-byte input gives one
// full group (4 characters), and its leftover byte becomes 2 characters plus "==", so 8 characters
// in all.
std::string b64encode(const std::string& in) {
  std::string out;
  std::size_t i = 0;
  // The test i + 2 < size stops before a short tail, so a group read never runs past the end.
  for (; i + 2 < in.size(); i += 3) {
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kB64[(n >> s) & 63];
  }
  if (i + 1 == in.size()) {
    // With one byte left, only its 8 bits are coded, in two characters (shifts 18 and 12),
    // followed by two pad signs.
    unsigned n = (unsigned char)in[i] << 16;
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // With two bytes left, 16 bits fill three characters (shifts 18, 12 and 6), followed by one
    // pad sign.
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    for (int s = 18; s >= 6; s -= 6) out += kB64[(n >> s) & 63];
    out += '=';
  }
  return out;
}

// Feeds six bits per alphabet character into an accumulator and emits a byte whenever eight or
// more bits are pending. Characters outside the alphabet, such as '=', newlines or '%', are
// skipped rather than rejected. Four characters give 24 bits, so three bytes.
std::string b64decode(const std::string& in) {
  std::string out;
  unsigned n = 0;
  int bits = 0;
  for (char c : in) {
    const char* p = std::strchr(kB64, c);
    // strchr also matches the string's terminator, so a NUL input byte must be skipped explicitly,
    // or it would count as value 64.
    if (!p || c == '\0') continue;
    // Only the pending low bits are read later, so older bits shifted out of the top of n do not
    // matter.
    n = n << 6 | unsigned(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((n >> bits) & 0xff);
    }
  }
  return out;
}

// Splits on newlines; a trailing newline gives no empty last element.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Ends every line with a newline, the last line included.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Rewrites the decoded binary of line `index` of a signature file.
std::string patch_signature_line(const std::string& sig_b64, int index,
                                 const std::function<void(std::string&)>& edit) {
  // The signature argument is Base64 of a whole minisign signature file, whose lines are text.
  // Line `index` is itself Base64 of binary, and it is decoded here so the edit works on raw
  // bytes. The file must have more than `index` lines.
  auto lines = split_lines(b64decode(sig_b64));
  std::string raw = b64decode(lines[index]);
  edit(raw);
  lines[index] = b64encode(raw);
  // Re-encodes both layers, so the result has the same shape as a real signature argument.
  return b64encode(join_lines(lines));
}

// The string carries its own length, so embedded NUL bytes are copied too.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A small ELF-looking release body: the install only accepts executables.
std::string release_body(const std::string& tag) {
  // The length-taking string constructors keep the embedded zeros: 7 header bytes and 9 zeros, 16
  // bytes in all, come before the tag.
  return std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0') + "release " + tag;
}

// A plain TCP listener on loopback that never accepts: a connection attempt stays in its queue.
class PlainListener {
 public:
  // Binds port 0 on loopback so the kernel picks a free port, which getsockname then reads back. A
  // failure is recorded as a test failure rather than thrown, and on every failure path port_ ends
  // as 0.
  PlainListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    port_ = ntohs(address.sin_port);
  }
  ~PlainListener() { ::close(fd_); }
  int port() const { return port_; }
  // A listening socket polls readable once a connection waits in its backlog, and since nothing
  // accepts, an earlier attempt is still there. Waits at most 200 ms.
  bool was_connected() const {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, 200) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class UpdateFlow : public UpdaterFixture {
 protected:
  // Each test works in a folder named after itself inside the suite's shared directory, so files
  // never collide across tests. The program is made executable so a test can check that the run
  // bit survives replacement, and stall_seconds of 2 keeps the stall case short.
  void SetUp() override {
    work_ = dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work_);
    program_ = work_ / "orquel";
    write_file(program_, "old program");
    fs::permissions(program_, fs::perms(0755));
    options_.executable = program_;
    options_.ca_file = (dir_ / "ca.pem").string();
    options_.stall_seconds = 2;
    options_.user_agent = "orquel-host-updater/1.0";
  }

  // Serves `body` signed as `sig` and runs download_and_install.
  std::optional<std::string> install(const std::string& body, const std::string& sig,
                                     const std::string& key = "") {
    // The route table is rewritten on every call, so the server always serves this call's body. An
    // empty `key` selects the fixture's own public key, so an empty key cannot be passed through
    // this helper.
    write_file(work_ / "release.bin", body);
    routes({{"/release.bin", {{"file", (work_ / "release.bin").string()}}}});
    Release release;
    release.url = url("/release.bin");
    release.signature = sig;
    return download_and_install(release, key.empty() ? pubkey() : key, options_, nullptr);
  }

  // Writes signed.bin and signed.bin.minisig in the test folder and overwrites them on each call;
  // callers keep the returned signature text instead.
  std::string signed_file(const std::string& body, const std::string& key = "key", bool legacy = false) {
    write_file(work_ / "signed.bin", body);
    return sign(work_ / "signed.bin", key, legacy);
  }

  fs::path work_, program_;
  UpdaterOptions options_;
};

// Both signature kinds are installed in turn, and the second install replaces the first one's
// result. The final count of 4 entries is orquel, release.bin, signed.bin and signed.bin.minisig.
TEST_F(UpdateFlow, VerifiedReleaseReplacesTheProgramAndKeepsItsRunBit) {
  for (bool legacy : {false, true}) {
    auto body = release_body(legacy ? "legacy" : "prehashed");
    ASSERT_EQ(install(body, signed_file(body, "key", legacy)), std::nullopt) << legacy;
    EXPECT_EQ(read_file(program_), body);
    EXPECT_TRUE((fs::status(program_).permissions() & fs::perms::owner_exec) != fs::perms::none);
  }
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 4);
}

TEST_F(UpdateFlow, EveryForgeryFailsAndLeavesTheProgramAlone) {
  const auto body = release_body("1");
  const auto good = signed_file(body);
  // Two valid signatures that must still fail: one made with the second key pair, and one made
  // over a different body.
  const auto other_key = signed_file(body, "other");
  const auto other_file = signed_file(release_body("2"));
  std::string changed = body;
  // Flips the lowest bit of the last byte, changing the served body while the signature stays the
  // one made for `body`.
  changed.back() ^= 1;

  // Each case gives what the server serves, the signature and key passed, and a text the error
  // must contain. The patched cases edit the signature line's binary: in minisign's layout, byte 0
  // lies in the two-byte algorithm field and byte 2 in the key id that follows it.
  struct Case {
    const char* name;
    std::string served;
    std::string sig;
    std::string key;
    const char* reason;
  } cases[] = {
      {"one changed byte", changed, good, "", "does not verify"},
      {"signature by another key", body, other_key, "", "another key"},
      {"valid signature of another file", body, other_file, "", "does not verify"},
      {"truncated signature", body, good.substr(0, good.size() / 2), "", "signature"},
      {"badly encoded signature", body, "%%%" + good, "", "not valid Base64"},
      {"unknown algorithm", body, patch_signature_line(good, 1, [](std::string& r) { r[0] = 'X'; }), "", "unsupported signature algorithm"},
      {"key id mismatch", body, patch_signature_line(good, 1, [](std::string& r) { r[2] ^= 1; }), "", "another key"},
      {"edited trusted comment", body,
       [&] {
         // Appends to the third text line, the trusted comment in minisign's layout, which the
         // global signature covers; the signature line itself is left as it was.
         auto lines = split_lines(b64decode(good));
         lines[2] += " edited";
         return b64encode(join_lines(lines));
       }(),
       "", "trusted comment"},
      {"another public key", body, good, pubkey("other"), "another key"},
      {"public key not Base64", body, good, "not base64!", "public key"},
      {"not an executable", "#!/bin/sh\necho hi\n", signed_file("#!/bin/sh\necho hi\n"), "", "invalid updater binary format"},
  };
  // Every case must fail, name its reason and leave the old program in place. Reasons are matched
  // as substrings, so the surrounding wording can vary.
  for (const auto& c : cases) {
    auto error = install(c.served, c.sig, c.key);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_NE(error->find(c.reason), std::string::npos) << c.name << ": " << *error;
    EXPECT_EQ(read_file(program_), "old program") << c.name;
  }
}

TEST_F(UpdateFlow, DownloadLimitsAndStatus) {
  const auto sig = signed_file(release_body("x"));
  Release release;
  release.signature = sig;

  // Three routes: a 404, a body that never ends, and an answer that never sends anything.
  routes({{"/missing", {{"status", 404}}},
          {"/endless", {{"endless", true}}},
          {"/stall", {{"stall", true}}}});
  release.url = url("/missing");
  EXPECT_EQ(download_and_install(release, pubkey(), options_, nullptr),
            "Download request failed with status: 404");

  // A 1 MiB cap makes the endless body fail once it passes that size.
  options_.max_download_bytes = 1024 * 1024;
  release.url = url("/endless");
  auto error = download_and_install(release, pubkey(), options_, nullptr);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("larger than"), std::string::npos) << *error;

  // This relies on the short stall_seconds set in SetUp, so the silent answer fails without a long
  // wait.
  release.url = url("/stall");
  error = download_and_install(release, pubkey(), options_, nullptr);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("sent nothing"), std::string::npos) << *error;

  // A plain-http address is refused before any connection, even where a server listens.
  PlainListener plain;
  // A real listener holds this port, so a refusal can only come from the updater itself, and
  // was_connected confirms that nothing reached the listener's backlog.
  release.url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/orquel";
  EXPECT_EQ(download_and_install(release, pubkey(), options_, nullptr),
            "only https addresses are allowed: " + release.url);
  EXPECT_FALSE(plain.was_connected());
  EXPECT_EQ(read_file(program_), "old program");
}

TEST_F(UpdateFlow, TheDownloadAsksForBytesAndNamesTheUpdater) {
  const auto body = release_body("headers");
  ASSERT_EQ(install(body, signed_file(body)), std::nullopt);
  // The log holds one line per request: path, Accept type and user agent, separated by tabs. The
  // download must ask for application/octet-stream.
  auto log = request_log();
  EXPECT_NE(log.find("/release.bin\tapplication/octet-stream\torquel-host-updater/1.0\n"), std::string::npos)
      << log;
}

TEST_F(UpdateFlow, FeedCheck) {
  const host::SemVer current = *host::SemVer::parse("0.2.0");
  // A minimal manifest with one platform entry; the entry's url is never fetched in this test.
  auto manifest = [](const char* version) {
    return host::Json{{"version", version},
                      {"platforms", {{"linux-x86_64", {{"url", "https://x/r"}, {"signature", "s"}}}}}}
        .dump();
  };
  // /to-http redirects to a plain-http address and must fail, while /to-newer redirects within the
  // server and must be followed.
  routes({{"/none", {{"status", 204}}},
          {"/newer", {{"body", manifest("v0.3.0")}}},
          {"/equal", {{"body", manifest("0.2.0")}}},
          {"/error", {{"status", 500}}},
          {"/huge", {{"endless", true}}},
          {"/to-http", {{"status", 302}, {"location", "http://127.0.0.1:1/latest.json"}}},
          {"/to-newer", {{"status", 302}, {"location", url("/newer")}}}});

  // Three kinds of answer: monostate means no update (a 204 or an equal version), Release means an
  // offer, and a string means an error.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(check_feed({url("/none")}, current, options_)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(check_feed({url("/equal")}, current, options_)));
  auto newer = check_feed({url("/newer")}, current, options_);
  ASSERT_TRUE(std::holds_alternative<Release>(newer));
  // The leading v of "v0.3.0" is dropped from the reported version.
  EXPECT_EQ(std::get<Release>(newer).version, "0.3.0");
  EXPECT_TRUE(std::holds_alternative<Release>(check_feed({url("/to-newer")}, current, options_)));
  // Each of these is an error, not "no update": a 500, an endless body and a redirect to plain
  // http.
  for (const char* failing : {"/error", "/huge", "/to-http"})
    EXPECT_TRUE(std::holds_alternative<std::string>(check_feed({url(failing)}, current, options_)))
        << failing;
  // The feed check also refuses plain http without opening a connection.
  PlainListener plain;
  const std::string plain_feed = "http://127.0.0.1:" + std::to_string(plain.port()) + "/latest.json";
  auto http = check_feed({plain_feed}, current, options_);
  ASSERT_TRUE(std::holds_alternative<std::string>(http));
  EXPECT_EQ(std::get<std::string>(http), "only https addresses are allowed: " + plain_feed);
  EXPECT_FALSE(plain.was_connected());

  // An untrusted certificate is refused: without the test CA nothing is fetched.
  UpdaterOptions untrusted = options_;
  // Without the test CA, the server's certificate, signed only by that CA, cannot be verified, so
  // even the valid /newer route gives an error.
  untrusted.ca_file.reset();
  EXPECT_TRUE(std::holds_alternative<std::string>(check_feed({url("/newer")}, current, untrusted)));

  // The feed request asks for application/json, unlike the download.
  auto log = request_log();
  EXPECT_NE(log.find("/newer\tapplication/json\torquel-host-updater/1.0\n"), std::string::npos) << log;
}

// An error answer is never read as a manifest, not even one whose body is a valid newer
// manifest; the failure names the status, and the next endpoint of the list is asked.
TEST_F(UpdateFlow, AFeedAnsweringAnErrorStatusFailsWithItAndTheNextEndpointIsAsked) {
  const host::SemVer current = *host::SemVer::parse("0.2.0");
  auto manifest = [](const char* version) {
    const host::Json entry = {{"url", "https://x/" + std::string(version)}, {"signature", "s"}};
    return host::Json{{"version", version}, {"platforms", {{"linux-x86_64", entry}}}}.dump();
  };
  // The error routes carry bodies that would parse as a newer manifest, plain text, HTML or
  // nothing; none of them may be read as a manifest.
  routes({{"/500-manifest", {{"status", 500}, {"body", manifest("0.9.0")}}},
          {"/404-manifest", {{"status", 404}, {"body", manifest("0.9.0")}}},
          {"/500-text", {{"status", 500}, {"body", "Internal Server Error"}}},
          {"/404-empty", {{"status", 404}}},
          {"/503-text", {{"status", 503}, {"body", "<html>busy</html>"}}},
          {"/newer", {{"body", manifest("0.3.0")}}}});

  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"/500-manifest", "the release feed answered status 500"},
      {"/404-manifest", "the release feed answered status 404"},
      {"/500-text", "the release feed answered status 500"},
      {"/404-empty", "the release feed answered status 404"},
      {"/503-text", "the release feed answered status 503"},
  };
  // On its own, each failing endpoint gives its status as the error. Listed before /newer, it is
  // passed over and /newer's offer is returned.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto alone = check_feed({url(c.path)}, current, options_);
    ASSERT_TRUE(std::holds_alternative<std::string>(alone));
    EXPECT_EQ(std::get<std::string>(alone), c.error);

    auto listed = check_feed({url(c.path), url("/newer")}, current, options_);
    ASSERT_TRUE(std::holds_alternative<Release>(listed));
    EXPECT_EQ(std::get<Release>(listed).version, "0.3.0");
    EXPECT_EQ(std::get<Release>(listed).url, "https://x/0.3.0");
  }
  auto log = request_log();
  // The log accumulates over the whole suite, so rfind finds the latest requests. /503-text is the
  // last case, so its entry must come before the last /newer entry.
  const auto first = log.rfind("/503-text\t"), next = log.rfind("/newer\t");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_GT(next, first) << "the next endpoint is asked after the failing one:\n" << log;

  // When every endpoint fails, the last failure is the answer.
  auto all = check_feed({url("/500-manifest"), url("/404-empty")}, current, options_);
  // With two failing endpoints, the answer is the second one's 404, not the first one's 500.
  ASSERT_TRUE(std::holds_alternative<std::string>(all));
  EXPECT_EQ(std::get<std::string>(all), "the release feed answered status 404");
}

TEST_F(UpdateFlow, OnAnAppImageTheInstallReplacesTheAppImage) {
  // The AppImage file sits beside the fixture's program file, and only the AppImage may change.
  const auto appimage = work_ / "Orquel-x86_64.AppImage";
  write_file(appimage, "old appimage");
  fs::permissions(appimage, fs::perms(0755));
  test_support::ScopedEnv env("APPIMAGE", appimage.string());
  // APPDIR is set to the folder above the running executable's folder, so the executable lies
  // inside it, which is what makes APPIMAGE count as this process's own.
  test_support::ScopedEnv mount("APPDIR", fs::read_symlink("/proc/self/exe").parent_path().string());
  UpdaterOptions options = default_updater_options();
  EXPECT_EQ(options.executable, appimage);
  // The install uses the executable chosen by default_updater_options rather than the one set in
  // SetUp.
  options_.executable = options.executable;
  const auto body = release_body("appimage");
  ASSERT_EQ(install(body, signed_file(body)), std::nullopt);
  EXPECT_EQ(read_file(appimage), body);
  EXPECT_EQ(read_file(program_), "old program");
}

// The program file is both what an install replaces and what a restart starts. An AppImage's
// runtime exports APPIMAGE and APPDIR to everything it starts, so only an executable inside the
// APPDIR mount is that AppImage's own.
TEST(ProgramFile, IsTheAppImageOnlyWhenTheExecutableLiesInsideAPPDIR) {
  // In these cases, the program file is the AppImage only when APPIMAGE names an existing file
  // that is not a folder and APPDIR, after following links, contains the running executable. Every
  // other combination falls back to the executable.
  const auto exe = fs::read_symlink("/proc/self/exe");
  test_support::TempDir temp("orquel-program-file");
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "folder");
  fs::create_directories(dir / "other-mount/usr/bin");
  write_file(dir / "Orquel.AppImage", "appimage");
  fs::create_symlink(dir / "Orquel.AppImage", dir / "link.AppImage");
  // mount-link points at the real mount, so the test checks that APPDIR is compared after
  // following links.
  fs::create_symlink(exe.parent_path().parent_path(), dir / "mount-link");
  const std::string appimage = (dir / "Orquel.AppImage").string();
  const std::string own_mount = exe.parent_path().parent_path().string();
  struct Case {
    const char* name;
    std::optional<std::string> appimage, appdir;
    fs::path program;
  } cases[] = {
      {"unset", std::nullopt, std::nullopt, exe},
      {"empty", "", "", exe},
      {"inherited pair, APPDIR another mount", appimage, (dir / "other-mount").string(), exe},
      {"inherited pair, APPDIR missing", appimage, (dir / "gone").string(), exe},
      {"APPIMAGE without APPDIR", appimage, std::nullopt, exe},
      {"genuine AppImage", appimage, own_mount, dir / "Orquel.AppImage"},
      {"genuine, APPDIR through a link", appimage, (dir / "mount-link").string(), dir / "Orquel.AppImage"},
      {"genuine, APPIMAGE a link", (dir / "link.AppImage").string(), own_mount, dir / "Orquel.AppImage"},
      {"genuine, APPIMAGE a folder", (dir / "folder").string(), own_mount, exe},
      {"genuine, APPIMAGE missing", (dir / "missing.AppImage").string(), own_mount, exe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv env("APPIMAGE", c.appimage);
    test_support::ScopedEnv mount("APPDIR", c.appdir);
    EXPECT_EQ(host::program_file(), c.program);                   // the restart's target
    EXPECT_EQ(default_updater_options().executable, c.program);  // the install's target
    // running_executable ignores both variables in every case.
    EXPECT_EQ(host::running_executable(), exe);
  }
}

TEST(AtomicReplace, KilledWriterLeavesTheOldFileWhole) {
  test_support::TempDir dir("orquel-replace");
  auto target = dir / "program";
  write_file(target, "old");
  // 64 MiB takes long enough to write that a kill at 20 ms likely lands mid-write. If the write
  // finishes first, the new content is also accepted.
  std::string big(64 * 1024 * 1024, 'n');
  pid_t child = fork();
  if (child == 0) {
    // The child only writes and then calls _exit, which skips the test framework's exit handlers
    // in the forked copy.
    replace_file_atomically(target, bytes_of(big));
    _exit(0);
  }
  usleep(20 * 1000);
  kill(child, SIGKILL);
  // Reaping the child ensures it is dead before the file is read.
  waitpid(child, nullptr, 0);
  auto after = read_file(target);
  // Whatever moment the writer died at, the program file is either the old one or the new one.
  EXPECT_TRUE(after == "old" || after == big) << after.size();
}

TEST(WindowsRules, FormatsNamesAndCommandLines) {
  // Formats are told apart by their leading bytes, and the Linux detector rejects the
  // Windows-style prefix.
  EXPECT_EQ(detect_windows_format(bytes_of("MZ\x90")), WindowsFormat::Nsis);
  EXPECT_EQ(detect_windows_format(bytes_of(std::string("PK\x03\x04", 4))), WindowsFormat::Zip);
  EXPECT_EQ(detect_windows_format(bytes_of(std::string("PK\x05\x06", 4))), WindowsFormat::Zip);
  EXPECT_EQ(detect_windows_format(bytes_of(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))),
            WindowsFormat::Msi);
  // A PK prefix followed by other bytes is not an archive.
  EXPECT_EQ(detect_windows_format(bytes_of("PK\x01\x02")), WindowsFormat::Invalid);
  EXPECT_EQ(detect_linux_format(bytes_of("MZ")), LinuxFormat::Invalid);

  // pick_installer returns a name and an error. With both an .msi and an .exe listed, the .msi is
  // chosen; with neither, the error names the missing binary.
  EXPECT_EQ(std::get<0>(pick_installer({"readme.txt", "app.msi", "app.exe"})), "app.msi");
  EXPECT_EQ(std::get<1>(pick_installer({"readme.txt"})),
            "binary for the current target not found in the archive");

  // An archive of empty stored files: local headers, central directory, end record.
  auto le = [](std::string& s, unsigned v, int width) {
    for (int i = 0; i < width; ++i) s += char((v >> (8 * i)) & 0xff);
  };
  std::vector<std::string> names = {"docs/readme.txt", "bin/orquel-setup.exe"};
  std::string zip, central;
  for (const auto& name : names) {
    // Each local header's start is recorded for the central entry that points to it.
    unsigned offset = unsigned(zip.size());
    le(zip, 0x04034b50, 4);
    // After the 4-byte signature, 22 zero bytes fill the fields up to the name length, so each
    // local header is 30 bytes before its name. docs/readme.txt (15 bytes) takes 45 bytes and
    // bin/orquel-setup.exe (20) takes 50, putting the central directory at offset 95.
    zip += std::string(22, '\0');
    le(zip, unsigned(name.size()), 2);
    le(zip, 0, 2);
    zip += name;
    le(central, 0x02014b50, 4);
    // Each central entry is 46 bytes before its name: 24 zeros after the signature, the name
    // length, 12 more zeros, then the local header's offset.
    central += std::string(24, '\0');
    le(central, unsigned(name.size()), 2);
    central += std::string(12, '\0');
    le(central, offset, 4);
    central += name;
  }
  unsigned cd_offset = unsigned(zip.size());
  zip += central;
  // The end record holds the signature, 4 zero bytes, the entry count twice, the directory's size
  // and offset, and a zero comment length.
  le(zip, 0x06054b50, 4);
  le(zip, 0, 4);
  le(zip, unsigned(names.size()), 2);
  le(zip, unsigned(names.size()), 2);
  le(zip, unsigned(central.size()), 4);
  le(zip, cd_offset, 4);
  le(zip, 0, 2);
  EXPECT_EQ(detect_windows_format(bytes_of(zip)), WindowsFormat::Zip);
  auto listed = zip_entry_names(bytes_of(zip));
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, names);
  EXPECT_EQ(std::get<0>(pick_installer(*listed)), "bin/orquel-setup.exe");
  // A lone local signature has no end record, so listing fails.
  EXPECT_FALSE(zip_entry_names(bytes_of(std::string("PK\x03\x04", 4))));

  EXPECT_EQ(windows_temp_folder_prefix("Orquel", "0.3.0"), "Orquel-0.3.0-updater-");
  EXPECT_EQ(windows_installer_name("Orquel", "0.3.0", true), "Orquel-0.3.0-installer.msi");
  EXPECT_EQ(nsis_command("C:\\t\\i.exe", {"--a", "b"}).joined(), "C:\\t\\i.exe /P /R /UPDATE /ARGS --a b");
  EXPECT_EQ(msi_command("C:\\t\\p.msi", {"--a"}, std::string("C:\\Windows")).joined(),
            "C:\\Windows\\System32\\msiexec.exe /i C:\\t\\p.msi /passive /promptrestart "
            "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--a\"");
  // With no Windows folder given, msiexec is named bare.
  EXPECT_EQ(msi_command("p.msi", {}, std::nullopt).program, "msiexec.exe");
}

}  // namespace
