#pragma once
// Shared pieces of the WebRequest tests: settings that trust the test CA, and wire helpers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "demo/test_server.h"
#include "support/raw_tls_server.h"
#include "web/web_library.h"
#include "web/web_request.h"

namespace dh {

// Every test starts from the default settings plus the test CA, with a web library of its own
// as the program has, and leaves the defaults behind.
class WebTest : public testing::Test {
 protected:
  void SetUp() override {
    IgnoreSigpipe();
    SetWebSettings({.caFile = SharedTestCa().caFile()});
    std::string error;
    library_ = WebLibrary::Start(&error);
    ASSERT_TRUE(library_) << error;
  }
  void TearDown() override {
    library_.reset();
    SetWebSettings({});
  }

  std::unique_ptr<WebLibrary> library_;
};

// A raw server handler that answers with the request bytes as they came, as the body.
inline RawTlsServer::Handler EchoRequest(std::string extraHeaders = "") {
  return [extraHeaders](RawConnection& c) {
    const std::string request = c.request();
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(request.size()) +
            "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + request);
  };
}

// The header lines of a request head after the request line and the Host line.
inline std::vector<std::string> HeaderLinesAfterHost(std::string_view wire) {
  std::vector<std::string> lines;
  const size_t end = wire.find("\r\n\r\n");
  std::string_view head = wire.substr(0, end);
  size_t at = 0;
  while (at <= head.size()) {
    const size_t next = std::min(head.find("\r\n", at), head.size());
    lines.emplace_back(head.substr(at, next - at));
    at = next + 2;
  }
  if (lines.size() >= 2 && lines[1].starts_with("Host: ")) {
    lines.erase(lines.begin(), lines.begin() + 2);
  } else {
    lines.clear();  // a request without Host right after the request line fails every test
  }
  return lines;
}

inline std::string RequestLine(std::string_view wire) {
  return std::string(wire.substr(0, wire.find("\r\n")));
}

}  // namespace dh
