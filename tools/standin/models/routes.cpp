// Model files for the speech model store: GET /models/FILE serves FILE from a directory, with
// "Range: bytes=N-" support, and can be told to misbehave the way real servers and networks do.
//
// Settings (--set key=value), also changeable at run time with
// POST /models/_control?mode=..&count=..&cut_at=..&stall_ms=..&rate=..&status=.. with the header
// "X-Kiv-Control: 1" (a web page cannot send that header without a preflight, which this route
// never grants; the HTTP library wants a Content-Length on a POST:
// `curl -H 'X-Kiv-Control: 1' -d '' URL`):
//   model_dir         directory of the files (default DATA/models)
//   model_mode        normal | ignore-range (answers 200 with the whole file to a Range request)
//                     | extra-byte (one byte more than asked for) | cut (drops the connection after
//                     cut_at bytes) | short (ends the body cleanly after cut_at bytes)
//                     | error (answers model_status, default 500) | stall (waits stall_ms before
//                     answering)
//   model_count       how many requests get the mode before it falls back to normal (default: all)
//   model_cut_at      body bytes sent before cut/short (default: half the body)
//   model_stall_ms    default 10000
//   model_rate        bytes per second of every body (default 0: as fast as possible)
// Every model request is appended as a JSON line to DATA/model_requests.jsonl
// ({"file", "range", "status", "mode", "agent"}) and is listed by GET /models/_requests.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/standin/core/server.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Behaviour {
  std::string mode = "normal";
  long long count = -1;  // -1: every request
  long long cut_at = -1;
  long long stall_ms = 10000;
  long long rate = 0;
  int status = 500;
};

struct ModelServer {
  std::mutex mu;
  Behaviour behaviour;
  fs::path dir;
  fs::path log_path;
  Json requests = Json::array();

  // The mode for this request, counting it against model_count.
  Behaviour take() {
    std::lock_guard lock(mu);
    Behaviour b = behaviour;
    if (behaviour.count == 0) b.mode = "normal";
    if (behaviour.count > 0) --behaviour.count;
    return b;
  }

  void log(const httplib::Request& req, const std::string& file, int status,
           const std::string& mode) {
    Json entry{{"file", file},
               {"range", req.get_header_value("Range")},
               {"status", status},
               {"mode", mode},
               {"agent", req.get_header_value("User-Agent")}};
    std::lock_guard lock(mu);
    requests.push_back(entry);
    std::ofstream(log_path, std::ios::app) << entry.dump() << '\n';
  }
};

long long number(const std::string& text, long long fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  return end && *end == '\0' ? v : fallback;
}

void apply(Behaviour& b, const std::function<std::string(const char*)>& get) {
  if (auto m = get("mode"); !m.empty()) b.mode = m;
  b.count = number(get("count"), b.count);
  b.cut_at = number(get("cut_at"), b.cut_at);
  b.stall_ms = number(get("stall_ms"), b.stall_ms);
  b.rate = number(get("rate"), b.rate);
  b.status = static_cast<int>(number(get("status"), b.status));
}

// "bytes=N-" or "bytes=N-M" (inclusive end). False for anything else.
bool parse_range(const std::string& h, std::uint64_t size, std::uint64_t& start,
                 std::uint64_t& end) {
  if (h.rfind("bytes=", 0) != 0) return false;
  auto dash = h.find('-', 6);
  if (dash == std::string::npos || dash == 6) return false;
  char* stop = nullptr;
  std::string first = h.substr(6, dash - 6), last = h.substr(dash + 1);
  start = std::strtoull(first.c_str(), &stop, 10);
  if (*stop) return false;
  end = size;
  if (!last.empty()) {
    end = std::strtoull(last.c_str(), &stop, 10) + 1;
    if (*stop || end <= start) return false;
    end = std::min(end, size);
  }
  return true;
}

void register_models(httplib::Server& server, const kiv::standin::Options& opt) {
  auto st = std::make_shared<ModelServer>();
  st->dir = opt.setting("model_dir", (opt.data_dir / "models").string());
  st->log_path = opt.data_dir / "model_requests.jsonl";
  apply(st->behaviour, [&](const char* key) { return opt.setting(std::string("model_") + key); });

  server.Post("/models/_control", [st](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("X-Kiv-Control") != "1") {
      res.status = 403;
      res.set_content("the control route needs the header X-Kiv-Control: 1", "text/plain");
      return;
    }
    std::lock_guard lock(st->mu);
    apply(st->behaviour, [&](const char* key) { return req.get_param_value(key); });
    res.set_content("ok", "text/plain");
  });

  server.Get("/models/_requests", [st](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(st->mu);
    res.set_content(st->requests.dump(), "application/json");
  });

  server.Get(R"(/models/([A-Za-z0-9_-][A-Za-z0-9._-]*))", [st](const httplib::Request& req,
                                                               httplib::Response& res) {
    const std::string file = req.matches[1];
    const std::string range = req.get_header_value("Range");
    const Behaviour b = st->take();
    const fs::path path = st->dir / file;
    std::error_code ec;
    const std::uint64_t size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
    if (ec || !fs::is_regular_file(path, ec)) {
      res.status = 404;
      st->log(req, file, res.status, b.mode);
      return;
    }
    if (b.mode == "error") {
      res.status = b.status;
      res.set_content("the stand-in was told to fail", "text/plain");
      st->log(req, file, res.status, b.mode);
      return;
    }
    std::uint64_t start = 0, end = size;
    bool partial = false;
    if (!range.empty() && b.mode != "ignore-range") {
      if (!parse_range(range, size, start, end) || start >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        st->log(req, file, res.status, b.mode);
        return;
      }
      partial = true;
    }
    res.status = partial ? 206 : 200;
    if (partial)
      res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                          std::to_string(end - 1) + "/" + std::to_string(size));
    st->log(req, file, res.status, b.mode);
    if (b.mode == "stall") {
      // Says nothing for a while; the client's stall guard should give up first.
      std::this_thread::sleep_for(std::chrono::milliseconds(b.stall_ms));
    }

    const std::uint64_t body = end - start;
    const bool cutting = b.mode == "cut" || b.mode == "short";
    const std::uint64_t stop_at =
        cutting ? (b.cut_at >= 0 ? std::min<std::uint64_t>(b.cut_at, body) : body / 2) : body;
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    in->seekg(static_cast<std::streamoff>(start));
    auto sent = std::make_shared<std::uint64_t>(0);
    auto extra_done = std::make_shared<bool>(false);
    // Chunked, so that the stand-in (not the HTTP library) decides what a Range request gets.
    res.set_chunked_content_provider(
        "application/octet-stream",
        [=, mode = b.mode, rate = b.rate](size_t, httplib::DataSink& sink) {
          if (*sent >= stop_at) {
            if (mode == "cut" && stop_at < body) return false;  // drops the connection mid-body
            if (mode == "extra-byte" && !*extra_done) {
              *extra_done = true;
              return sink.write("!", 1);
            }
            sink.done();
            return true;
          }
          char block[64 * 1024];
          const auto n =
              static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof block, stop_at - *sent));
          in->read(block, n);
          if (in->gcount() != n) return false;
          if (!sink.write(block, static_cast<size_t>(n))) return false;
          *sent += static_cast<std::uint64_t>(n);
          if (rate > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000LL / rate));
          return true;
        });
  });
}

}  // namespace

KIV_STANDIN_MODULE(models, "models", register_models);
