// The web configuration file, in the form of Prometheus' exporter-toolkit, so that a file written
// for another exporter works here: TLS with optional client certificates, and basic-auth users
// with bcrypt hashes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zentu {

// exporter-toolkit's client_auth_type values, in the order of how much they ask.
enum class ClientAuth {
  kNone,              // NoClientCert
  kRequest,           // RequestClientCert
  kRequireAny,        // RequireAnyClientCert
  kVerifyIfGiven,     // VerifyClientCertIfGiven
  kRequireAndVerify,  // RequireAndVerifyClientCert
};

struct WebConfig {
  bool tls = false;
  std::string cert;  // PEM texts, read when the file is
  std::string key;
  ClientAuth clientAuth = ClientAuth::kNone;
  std::string clientCa;
  std::map<std::string, std::string, std::less<>> users;  // user -> bcrypt hash
};

// Reads the file whole, and the certificate files it names. On a refusal, null and in why the
// reason, "FILE: ..." in one line.
std::shared_ptr<const WebConfig> loadWebConfig(const std::string& path, std::string& why);

// Whether the password is the user's. bcrypt costs tens of milliseconds by design, so a pair
// once found right is remembered (by a digest, never the password itself) and a scrape after the
// first pays nothing. An unknown user pays the same bcrypt as a known one.
class Passwords {
 public:
  bool check(const WebConfig& config, std::string_view user, std::string_view password);

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> known_;
};

}  // namespace zentu
