// Reads the web configuration with yaml-cpp and checks basic-auth passwords with libxcrypt.
#include "web_config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <crypt.h>
#include <yaml-cpp/yaml.h>

#include "sha256.h"
#include "yaml_file.h"

namespace zentu {
namespace {

// At most this many right pairs remembered; past it the memory starts again.
constexpr std::size_t kMostRemembered = 256;
// A bcrypt hash of no one's password, which an unknown user's check runs against.
constexpr const char* kNobody = "$2y$10$0000000000000000000000000000000000000000000000000000.";

// Opens in binary, so the bytes arrive unchanged. errno is read right after the failed open,
// before another call can overwrite it; text is then left as it was.
bool readFile(const std::string& path, std::string& text, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Exact, case-sensitive match; on an unknown name out keeps its value.
bool clientAuthOf(const std::string& name, ClientAuth& out) {
  static const std::map<std::string, ClientAuth, std::less<>> kNames = {
      {"NoClientCert", ClientAuth::kNone},
      {"RequestClientCert", ClientAuth::kRequest},
      {"RequireAnyClientCert", ClientAuth::kRequireAny},
      {"VerifyClientCertIfGiven", ClientAuth::kVerifyIfGiven},
      {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerify}};
  const auto found = kNames.find(name);
  if (found == kNames.end()) return false;
  out = found->second;
  return true;
}

// Only gathers the paths while looping, since the keys may come in any order; what depends on
// several of them is checked after the loop. A value that is not a scalar makes as() throw, which
// loadYamlFile turns into why.
bool takeTls(const YAML::Node& node, WebConfig& config, std::string& why) {
  std::string certFile, keyFile, caFile;
  for (const auto& item : node) {
    const std::string key = item.first.as<std::string>();
    const std::string value = item.second.as<std::string>();
    if (key == "cert_file") {
      certFile = value;
    } else if (key == "key_file") {
      keyFile = value;
    } else if (key == "client_ca_file") {
      caFile = value;
    } else if (key == "client_auth_type") {
      if (!clientAuthOf(value, config.clientAuth)) {
        why = "tls_server_config: unknown client_auth_type '" + value + "'";
        return false;
      }
    } else {
      why = "tls_server_config: field '" + key + "' is not supported";
      return false;
    }
  }
  if (certFile.empty() || keyFile.empty()) {
    why = "tls_server_config: cert_file and key_file are both needed";
    return false;
  }
  // Only these two modes check a certificate against a CA. With the others client_ca_file may be
  // left out, but is still read when named.
  const bool verifies = config.clientAuth == ClientAuth::kVerifyIfGiven ||
                        config.clientAuth == ClientAuth::kRequireAndVerify;
  if (verifies && caFile.empty()) {
    why = "tls_server_config: client_ca_file is needed to verify client certificates";
    return false;
  }
  config.tls = true;
  // Stops at the first unreadable file, so why names that one. A config half filled by then is
  // dropped by loadYamlFile.
  return readFile(certFile, config.cert, why) && readFile(keyFile, config.key, why) &&
         (caFile.empty() || readFile(caFile, config.clientCa, why));
}

bool takeWebConfig(const YAML::Node& root, WebConfig& config, std::string& why) {
  // An empty file is valid: the defaults stay, without TLS or users.
  if (root.IsNull()) return true;
  for (const auto& item : root) {
    const std::string key = item.first.as<std::string>();
    if (key == "tls_server_config") {
      if (!takeTls(item.second, config, why)) return false;
    } else if (key == "basic_auth_users") {
      for (const auto& user : item.second) {
        const std::string hash = user.second.as<std::string>();
        if (!hash.starts_with("$2")) {
          why = "basic_auth_users: the password of " + user.first.as<std::string>() +
                " is not a bcrypt hash";
          return false;
        }
        // emplace keeps the first hash if a user name comes twice.
        config.users.emplace(user.first.as<std::string>(), hash);
      }
    } else {
      why = "field '" + key + "' is not supported";
      return false;
    }
  }
  return true;
}

// Hashes the password anew with the stored hash as the setting, which carries the salt and cost,
// and compares the results. The work area is local, so concurrent calls share nothing.
bool bcryptMatches(const std::string& hash, std::string_view password) {
  crypt_data data{};
  const std::string given(password);
  const char* made = crypt_rn(given.c_str(), hash.c_str(), &data, sizeof data);
  // Equal lengths keep the loop below within both strings.
  if (made == nullptr || std::strlen(made) != hash.size()) return false;
  unsigned char differ = 0;  // every byte compared, so the time says nothing of where they part
  for (std::size_t i = 0; i < hash.size(); ++i) differ |= made[i] ^ hash[i];
  return differ == 0;
}

}  // namespace

std::shared_ptr<const WebConfig> loadWebConfig(const std::string& path, std::string& why) {
  return loadYamlFile(path, std::make_shared<WebConfig>(), takeWebConfig, why);
}

bool Passwords::check(const WebConfig& config, std::string_view user, std::string_view password) {
  const auto found = config.users.find(user);
  const std::string hash = found == config.users.end() ? kNobody : found->second;
  // The hash is part of the remembered pair, so after a user's hash changes in the configuration
  // the old password no longer hits the memory. The zero bytes mark where each part ends.
  std::string pair(user);
  pair += '\0';
  pair += hash;
  pair += '\0';
  pair += password;
  const std::string digest = sha256Hex(pair);
  {
    // Held only for the lookup: bcrypt runs unlocked, so one slow check does not hold up others.
    // Two threads may both work out the same new pair; the second insert changes nothing.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (known_.contains(digest)) return true;
  }
  // bcryptMatches must stand first: the other way round, the short circuit would skip it for an
  // unknown user.
  if (!bcryptMatches(hash, password) || found == config.users.end()) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  // With 256 digests held, the next new right pair empties the set and is then alone in it; the
  // others pay for bcrypt once more. Wrong pairs never get here, so they take no room.
  if (known_.size() >= kMostRemembered) known_.clear();
  known_.insert(digest);
  return true;
}

}  // namespace zentu
