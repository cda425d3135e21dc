/*
 * Runs one blocking HTTPS request per call on a fresh libcurl handle and turns the result into an
 * HttpsOutcome. GET and POST share one routine, which checks the URL text, copies the process-wide
 * settings, configures the handle, collects the reply in a bounded sink and sorts transport errors
 * into causes. The CA path is shared under a mutex and the time-out is an atomic, so they can
 * change while requests run.
 */
#include "engine/service/HttpsClient.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/Lock.h"


namespace korvane {

namespace {

base::Mutex gSettingsMutex;
std::string gCaFile;  // guarded by gSettingsMutex
std::atomic<long> gTimeoutSeconds{HttpsClient::kDefaultTimeoutSeconds};

void globalInit() {
  // libcurl's global setup must be finished before handles are used; call_once makes threads
  // racing on the first request wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct Sink {
  std::string body;
  bool overflow = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Checked before appending, so the body cannot grow past the limit; a reply of exactly
  // kMaxReplyBytes still fits.
  if (sink->body.size() + n > HttpsClient::kMaxReplyBytes) {
    sink->overflow = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

bool parsesAsUrl(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return false;
  return curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
}

// Loopback never goes through a proxy; the environment's exclusions are kept.
std::string noProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      list += ",";
      list += v;
      break;
    }
  }
  return list;
}

// A null body pointer selects GET, any other pointer POST. The default kind is kFailed, so an
// early return needs to set only what differs from that.
HttpsOutcome perform(const std::string& url, const std::string_view* body, const HttpsProxy& proxy) {
  HttpsOutcome out;
  if (!parsesAsUrl(url)) {
    out.kind = HttpsOutcome::Kind::kBadUrl;
    return out;
  }
  globalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    out.error = "could not create an HTTP handle";
    return out;
  }
  CURL* c = curl.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Sink sink;
  // Settings are copied once, so a change made by another thread applies to later exchanges and
  // not to this one.
  const long timeout = HttpsClient::timeoutSeconds();
  const std::string caFile = HttpsClient::caFile();
  const std::string noProxy = noProxyList();

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which would be unsuitable in a multithreaded
  // process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout);
  // The total limit already covers connecting; this one matters for values above 300, where
  // libcurl's default connect limit would otherwise strike first.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // An empty proxy text turns off the environment's proxy variables.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.server.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  if (!proxy.server.empty() && !proxy.credentials.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, proxy.credentials.c_str());
    // Two schemes: curl then waits for the proxy's challenge instead of sending
    // Basic up front, and a Digest proxy never sees the password.
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (body) {
    // A header name with nothing after the colon tells libcurl to leave out the header it would
    // add itself. Without "Expect:" a larger POST could pause for a 100-continue answer.
    curl_slist* list = curl_slist_append(nullptr, "Content-Type:");
    if (list) list = curl_slist_append(list, "Expect:");
    headers.reset(list);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the caller's bytes must stay valid until the
    // transfer ends. The explicit size below lets the body contain NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    out.kind = HttpsOutcome::Kind::kFailed;
    // An overflow reaches this point as a generic write error, so the flag is needed to give the
    // real reason.
    if (sink.overflow) {
      out.error = "reply larger than the limit";
    } else {
      out.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    }
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT: out.cause = HttpsOutcome::Cause::kTimedOut; break;
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY: out.cause = HttpsOutcome::Cause::kUnreachable; break;
      default: break;
    }
    return out;
  }
  // An HTTP error such as 404 also lands here: kReply says a response arrived, and the caller must
  // judge the status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.kind = HttpsOutcome::Kind::kReply;
  out.body = std::move(sink.body);
  return out;
}

}  // namespace

HttpsOutcome HttpsClient::get(const std::string& url, const HttpsProxy& proxy) {
  return perform(url, nullptr, proxy);
}

HttpsOutcome HttpsClient::post(const std::string& url, std::string_view body, const HttpsProxy& proxy) {
  return perform(url, &body, proxy);
}

void HttpsClient::setCaFile(const std::string& path) {
  base::Lock lock(gSettingsMutex);
  gCaFile = path;
}

std::string HttpsClient::caFile() {
  base::Lock lock(gSettingsMutex);
  return gCaFile;
}

void HttpsClient::setTimeoutSeconds(long seconds) {
  gTimeoutSeconds.store(seconds >= 1 ? seconds : kDefaultTimeoutSeconds);
}

long HttpsClient::timeoutSeconds() { return gTimeoutSeconds.load(); }

}  // namespace korvane
