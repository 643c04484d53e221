// libmicrohttpd's daemon over the handler, and GnuTLS' check of a client's certificate.
#include "server.h"

#include <cstring>

#include <gnutls/gnutls.h>
#include <microhttpd.h>

namespace zentu {
namespace {

// Runs the HTTP daemon and carries each request from the library's callback to the handler and its
// answer back. onRequest waits until the body is dropped, then Server::answer checks the client
// certificate, the basic-auth user and the method in that order, and only then builds an
// HttpRequest. Requests run on threads of their own, so the web configuration that replace swaps
// is read under a mutex as a shared pointer. The configuration the server started with is kept
// apart, because the TLS settings in use come from it.
MHD_Result queue(MHD_Connection* connection, const HttpResponse& answer,
                 const char* allow = nullptr) {
  // The library copies the body, since the answer may be a temporary that is gone before the bytes
  // are sent.
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
  if (allow != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
  const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
  // Gives up this function's reference only; a queued response lives on until the library has sent
  // it.
  MHD_destroy_response(response);
  return queued;
}

// Appends every argument, repeated names too, so that the handler can tell a target given twice.
// An argument without "=" has a null value and is stored as an empty text.
MHD_Result collectArgument(void* into, MHD_ValueKind, const char* key, const char* value) {
  static_cast<HttpRequest*>(into)->arguments.emplace_back(key, value != nullptr ? value : "");
  return MHD_YES;
}

MHD_Result onRequest(void* server, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char*, size_t* uploadSize, void** state) {
  // The first call has the headers only; the request is answered on the next, once any body
  // (which no endpoint takes) has been read and dropped.
  static int headersIn;
  // The state is null only on a request's first call. The static's address is a mere mark that
  // this call has been; its value is never read.
  if (*state == nullptr) {
    *state = &headersIn;
    return MHD_YES;
  }
  // Setting the size to 0 tells the library that the body's bytes were consumed; it then calls
  // again, with 0 once the body has ended.
  if (*uploadSize != 0) {
    *uploadSize = 0;
    return MHD_YES;
  }
  return static_cast<MHD_Result>(static_cast<Server*>(server)->answer(connection, url, method));
}

}  // namespace

// web is copied into web_ and then moved into started_. Members are initialised in the order of
// their declaration, so web_ must stay declared before started_, or it would be made from an
// emptied pointer.
Server::Server(Handler& handler, std::shared_ptr<const WebConfig> web)
    : handler_(handler), web_(web), started_(std::move(web)) {}

Server::~Server() {
  // Stopping the daemon ends its threads while the members they use still exist.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

// Returns a pointer of the caller's own, so a request goes on with the users it began with even if
// replace runs meanwhile.
std::shared_ptr<const WebConfig> Server::web() const {
  const std::lock_guard<std::mutex> lock(webMutex_);
  return web_;
}

void Server::replace(std::shared_ptr<const WebConfig> web) {
  const std::lock_guard<std::mutex> lock(webMutex_);
  web_ = std::move(web);
}

bool Server::start(int listener, unsigned maxConcurrent, std::string& why) {
  // One thread per connection lets a slow probe block without holding up other requests. The
  // inter-thread channel is what the library needs for MHD_quiesce_daemon.
  unsigned flags =
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC | MHD_USE_POLL;
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_LISTEN_SOCKET, listener, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(maxConcurrent + kSpareConnections),
       nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kRequestMemory), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, nullptr},
  };
  // Certificate, key and trust list are passed as pointers into started_, which therefore has to
  // live as long as the daemon.
  if (started_->tls) {
    flags |= MHD_USE_TLS;
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(started_->cert.c_str())});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(started_->key.c_str())});
    // With a trust list the library asks the client for a certificate; the check is ours.
    if (!started_->clientCa.empty())
      options.push_back(
          {MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(started_->clientCa.c_str())});
  }
  // Ends the array; the MHD_OPTION_END in the call below ends the argument list.
  options.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, this, MHD_OPTION_ARRAY,
                             options.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    why = started_->tls ? "the HTTP server would not start: check the certificate and its key"
                        : "the HTTP server would not start";
    return false;
  }
  return true;
}

void Server::quiesce() {
  if (daemon_ != nullptr) MHD_quiesce_daemon(daemon_);
}

bool Server::clientCertificateFits(void* connection, const WebConfig& web) const {
  if (web.clientAuth == ClientAuth::kNone || web.clientAuth == ClientAuth::kRequest) return true;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(static_cast<MHD_Connection*>(connection),
                                                           MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (info == nullptr || info->tls_session == nullptr) return false;
  const auto session = static_cast<gnutls_session_t>(info->tls_session);
  unsigned count = 0;
  const bool given = gnutls_certificate_get_peers(session, &count) != nullptr && count > 0;
  // Without a certificate only the verify-if-given mode lets the client through.
  if (!given) return web.clientAuth == ClientAuth::kVerifyIfGiven;
  if (web.clientAuth == ClientAuth::kRequireAny) return true;
  unsigned status = 0;
  // The return value says whether the check could be made, status what it found: both must be
  // good.
  return gnutls_certificate_verify_peers2(session, &status) == GNUTLS_E_SUCCESS && status == 0;
}

int Server::answer(void* opaque, const char* url, const char* method) {
  auto* connection = static_cast<MHD_Connection*>(opaque);
  const std::shared_ptr<const WebConfig> web = this->web();
  // Checked against started_, not the reloaded file, as the daemon's trust list is the one from
  // its start.
  if (started_->tls && !clientCertificateFits(opaque, *started_)) {
    handler_.refused(Refusal::kUnauthorized);
    return MHD_NO;  // the connection ends, as a refused handshake would end it
  }
  if (!web->users.empty()) {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    // A request without credentials yields null pointers, which the tests before check keep away
    // from it.
    const bool right =
        user != nullptr && password != nullptr && passwords_.check(*web, user, password);
    // The library allocated both texts and they are released with MHD_free; the password is
    // overwritten while its length can still be read.
    if (password != nullptr) {
      std::memset(password, 0, std::strlen(password));
      MHD_free(password);
    }
    if (user != nullptr) MHD_free(user);
    if (!right) {
      handler_.refused(Refusal::kUnauthorized);
      const std::string body = "Unauthorized\n";
      MHD_Response* response = MHD_create_response_from_buffer(
          body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
      // Adds the 401 status and the WWW-Authenticate header with this realm.
      const MHD_Result queued =
          MHD_queue_basic_auth_fail_response(connection, "zentu-whois-exporter", response);
      MHD_destroy_response(response);
      return queued;
    }
  }
  // Comes after the credentials, so a POST without them gets 401 and not 405.
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
    return queue(connection, {.status = 405, .body = "method not allowed: GET only\n"},
                 "GET, HEAD");
  HttpRequest request{.path = url};
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectArgument, &request);
  // Null when the header is absent; scrapeTimeout then keeps its default.
  if (const char* timeout = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                        "X-Prometheus-Scrape-Timeout-Seconds"))
    request.scrapeTimeout = timeout;
  return queue(connection, handler_.handle(request));
}

}  // namespace zentu
