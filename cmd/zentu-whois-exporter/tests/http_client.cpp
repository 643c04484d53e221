// One libcurl request, its status, the headers a test looks at and the body.
#include "http_client.h"

#include <curl/curl.h>

namespace zentu::testing {
namespace {

// libcurl's set-up, once, before the tests start threads.
const bool kCurlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;

// libcurl may call this several times for one body, so each piece is appended. Returning any count
// other than the one received would make libcurl abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// Keeps the value of a header the test looks at, its line end removed.
size_t collectHeader(char* data, size_t size, size_t count, void* into) {
  auto* answer = static_cast<Answer*>(into);
  // The data has no terminating null, so the length must be passed along.
  const std::string line(data, size * count);
  const auto value = [&](std::size_t from) {
    std::string v = line.substr(from);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
  };
  // rfind from position 0 is a prefix test, and 14 is the prefix length: "Content-Type:
  // text/plain\r\n" yields "text/plain". A repeated header overwrites the earlier value.
  if (line.rfind("Content-Type: ", 0) == 0) answer->contentType = value(14);
  if (line.rfind("WWW-Authenticate: ", 0) == 0) answer->authenticate = value(18);
  return size * count;
}

}  // namespace

// Only a failed transfer fills error; a 404 reply still ends in CURLE_OK, with status 404 and its
// body kept.
Answer ask(const std::string& url, const Ask& how) {
  Answer answer;
  if (!kCurlReady) {
    answer.error = "libcurl did not start";
    return answer;
  }
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const std::string& header : how.headers)
    headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, how.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Keeps libcurl's timeout handling free of signals, which are unsafe with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Bypasses any proxy named in the environment.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  if (!how.user.empty()) {
    // With Basic as the sole choice, credentials go out on the first request, without waiting for
    // a 401.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, how.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, how.password.c_str());
  }
  if (!how.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, how.caFile.c_str());
  if (!how.certFile.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSLCERT, how.certFile.c_str());
    curl_easy_setopt(curl, CURLOPT_SSLKEY, how.keyFile.c_str());
  }
  const CURLcode done = curl_easy_perform(curl);
  if (done == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  } else {
    answer.error = curl_easy_strerror(done);
  }
  // libcurl does not copy the header list, so it must outlive the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace zentu::testing
