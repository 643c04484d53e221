// The HTTP client the exporter's tests ask with: one GET over libcurl, its answer whole.
#pragma once

#include <string>
#include <vector>

namespace zentu::testing {

struct Ask {
  std::string method = "GET";
  std::vector<std::string> headers{};  // "Name: value"
  std::string user{};                  // basic auth, when given
  std::string password{};
  std::string caFile{};    // HTTPS: the server's certificate is checked against it
  std::string certFile{};  // HTTPS: the client's certificate and key, when given
  std::string keyFile{};
};

struct Answer {
  long status = 0;  // 0 when no HTTP answer came
  std::string contentType{};
  std::string authenticate{};  // WWW-Authenticate
  std::string body{};
  std::string error{};  // libcurl's words when no answer came
};

// Asks url; waits at most 30 s.
Answer ask(const std::string& url, const Ask& how = {});

}  // namespace zentu::testing
