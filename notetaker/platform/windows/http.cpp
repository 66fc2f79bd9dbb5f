// HTTP GET through WinHTTP, in its synchronous mode, on a thread of its own. The caller waits for
// it, stops waiting at once when the cancel flag is set, and gives up when no byte has arrived for
// the stall time: WinHTTP's own receive time-out is set too, but not every implementation honours
// it (Wine does not), and a blocking call cannot be interrupted everywhere. An abandoned transfer
// delivers nothing more and ends by itself.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "notetaker/platform/http.h"
#include "notetaker/platform/windows/wide.h"

namespace kiv::notetaker::http {

namespace {

struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET v) : h(v) {}
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::string describe(DWORD code, const std::string& host, unsigned port, std::chrono::seconds stall) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "can't connect to " + host + " port " + std::to_string(port);
    case ERROR_WINHTTP_TIMEOUT:
      return "the server sent nothing for " + std::to_string(stall.count()) + " s";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "can't find the server " + host;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to " + host + " broke";
    default: {
      // WinHTTP's own codes have their messages in winhttp.dll, not in the system table.
      wchar_t* buf = nullptr;
      DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                   FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0,
                               nullptr);
      std::string text;
      if (n && buf) text = win::narrow(std::wstring_view(buf, n));
      if (buf) LocalFree(buf);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
      return text.empty() ? "HTTP error " + std::to_string(code) : text;
    }
  }
}

Result blocking_get(const Request& request, const BodySink& on_body) {
  Result out;
  const std::wstring url = win::widen(request.url);
  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &uc) ||
      (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS)) {
    out.error = "not an http or https address: " + request.url;
    return out;
  }
  const std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
  std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
  path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const std::string host_text = win::narrow(host);
  const unsigned port = uc.nPort;

  Handle session(WinHttpOpen(win::widen(request.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) {
    out.error = describe(GetLastError(), host_text, port, request.stall_timeout);
    return out;
  }
  const int connect_ms = static_cast<int>(request.connect_timeout.count() * 1000);
  const int stall_ms = static_cast<int>(request.stall_timeout.count() * 1000);
  // Name lookup and connecting are bounded by the connect time; sending and each wait for data
  // (the response head, then every piece of the body) by the stall time.
  WinHttpSetTimeouts(session.h, connect_ms, connect_ms, stall_ms, stall_ms);
  Handle connection(WinHttpConnect(session.h, host.c_str(), static_cast<INTERNET_PORT>(port), 0));
  if (!connection.h) {
    out.error = describe(GetLastError(), host_text, port, request.stall_timeout);
    return out;
  }
  HINTERNET req = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (!req) {
    out.error = describe(GetLastError(), host_text, port, request.stall_timeout);
    return out;
  }
  auto finish = [&](Result r) {
    WinHttpCloseHandle(req);
    return r;
  };
  auto fail = [&](DWORD code) {
    out.error = describe(code, host_text, port, request.stall_timeout);
    return finish(out);
  };

  std::wstring headers;
  if (request.range_from > 0) headers = L"Range: bytes=" + std::to_wstring(request.range_from) + L"-";
  if (!WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return fail(GetLastError());
  if (!WinHttpReceiveResponse(req, nullptr)) return fail(GetLastError());
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail(GetLastError());
  out.status = static_cast<long>(status);
  if (status >= 400) {
    out.error = "the server answered " + std::to_string(status);
    return finish(out);
  }

  std::vector<char> block(request.block);
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(req, block.data(), static_cast<DWORD>(block.size()), &got)) return fail(GetLastError());
    if (got == 0) break;
    if (!on_body(out.status, block.data(), got)) {
      out.error = "the transfer was stopped";
      return finish(out);
    }
  }
  return finish(out);
}

// What the caller and the transfer thread share.
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;  // the caller has returned: nothing may reach its body sink any more
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  Result result;
};

}  // namespace

Result get(const Request& request, const BodySink& on_body) {
  auto shared = std::make_shared<Shared>();
  Request own = request;
  own.cancel = nullptr;  // the caller's flag may be gone before the thread ends
  // The sink runs under the lock, so the caller cannot return while a piece is being handed over.
  BodySink guarded = [shared, &on_body](long status, const char* data, std::size_t size) {
    std::lock_guard lock(shared->mu);
    shared->last_data = std::chrono::steady_clock::now();
    return !shared->abandoned && on_body(status, data, size);
  };
  try {
    std::thread([shared, own, guarded] {
      Result r = blocking_get(own, guarded);
      std::lock_guard lock(shared->mu);
      shared->result = std::move(r);
      shared->done = true;
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return blocking_get(own, on_body);
  }
  std::unique_lock lock(shared->mu);
  for (;;) {
    const bool cancelled = request.cancel && request.cancel->load();
    if (shared->done) {
      Result r = std::move(shared->result);
      if (cancelled && !r.error.empty()) r.cancelled = true;
      return r;
    }
    if (cancelled) {
      shared->abandoned = true;
      Result r;
      r.cancelled = true;
      r.error = "cancelled";
      return r;
    }
    if (std::chrono::steady_clock::now() - shared->last_data > request.stall_timeout) {
      shared->abandoned = true;
      Result r;
      r.error = "the server sent nothing for " + std::to_string(request.stall_timeout.count()) + " s";
      return r;
    }
    shared->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
}

}  // namespace kiv::notetaker::http
