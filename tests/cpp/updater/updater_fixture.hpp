// Test fixture for the updater: a temporary folder, a test certificate authority and a loopback
// HTTPS feed (feed_server.mjs), and minisign keys made with Debian's minisign.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/json.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

inline void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Base64 of a file's whole text, as the configuration and the manifest carry key and signature.
inline std::string base64_file(const fs::path& p) {
  return test_support::command_output("base64 -w0 '" + p.string() + "'");
}

class UpdaterFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = std::make_unique<test_support::TempDir>("orquel-updater");
    dir_ = temp_->path();
    auto d = dir_.string();
    // A CA that only these tests trust, and a certificate for 127.0.0.1 signed by it.
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=orquel-test-ca -keyout " + d +
        "/ca.key -out " + d + "/ca.pem");
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d + "/srv.key -out " +
        d + "/srv.csr");
    write_file(dir_ / "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    run("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/srv.pem");
    run("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec");
    run("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.sec");
    write_file(dir_ / "routes.json", "{}");
    start_server();
  }

  static void TearDownTestSuite() {
    server_.reset();
    temp_.reset();
  }

  // The server prints its port as its first line.
  static void start_server() {
    server_ = std::make_unique<test_support::Daemon>(std::vector<std::string>{
        "node", std::string(ORQUEL_SOURCE_DIR) + "/tests/cpp/updater/feed_server.mjs",
        (dir_ / "srv.pem").string(), (dir_ / "srv.key").string(), (dir_ / "routes.json").string()});
    ASSERT_FALSE(server_->first_line().empty()) << "feed server did not start";
    port_ = std::stoi(server_->first_line());
  }

  static std::string url(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  static void routes(const host::Json& table) { write_file(dir_ / "routes.json", table.dump()); }
  static std::string request_log() { return read_file(dir_ / "routes.json.log"); }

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

  static inline std::unique_ptr<test_support::TempDir> temp_;
  static inline fs::path dir_;
  static inline std::unique_ptr<test_support::Daemon> server_;
  static inline int port_ = 0;
};
