// Test fixture for the updater: a temporary folder, a test certificate authority and a loopback
// HTTPS feed (feed_server.mjs), and minisign keys made with Debian's minisign.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/json.hpp"

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Base64 of a file's whole text, as the configuration and the manifest carry key and signature.
inline std::string base64_file(const fs::path& p) {
  FILE* pipe = popen(("base64 -w0 '" + p.string() + "'").c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  pclose(pipe);
  return out;
}

class UpdaterFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("orquel-updater-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    auto d = dir_.string();
    // A CA that only these tests trust, and a certificate for 127.0.0.1 signed by it.
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=orquel-test-ca -keyout " + d +
        "/ca.key -out " + d + "/ca.pem");
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d + "/srv.key -out " +
        d + "/srv.csr");
    write_text(dir_ / "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    run("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/srv.pem");
    run("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec");
    run("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.sec");
    write_text(dir_ / "routes.json", "{}");
    start_server();
  }

  static void TearDownTestSuite() {
    if (server_pid_ > 0) {
      kill(server_pid_, SIGTERM);
      waitpid(server_pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  static void start_server() {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    server_pid_ = fork();
    if (server_pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::string script = std::string(ORQUEL_SOURCE_DIR) + "/tests/cpp/updater/feed_server.mjs";
      execlp("node", "node", script.c_str(), (dir_ / "srv.pem").c_str(),
             (dir_ / "srv.key").c_str(), (dir_ / "routes.json").c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    char buf[32] = {};
    ssize_t n = read(out[0], buf, sizeof buf - 1);
    close(out[0]);
    ASSERT_GT(n, 0) << "feed server did not start";
    port_ = std::stoi(buf);
  }

  static std::string url(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  static void routes(const host::Json& table) { write_text(dir_ / "routes.json", table.dump()); }
  static std::string request_log() { return read_text(dir_ / "routes.json.log"); }

  // Signs `file` with the test key (or `other`), prehashed unless `legacy`; answers the Base64
  // of the signature file.
  static std::string sign(const fs::path& file, const std::string& key = "key", bool legacy = false) {
    auto sig = file.string() + ".minisig";
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / (key + ".sec")).string() +
        " -m " + file.string() + " -x " + sig + " -t 'orquel test release'");
    return base64_file(sig);
  }
  static std::string pubkey(const std::string& key = "key") {
    return base64_file(dir_ / (key + ".pub"));
  }

  static inline fs::path dir_;
  static inline pid_t server_pid_ = -1;
  static inline int port_ = 0;
};
