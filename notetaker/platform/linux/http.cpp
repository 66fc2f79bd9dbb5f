// HTTP GET through libcurl.
#include <memory>
#include <stdexcept>

#include "notetaker/platform/http.h"
#include "platform/lazy_curl.h"

namespace kiv::notetaker::http {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  const std::atomic<bool>* cancel = nullptr;

  long status() const {
    long code = 0;
    libcurl::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  static std::size_t on_body(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return (*t->sink)(t->status(), data, n) ? n : 0;
  }

  // Lets a set cancel flag end a transfer that is waiting for the server, not only between blocks.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* flag = static_cast<Transfer*>(user)->cancel;
    return flag && flag->load() ? 1 : 0;
  }
};

}  // namespace

Result get(const Request& request, const BodySink& on_body) {
  Result out;
  try {
    libcurl::api();
  } catch (const std::exception& e) {
    out.error = e.what();
    return out;
  }
  std::unique_ptr<CURL, decltype(&libcurl::easy_cleanup)> curl(libcurl::easy_init(), &libcurl::easy_cleanup);
  if (!curl) {
    out.error = "can't start the HTTP client";
    return out;
  }
  Transfer t{curl.get(), &on_body, request.cancel};
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string range = std::to_string(request.range_from) + "-";
  CURL* c = curl.get();
  libcurl::easy_setopt(c, CURLOPT_URL, request.url.c_str());
  libcurl::easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  // A hand-set range is not checked by curl, so a 200 answer reaches the caller, who restarts.
  if (request.range_from > 0) libcurl::easy_setopt(c, CURLOPT_RANGE, range.c_str());
  libcurl::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);  // the model host redirects to its CDN
  libcurl::easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  libcurl::easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  libcurl::easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  libcurl::easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  libcurl::easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  libcurl::easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.block));
  libcurl::easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
  // No total time-out: a whole model can take many minutes. The low-speed window covers the wait
  // for the response head as well as a body that stops moving.
  libcurl::easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  libcurl::easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  libcurl::easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  libcurl::easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  libcurl::easy_setopt(c, CURLOPT_WRITEDATA, &t);
  libcurl::easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  libcurl::easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  libcurl::easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = libcurl::easy_perform(c);
  out.status = t.status();
  if (rc != CURLE_OK) {
    out.cancelled = rc == CURLE_ABORTED_BY_CALLBACK && request.cancel && request.cancel->load();
    out.error = errbuf[0] ? errbuf : libcurl::easy_strerror(rc);
  }
  return out;
}

}  // namespace kiv::notetaker::http
