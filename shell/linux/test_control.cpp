/*
 * Serves line-based JSON requests over a private Unix socket. One thread accepts a connection and
 * serves it until it closes, so a second client waits its turn. Requests are parsed on that
 * thread, but nearly all of them are carried out in a task posted to the app, which answers
 * through a promise the thread waits on. A pipe wakes the thread when the object is destroyed,
 * whether it is waiting for a client or for data.
 */
#include "shell/test_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <future>

#include "framework/platform.h"

namespace kiv::shell {

using framework::Json;

namespace {
bool save_screen_png(const std::string& path) {
  if (path.empty()) return false;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return false;
  bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return ok;
}
}  // namespace

// Opens nothing yet: start() does, and reports failure by its result.
TestControl::TestControl(framework::App& app, std::string socket_path, std::shared_ptr<ScriptedNoteTaker> notetaker)
    : app_(app), path_(std::move(socket_path)), notetaker_(std::move(notetaker)) {}

TestControl::~TestControl() {
  // The byte in the wake pipe ends the thread's wait. serve() polls the pipe but never reads it,
  // so the byte is still there for the accept loop afterwards. The descriptors are closed only
  // after the join, while no thread uses them.
  if (thread_.joinable()) {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
  // Only a socket file this object bound is removed; after a failed bind the name is not ours.
  if (bound_) unlink(socket_path().c_str());
}

std::string TestControl::socket_path() const { return path_ + "/" + kSocketName; }

bool TestControl::start() {
  // The socket lives in a folder only this user can enter; an existing folder must be ours and
  // closed to others, and only a socket of our own name in it is ever replaced.
  struct stat st{};
  if (mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // lstat does not follow a symbolic link, so a link to a folder is refused too. A folder of mode
  // 0755 fails the last test, as 0755 & 077 is 055.
  if (lstat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return false;
  std::string sock = socket_path();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The name needs room for its closing zero byte, which the copy below includes.
  if (sock.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  if (lstat(sock.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return false;
    unlink(sock.c_str());
  }
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  // bind() creates the socket file under the umask, so it is closed to others from its first
  // moment; chmod then narrows it from 0700 to 0600. The umask belongs to the whole process, hence
  // it is restored at once.
  mode_t old = umask(077);
  int rc = bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (rc != 0) return false;
  bound_ = true;
  if (chmod(sock.c_str(), 0600) != 0 || listen(listen_fd_, 4) != 0 || pipe2(wake_, O_CLOEXEC) != 0) return false;
  thread_ = std::thread([this] {
    // Only this user's own processes may drive the program.
    for (int fd; (fd = framework::accept_from_this_user(listen_fd_, wake_[0])) >= 0;) serve(fd);
  });
  return true;
}

// Owns fd and closes it on the way out. Ends when the client hangs up, a read fails or the wake
// pipe has data.
void TestControl::serve(int fd) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    // One read may hold several requests or part of one. After `{"op":"menu"}`, a newline and
    // `{"op":`, the first is answered and the rest stays in buf for the next read.
    for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      // Parsing without exceptions gives a discarded value for bad text, which handle() turns into
      // an error reply.
      Json req = Json::parse(line, nullptr, false);
      // Without the replace handler, dump() would throw on a string that is not valid UTF-8.
      std::string out = handle(req).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
      (void)!write(fd, out.data(), out.size());
    }
  }
  close(fd);
}

Json TestControl::handle(const Json& req) {
  if (req.is_discarded() || !req.is_object()) return {{"ok", false}, {"error", "bad request"}};
  std::string op = req.value("op", "");
  // Answered on this thread, without a posted task.
  if (op == "notetaker") {
    Json log = Json::array();
    if (notetaker_)
      for (auto& r : notetaker_->requests()) log.push_back(r);
    return {{"ok", true}, {"requests", log}};
  }
  // Shared because the task and the script callback both hold the promise, and either may outlive
  // this call once it times out. If every copy goes unanswered, the future throws, which the catch
  // below reports.
  auto promise = std::make_shared<std::promise<Json>>();
  auto future = promise->get_future();
  app_.post([this, req, op, promise] {
    framework::Window* w = app_.window("main");
    if (op == "panel") {
      if (!panel_info_) return promise->set_value({{"ok", false}, {"error", "no panel"}});
      return promise->set_value({{"ok", true}, {"panel", panel_info_()}});
    }
    if (op == "quit") {
      app_.request_quit();
      return promise->set_value({{"ok", true}});
    }
    if (op == "window") {
      if (!w) return promise->set_value({{"ok", true}, {"exists", false}});
      auto g = w->geometry();
      return promise->set_value({{"ok", true}, {"exists", true}, {"visible", w->is_visible()}, {"active", w->is_active()},
                                 {"width", g.width}, {"height", g.height}, {"x", g.x}, {"y", g.y},
                                 {"maximized", g.maximized}, {"url", w->url()}});
    }
    // The operations above work without a main window; those below need one.
    if (!w) return promise->set_value({{"ok", false}, {"error", "no main window"}});
    if (op == "close") {
      w->close();
      return promise->set_value({{"ok", true}});
    }
    if (op == "hide") {
      w->hide();
      return promise->set_value({{"ok", true}});
    }
    if (op == "maximize" || op == "unmaximize") {
      if (op == "maximize") w->maximize();
      else w->unmaximize();
      return promise->set_value({{"ok", true}});
    }
    if (op == "screenshot") {
      // The whole screen, as the user sees it (window frame and icon included).
      bool ok = save_screen_png(req.value("path", ""));
      return promise->set_value({{"ok", ok}});
    }
    if (op == "menu") return promise->set_value({{"ok", true}, {"labels", w->menu_labels()}});
    if (op == "load") {
      w->load_url(req.value("url", ""));
      return promise->set_value({{"ok", true}});
    }
    if (op == "resize") {
      auto g = w->geometry();
      // A missing side keeps its present value: `{"width": 800}` on a 1024x700 window asks for
      // 800x700.
      g.width = req.value("width", g.width);
      g.height = req.value("height", g.height);
      w->apply_geometry(g);
      return promise->set_value({{"ok", true}});
    }
    if (op == "js") {
      // The result comes later through the callback, so the task returns with the promise still
      // open.
      w->call_js(req.value("body", ""), [promise](bool ok, const std::string& json) {
        if (!ok) return promise->set_value({{"ok", false}, {"error", json}});
        Json v = Json::parse(json, nullptr, false);
        promise->set_value({{"ok", true}, {"value", v.is_discarded() ? Json(nullptr) : v}});
      });
      return;
    }
    promise->set_value({{"ok", false}, {"error", "unknown op " + op}});
  });
  // Bounds the wait for a page script that never finishes; a later answer goes into a promise
  // nobody reads.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    return {{"ok", false}, {"error", "timed out"}};
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The window or the app went away first and dropped the work unanswered.
    return {{"ok", false}, {"error", "the window is gone"}};
  }
}

}  // namespace kiv::shell
