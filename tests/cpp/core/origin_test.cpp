// Which addresses count as the host's own pages: the gate for commands, navigation and serving.
#include <gtest/gtest.h>

#include "gtk/origin.hpp"

namespace {

TEST(Origin, OnlyTheHostsSchemeAndHostAreLocal) {
  struct Case {
    const char* uri;
    bool local;
    bool web;
  };
  // Scheme and host are compared without regard to case. A port, user info, or a host that merely
  // begins with "localhost" all make an address non-local. Only the http and https cases count as
  // web addresses.
  const Case cases[] = {
      {"app://localhost/index.html", true, false},
      {"app://localhost/", true, false},
      {"APP://LocalHost/js/app.js", true, false},
      {"app://localhost.evil.example/index.html", false, false},
      {"app://evil/index.html", false, false},
      {"app://localhost:8080/index.html", false, false},
      {"app://user@localhost/index.html", false, false},
      {"https://localhost/index.html", false, true},
      {"http://example.com/app://localhost/", false, true},
      {"file:///etc/passwd", false, false},
      {"about:blank", false, false},
      {"not a uri", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::gtk::is_local_uri(c.uri), c.local) << c.uri;
    EXPECT_EQ(host::gtk::is_web_uri(c.uri), c.web) << c.uri;
  }
  // A null pointer is accepted and is never local.
  EXPECT_FALSE(host::gtk::is_local_uri(nullptr));
  // local_uri puts the relative path after the host's own scheme and host.
  EXPECT_EQ(host::gtk::local_uri("index.html"), "app://localhost/index.html");
}

}  // namespace
