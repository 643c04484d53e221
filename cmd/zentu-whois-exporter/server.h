// The HTTP side, libmicrohttpd's: a thread per connection, each request handed to the handler
// once its headers are in, basic auth and client certificates checked before it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "handler.h"
#include "web_config.h"

struct MHD_Daemon;

namespace zentu {

// Bounds the HTTP library keeps: the connections open at once beyond the probes (for /metrics
// and the refusals past the probe bound), a request's size, and how long an idle connection
// stays.
inline constexpr unsigned kSpareConnections = 16;
inline constexpr std::size_t kRequestMemory = std::size_t{16} * 1024;
inline constexpr unsigned kIdleSeconds = 30;

class Server {
 public:
  Server(Handler& handler, std::shared_ptr<const WebConfig> web);
  ~Server();
  // Serves on the listening socket; false and why when the library would not.
  bool start(int listener, unsigned maxConcurrent, std::string& why);
  // Stops taking connections; those open go on.
  void quiesce();
  // The basic-auth users from now on. TLS (the certificate, the client certificates asked for
  // and their check) stays as the server started with it: the library holds it from its start.
  void replace(std::shared_ptr<const WebConfig> web);

  // For the library's callback.
  int answer(void* connection, const char* url, const char* method);

 private:
  std::shared_ptr<const WebConfig> web() const;
  bool clientCertificateFits(void* connection, const WebConfig& web) const;

  Handler& handler_;
  mutable std::mutex webMutex_;
  std::shared_ptr<const WebConfig> web_;
  std::shared_ptr<const WebConfig> started_;  // its TLS is the one in use
  Passwords passwords_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace zentu
