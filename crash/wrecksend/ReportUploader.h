#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace wrecksend {

// Posts one report over HTTPS on a worker thread of its own, so the window
// stays responsive. Only https is spoken, the server's certificate and host
// name are checked (against caFile when set, else the system store), no proxy
// from the environment reaches loopback, and the exchange ends within the
// time-out. The destructor stops a running exchange and joins the thread.
// Owner thread: construction, post, destruction; `done` runs on the worker.
class ReportUploader {
 public:
  struct Result {
    bool replied = false;  // a reply came back (any status)
    long status = 0;
    std::string body;
    std::string error;  // the transport's text when !replied

    // The server took the report: a 2xx status with a reply body of at least
    // one byte. A refusal (413 for a report too large, any error status) is
    // a failed send even though its reply has a body.
    bool accepted() const { return replied && status >= 200 && status <= 299 && !body.empty(); }
  };
  struct Request {
    std::string url;
    std::string contentType;
    std::string body;
    std::string caFile;
    long timeoutSeconds = 120;
  };

  ReportUploader() = default;
  ~ReportUploader();
  ReportUploader(const ReportUploader&) = delete;
  ReportUploader& operator=(const ReportUploader&) = delete;

  // One exchange at a time: false while one runs.
  bool post(Request request, std::function<void(Result)> done);

  // The exchange itself, on the calling thread (the worker runs this).
  static Result perform(const Request& request, const std::atomic<bool>& abort);

 private:
  std::thread mWorker;
  std::atomic<bool> mAbort{false};
  std::atomic<bool> mBusy{false};
};

}  // namespace wrecksend
