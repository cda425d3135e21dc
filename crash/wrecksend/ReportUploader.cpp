/*
 * Runs a blocking libcurl POST on a worker thread and hands the outcome to a callback on that same
 * thread. post claims the busy flag, joins the previous worker and starts a new one, which calls
 * perform. The abort flag is the only controller state perform reads: libcurl polls it through
 * checkAbort, which lets the destructor cut a transfer short. Every transport failure comes back
 * as a Result with replied false and an error text.
 */
#include "crash/wrecksend/ReportUploader.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace wrecksend {

namespace {

constexpr size_t kMaxReplyBytes = 1024 * 1024;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  // Returning a count other than the one offered makes libcurl fail the transfer, so an oversized
  // reply ends as an error instead of being cut to the limit.
  if (body->size() + n > kMaxReplyBytes) return 0;
  body->append(data, n);
  return n;
}

int checkAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

ReportUploader::~ReportUploader() {
  // Set before the join; otherwise destruction could wait for the whole time-out. A callback still
  // runs for the aborted exchange, so whatever it captures must outlive this destructor.
  mAbort = true;
  if (mWorker.joinable()) mWorker.join();
}

bool ReportUploader::post(Request request, std::function<void(Result)> done) {
  if (mBusy.exchange(true)) return false;
  // A finished thread stays joinable, and assigning over a joinable std::thread terminates the
  // program. The wait covers at most the rest of the previous callback, so post must not be called
  // from inside `done`, where the worker would join itself.
  if (mWorker.joinable()) mWorker.join();
  mWorker = std::thread([this, request = std::move(request), done = std::move(done)] {
    Result result = perform(request, mAbort);
    // Cleared before the callback, so that a post prompted by it on the owner thread is not turned
    // away as busy.
    mBusy = false;
    done(std::move(result));
  });
  return true;
}

ReportUploader::Result ReportUploader::perform(const Request& request, const std::atomic<bool>& abort) {
  static std::once_flag once;
  // Global set-up must happen once, before the first handle is created, even if several uploaders
  // start together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Result result;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    result.error = "could not create an HTTP handle";
    return result;
  }
  CURL* c = curl.get();
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string contentType = "Content-Type: " + request.contentType;
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, contentType.c_str()));
  // An empty "Expect:" drops the header libcurl may add to large posts, which would make it wait
  // for a 100 Continue. Appending to a non-empty list keeps its head, so the return value is not
  // needed.
  if (headers) curl_slist_append(headers.get(), "Expect:");

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeoutSeconds);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer; the request outlives the transfer here. The explicit size
  // below lets the body contain zero bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &result.body);
  // The progress callback, and with it the abort check, is called only when progress is switched
  // on.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, checkAbort);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &abort);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // Part of a reply may have been collected before the failure; it is dropped so that a failed
    // Result has no body.
    result.body.clear();
    result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
    return result;
  }
  // An HTTP error status also arrives here, since libcurl reports it as a completed transfer;
  // accepted() tells the two apart.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  result.replied = true;
  return result;
}

}  // namespace wrecksend
