// End-to-end: the real kiv-desk under the virtual display, driven through its test control
// channel. The desktop's URL opener is replaced by a recorder on PATH; the note-taker is the
// scripted stand-in that the test flag selects.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kDesk = std::string(KIV_BINARY_DIR) + "/shell/kiv-desk";
// Kept in lower case because a test sends the same id in capitals and expects this spelling back,
// so the program must normalise it.
const std::string kId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Gives an empty string when the file does not exist or cannot be opened, so callers can poll a
// log or record file that has not been created yet.
std::string read_file(const fs::path& p) {
  std::ifstream is(p);
  std::stringstream ss;
  ss << is.rdbuf();
  return ss.str();
}

std::string without_fragment(const json& url) {
  std::string s = url.is_string() ? url.get<std::string>() : "";
  return s.substr(0, s.find('#'));
}

// Polls `pred` every 50 ms until it holds or `limit` has passed. The predicate may run many times,
// so it must be harmless to repeat.
template <class F>
bool wait_for(F pred, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts, and a zero limit still tests once.
  return pred();
}

// Owns one child process: the constructor forks and executes it, wait_exit reaps it, and the
// destructor stops it if it is still running, so no test leaves a program behind. The home,
// config, data, cache, runtime and audio folders lie under `root`, which is what separates one
// test's program from another's and from the user's own.
class DeskProcess {
 public:
  DeskProcess(const fs::path& root, std::vector<std::string> args, const fs::path& log,
              const std::string& program = kDesk, const std::vector<std::string>& extra_env = {}) {
    // This is the child's whole environment, since execve passes on nothing else. Only PATH,
    // DISPLAY and XAUTHORITY are carried over from the test runner. The private bin folder leads
    // PATH so that the recorder is found before the real xdg-open. DISPLAY must be set here; the
    // fixture's SetUp skips the test otherwise.
    std::vector<std::string> env = {
        "HOME=" + (root / "home").string(),
        "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
        "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
        "XDG_CACHE_HOME=" + (root / "home/.cache").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "KIV_AUDIO_HOME=" + (root / "audio").string(),
        "PATH=" + (root / "bin").string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
        "NO_AT_BRIDGE=1",
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
        "DISPLAY=" + std::string(getenv("DISPLAY")),
        // Tests talk to loopback only: the built-in feed is replaced by a port nothing listens on.
        "KIV_UPDATE_FEED=http://127.0.0.1:9/kiv-desktop/latest.json",
    };
    if (const char* xa = getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + xa);
    // Given first, so they win over the defaults above (getenv takes the first).
    env.insert(env.begin(), extra_env.begin(), extra_env.end());
    args.insert(args.begin(), program);
    pid_ = fork();
    if (pid_ == 0) {
      // Opened for appending, so that several starts in one test share a log and the later ones do
      // not wipe what the earlier ones wrote. A search in the log can therefore match a line from
      // a previous run.
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 2);
        dup2(fd, 1);
      }
      // The pointers refer to the strings in `args` and `env`, which must stay unchanged until
      // execve has taken them; both lists end with a null pointer, as execve requires.
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(program.c_str(), argv.data(), envp.data());
      // Reached only if execve failed. _exit ends the forked copy at once, without running the
      // test runner's exit handlers or flushing its buffers a second time; 127 is the shell's
      // usual status for a command that could not be run.
      _exit(127);
    }
  }
  ~DeskProcess() { stop(); }

  // The exit status once the process has ended, or -1 if it is still running after `limit`.
  int wait_exit(std::chrono::milliseconds limit) {
    // A child can be reaped only once, so the status is remembered and later calls, including the
    // one from the destructor, answer from here.
    if (exited_) return status_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The body runs before the deadline is checked, so a limit of 0 ms still asks once; running()
    // relies on that.
    do {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        // A death by signal is reported the way shells do it, as 128 plus the signal number:
        // SIGTERM (15) gives 143. That keeps it apart from a clean exit with 0.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
  }
  bool running() { return wait_exit(0ms) == -1; }
  void stop() {
    if (pid_ <= 0 || exited_) return;
    // SIGTERM comes first so that the program can go through its exit sequence, which the update
    // tests depend on. Only after ten seconds without an exit does SIGKILL follow, and the second
    // wait reaps the process.
    kill(pid_, SIGTERM);
    if (wait_exit(10s) == -1) {
      kill(pid_, SIGKILL);
      wait_exit(5s);
    }
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// Client side of the test control channel: one JSON object per line in each direction over a Unix
// socket. Requests are strictly one at a time, each waiting for its reply, because replies are
// matched to requests by order alone.
class Control {
 public:
  bool connect_to(const fs::path& path, std::chrono::milliseconds limit) {
    return wait_for(
        [&] {
          // The program creates its socket some time after it starts, so refused attempts are
          // expected and each try uses a new descriptor. SOCK_CLOEXEC keeps the connection out of
          // the programs that tests launch later while it is open.
          fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un addr{};
          addr.sun_family = AF_UNIX;
          // At most one byte less than the field is copied into the zeroed address, so the path
          // stays terminated. A longer path would be cut short, which is one reason the test
          // folder has a short name.
          std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
          if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
          close(fd_);
          // Marks the descriptor as closed, so that the destructor does not close it again after a
          // failed attempt.
          fd_ = -1;
          return false;
        },
        limit);
  }
  ~Control() {
    if (fd_ >= 0) close(fd_);
  }
  json request(const json& req) {
    // dump() escapes line breaks inside strings, so the newline added here is the only one and can
    // serve as the end of the message, even for scripts that contain line breaks.
    std::string line = req.dump() + "\n";
    // Transport failures come back as an object with "ok": false instead of an exception. A
    // polling predicate that then reads a field such as "visible" finds null, which is neither
    // true nor false, and simply tries again.
    if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {{"ok", false}, {"error", "write"}};
    // The 25 seconds cover the whole reply, not each read: poll gets only the time that is left,
    // so a reply arriving in small pieces cannot extend the wait.
    auto deadline = std::chrono::steady_clock::now() + 25s;
    while (buf_.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return {{"ok", false}, {"error", "no reply"}};
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return {{"ok", false}, {"error", "closed"}};
      buf_.append(chunk, static_cast<size_t>(n));
    }
    auto nl = buf_.find('\n');
    // With exceptions turned off, a malformed line yields a discarded value. Bytes after the
    // newline stay in buf_ and are the start of the next reply.
    json r = json::parse(buf_.substr(0, nl), nullptr, false);
    buf_.erase(0, nl + 1);
    return r;
  }
  // Runs an async function body in the page and returns its value.
  json js(const std::string& body) {
    json r = request({{"op", "js"}, {"body", body}});
    // A failed script is recorded with its source text, but the test goes on with a null value, so
    // the comparison in the caller normally fails as well.
    EXPECT_TRUE(r.value("ok", false)) << body << " -> " << r.dump();
    return r.value("value", json());
  }
  json window() { return request({{"op", "window"}}); }

 private:
  int fd_ = -1;
  std::string buf_;
};

// Gives each test a private folder tree, a recorder for opened URLs and helpers to start the
// program and talk to it. A test usually calls start(), then collect() for the events it cares
// about, then triggers something and polls with wait_for. program_ and extra_env_ are read by
// start(), so they must be set before it.
class DeskE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once with root_ still empty. The test body does not run, but
    // TearDown does, which is why it checks root_ before removing anything.
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under tools/dev/test-env.sh)";
    char tmpl[] = "/tmp/kiv-desk-e2e-XXXXXX";
    root_ = mkdtemp(tmpl);
    for (auto d : {"home", "run", "bin", "audio"}) fs::create_directories(root_ / d);
    // A runtime directory is expected to be accessible to its owner only, whatever the umask gave
    // it when it was created.
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    // The recorder that stands in for the desktop's URL opener.
    auto rec = root_ / "bin/xdg-open";
    // Appends one line per call, so opened() can count the openings. The temporary stream is
    // closed at the end of the statement, which matters because a script still open for writing
    // may not be executable.
    std::ofstream(rec) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (root_ / "opened.txt").string() << "'\n";
    fs::permissions(rec, fs::perms::owner_all);
  }
  void TearDown() override {
    // The program must have ended before its folders go, since it writes there until its last
    // moment, for example the window state on exit.
    desk_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }
  // Starts the program and returns once its page can run scripts. Each insert goes to the front,
  // so arguments from the test, such as a link, end up last. The ASSERT lines leave only this
  // function; the calling test carries on after a failure.
  void start(std::vector<std::string> extra = {}, bool scripted = true) {
    extra.insert(extra.begin(), "--test-control=" + (root_ / "control").string());
    if (scripted) extra.insert(extra.begin(), "--test-scripted-notetaker");
    // The new process is forked before the old DeskProcess is destroyed by the assignment. A test
    // that starts twice must therefore first wait for the earlier run to end, or the second start
    // would meet a program that is still running.
    desk_ = std::make_unique<DeskProcess>(root_, extra, root_ / "desk.log", program_, extra_env_);
    control_ = std::make_unique<Control>();
    ASSERT_TRUE(control_->connect_to(root_ / "control/control.sock", 20s)) << read_file(root_ / "desk.log");
    // The page has loaded when its document is complete.
    ASSERT_TRUE(wait_for([&] { return control_->request({{"op", "js"}, {"body", "return location.protocol + document.readyState"}}).value("value", json()) == "kiv:complete"; }, 20s));
  }
  // Runs another copy with the same home and runtime folders but without the test flags, and
  // returns its exit status. A copy that is still running after 15 seconds gives -1, and its
  // destructor then stops it.
  int launch_second(std::vector<std::string> args) {
    DeskProcess second(root_, args, root_ / "second.log");
    return second.wait_exit(15s);
  }
  std::vector<std::string> opened() {
    std::vector<std::string> out;
    std::istringstream is(read_file(root_ / "opened.txt"));
    for (std::string line; std::getline(is, line);) out.push_back(line);
    return out;
  }
  // Collects events of `name` in the page, readable later through events(name).
  void collect(const std::string& name) {
    // json(name).dump() turns the name into a quoted script string. The events are kept in the
    // page itself, so they are lost on a restart, and calling collect() again for the same name
    // empties the list. It must run before the action whose event is awaited.
    control_->js("window.__got = window.__got || {}; window.__got[" + json(name).dump() + "] = [];"
                 "await window.__KIV__.listen(" + json(name).dump() + ", p => window.__got[" + json(name).dump() + "].push(p));");
  }
  json events(const std::string& name) { return control_->js("return window.__got[" + json(name).dump() + "]"); }

  fs::path root_;
  std::string program_ = kDesk;
  std::vector<std::string> extra_env_;
  std::unique_ptr<DeskProcess> desk_;
  std::unique_ptr<Control> control_;
};

TEST_F(DeskE2E, OpensTheWindowWithTheBuiltInPageAndTheBridgeBeforeAnyScript) {
  start();
  json w = control_->window();
  EXPECT_EQ(w["visible"], true);
  EXPECT_EQ(w["width"], 1440);
  EXPECT_EQ(w["height"], 900);
  // The page's router may add a fragment; the document is the start page.
  EXPECT_EQ(without_fragment(w["url"]), "kiv://app/index.html");
  // Served from the asset table with content types; unknown paths are 404.
  json r = control_->js(
      "const a = await fetch('/index.html'); const b = await fetch('/no/such/file.js');"
      "return [a.status, a.headers.get('content-type'), (await a.text()).length > 0, b.status]");
  // The answers are compared as a list in the order the script returns them: status and type of
  // the known page, whether it has a body, and the status of the unknown path.
  EXPECT_EQ(r, json({200, "text/html; charset=utf-8", true, 404}));
  // A data: document never becomes the window's page (nor does a blob of another origin), so it
  // cannot pose as the app; the built-in page stays with its bridge.
  control_->request({{"op", "load"}, {"url", "data:text/html,<script>document.title = 'data:' + typeof window.__KIV__</script>"}});
  control_->request({{"op", "load"}, {"url", "blob:https://evil.example/0b7e7c2a"}});
  // Nothing can be polled for when the expected result is that nothing happens, so the test gives
  // a wrong navigation time to show itself.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(without_fragment(control_->window()["url"]), "kiv://app/index.html");
  EXPECT_EQ(control_->js("return location.protocol + typeof window.__KIV__.invoke"), "kiv:function");
  // The web view's storage (the signed-in session) is private to the user.
  control_->js("localStorage.setItem('kiv.e2e', 'secret'); return 1");
  fs::path store = root_ / "home/.local/share/com.kivora.desk/webview";
  ASSERT_TRUE(fs::is_directory(store));
  // Masked with all permission bits, this requires exactly 0700: full access for the owner and
  // none for anybody else.
  EXPECT_EQ(fs::status(store).permissions() & fs::perms::all, fs::perms::owner_all);
  control_->request({{"op", "close"}});
  // Waiting for the exit makes the file check below see the final state, including whatever is
  // written during shutdown.
  ASSERT_EQ(desk_->wait_exit(15s), 0);
  int files = 0;
  for (auto& e : fs::recursive_directory_iterator(root_ / "home")) {
    auto perms = fs::symlink_status(e.path()).permissions();
    // Symbolic links are passed over because Linux reports them with all permission bits set;
    // their mode says nothing about the data they point to.
    if (e.is_symlink()) continue;
    // The desktop entry is a launcher for the desktop to read, not the user's data.
    if (e.path().filename() == "com.kivora.desk.desktop") continue;
    ++files;
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << e.path();
  }
  // Directories are counted too. The check makes sure that the loop really examined something and
  // did not pass on an empty folder.
  EXPECT_GT(files, 2);
}

TEST_F(DeskE2E, AudioRequestsReachTheRealNoteTaker) {
  // The second argument leaves out the scripted note-taker flag. The audio home is new and empty,
  // so the list of journals must be an empty array, and an unknown operation has to be answered
  // with a reason instead of a rejected call.
  start({}, false);
  json r = control_->js("return await window.__KIV__.invoke('kiv_audio', {req: {op: 'journals'}})");
  EXPECT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["journals"], json::array()) << r;
  json unknown = control_->js("return await window.__KIV__.invoke('kiv_audio', {req: {op: 'dance'}})");
  EXPECT_EQ(unknown, json({{"ok", false}, {"reason", "unknown op dance"}}));
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_audio', {req: {op: 'running'}})")["running"], false);
}

TEST_F(DeskE2E, ASavedWindowStateIsRestoredOnTheNextStart) {
  fs::path state = root_ / "home/.config/com.kivora.desk/.window-state.json";
  fs::create_directories(state.parent_path());
  // The state is written before the first start, with a size that differs from the default 1440 by
  // 900, so a window of 1200 by 800 can only come from this file.
  std::ofstream(state) << R"({"main": {"width": 1200, "height": 800, "x": 40, "y": 30, "prev_x": 40, "prev_y": 30,
    "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
  start();
  EXPECT_TRUE(wait_for([&] {
    json w = control_->window();
    return w["visible"] == true && w["width"] == 1200 && w["height"] == 800;
  })) << control_->window();

  // A quit while the window was hidden saves it hidden; the next start shows it all the same, or
  // the program would seem not to start at all.
  control_->request({{"op", "hide"}});
  ASSERT_TRUE(wait_for([&] { return control_->window()["visible"] == false; }));
  control_->request({{"op", "quit"}});
  ASSERT_EQ(desk_->wait_exit(15s), 0) << read_file(root_ / "desk.log");
  json saved = json::parse(read_file(state));
  // Confirms that the hidden state was really saved; otherwise the visible window after the next
  // start would prove nothing.
  EXPECT_EQ(saved["main"]["visible"], false) << saved;
  start();
  EXPECT_TRUE(wait_for([&] {
    json w = control_->window();
    return w["visible"] == true && w["width"] == 1200 && w["height"] == 800;
  })) << control_->window();
}

TEST_F(DeskE2E, TheMenuBarHasTheFourLocalModeMenus) {
  start();
  json labels = control_->request({{"op", "menu"}})["labels"];
  // The list is compared in order. Each label is the menu title, a slash and the item, and "-"
  // stands for a separator.
  EXPECT_EQ(labels, json({"Kiv Desk/About", "Kiv Desk/-", "Kiv Desk/Hide", "Kiv Desk/Hide Others", "Kiv Desk/Show All",
                          "Kiv Desk/-", "Kiv Desk/Quit", "Edit/Undo", "Edit/Redo", "Edit/-", "Edit/Cut", "Edit/Copy",
                          "Edit/Paste", "Edit/Select All", "View/Toggle Full Screen", "Window/Minimize",
                          "Window/Maximize", "Window/-", "Window/Close Window"}));
}

TEST_F(DeskE2E, ResizingBelowTheMinimumIsRefused) {
  start();
  // Both values lie below the limits checked afterwards, 1000 by 640. The pause lets a wrongly
  // accepted resize take effect before the size is read.
  control_->request({{"op", "resize"}, {"width", 500}, {"height", 300}});
  std::this_thread::sleep_for(500ms);
  json w = control_->window();
  EXPECT_GE(w["width"].get<int>(), 1000);
  EXPECT_GE(w["height"].get<int>(), 640);
}

TEST_F(DeskE2E, CommandsAnswerAndEventsArrive) {
  start();
  collect("kiv-link");
  json took = control_->js(
      "await window.__KIV__.invoke('kiv_link_open', {clientId: '0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D', signalId: 'nope'});"
      "return await window.__KIV__.invoke('kiv_link_take')");
  // Shows both rules for ids: the capitals sent above come back in lower case, and 'nope', which
  // is not an id, is dropped and becomes null instead of failing the call.
  EXPECT_EQ(took, json::parse(R"([{"client_id":")" + kId + R"(","signal_id":null}])"));
  // One event with a null payload is expected. The event only announces that something is waiting;
  // the data itself is fetched with kiv_link_take.
  EXPECT_TRUE(wait_for([&] { return events("kiv-link") == json::array({nullptr}); })) << events("kiv-link");
  EXPECT_NE(read_file(root_ / "desk.log").find("kiv-link: start (client true, signal false)"), std::string::npos);

  // Each call should be rejected with a message naming what was wrong: the argument of the wrong
  // type or the unknown command. A call that succeeds leaves 'resolved' in the list, which
  // contains none of the names searched for.
  json errors = control_->js(
      "const out = [];"
      "for (const [c, a] of [['kiv_update_hold', {hold: 'yes'}], ['kiv_link_open', {clientId: 7}], ['kiv_nope', {}]]) {"
      "  try { await window.__KIV__.invoke(c, a); out.push('resolved'); } catch (e) { out.push(String(e)); } }"
      "return out");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].get<std::string>().find("`hold`"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].get<std::string>().find("`clientId`"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].get<std::string>().find("kiv_nope"), std::string::npos) << errors[2];

  // The compiled-in client id is the repository's placeholder, which counts as none.
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_google_ready')"), false);
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_update_status')"), json::parse(R"({"state":"none","version":null})"));
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('app.version')"), "1.1.9");
  // Native requests off the allow-list are refused before anything is sent.
  json refused = control_->js(
      "try { await window.__KIV__.invoke('net.prepare', {request: {method: 'GET', url: 'https://example.com/', headers: [], body: null}}); return 'sent'; }"
      "catch (e) { return String(e); }");
  EXPECT_NE(refused.get<std::string>().find("may not send requests"), std::string::npos) << refused;
}

TEST_F(DeskE2E, ClosingWhileTheNoteTakerRunsHidesTheWindowUntilTheNextLaunch) {
  start();
  collect("kiv-audio");
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_audio', {req: {op: 'start'}})"), json({{"ok", true}}));
  control_->request({{"op", "close"}});
  ASSERT_TRUE(wait_for([&] { return control_->window()["visible"] == false; }));
  EXPECT_TRUE(desk_->running());
  // The call is never left recording with nothing on screen: the call panel shows.
  EXPECT_TRUE(wait_for([&] { return control_->request({{"op", "panel"}})["panel"]["shown"] == true; }));
  EXPECT_TRUE(wait_for([&] {
    // Exactly two events are expected: the session's own state change first, then the notice that
    // closing was blocked.
    json ev = events("kiv-audio");
    return ev.size() == 2 && ev[1] == json({{"type", "window"}, {"action", "close_blocked"}});
  })) << events("kiv-audio");
  EXPECT_EQ(events("kiv-audio")[0]["state"], "listening");

  // A second launch brings the window back and exits without a window of its own.
  EXPECT_EQ(launch_second({}), 0) << read_file(root_ / "second.log");
  EXPECT_TRUE(wait_for([&] { return control_->window()["visible"] == true; }));

  // With the session stopped, closing quits the program after flushing the note-taker.
  control_->js("return await window.__KIV__.invoke('kiv_audio', {req: {op: 'stop'}})");
  control_->request({{"op", "close"}});
  EXPECT_EQ(desk_->wait_exit(15s), 0) << read_file(root_ / "desk.log");
  // The journal is flushed on the exit request and again at the final exit.
  std::string log = read_file(root_ / "desk.log");
  auto first = log.find("scripted-notetaker: flush");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("scripted-notetaker: flush", first + 1), std::string::npos) << log;
  // Both are positions in the log, so this checks that the session was stopped before the first
  // flush. If the stop line were missing, find would return npos, the largest value, and the check
  // would fail.
  EXPECT_GT(first, log.find("scripted-notetaker: stop"));
  // The window state was saved on the way out.
  json saved = json::parse(read_file(root_ / "home/.config/com.kivora.desk/.window-state.json"), nullptr, false);
  ASSERT_TRUE(saved.contains("main")) << saved;
  EXPECT_EQ(saved["main"]["width"], 1440);
}

TEST_F(DeskE2E, ASecondLaunchWithALinkForwardsIt) {
  start();
  collect("kiv-link");
  EXPECT_EQ(launch_second({"kivnotetaker://start?client_id=" + kId + "&signal_id=" + kId}), 0);
  EXPECT_TRUE(wait_for([&] { return events("kiv-link").size() == 1; }));
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_link_take')"),
            json::parse(R"([{"client_id":")" + kId + R"(","signal_id":")" + kId + R"("}])"));
  // Two arguments are not a link; the window still comes forward and the launch exits.
  EXPECT_EQ(launch_second({"kivnotetaker://start", "extra"}), 0);
  // A wrongly forwarded link would arrive after the launch has exited, so the test waits a moment
  // before it checks that the count is still one.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events("kiv-link").size(), 1u);
}

TEST_F(DeskE2E, LaunchLinkIsQueuedBeforeThePageTakes) {
  // The link is part of the first start, so its event could fire before any listener exists. That
  // is why this test reads the queue and does not collect events.
  start({"kivnotetaker://start?signal_id=" + kId});
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_link_take')"),
            json::parse(R"([{"client_id":null,"signal_id":")" + kId + R"("}])"));
}

TEST_F(DeskE2E, OutsideLinksGoToTheDesktopOpenerAndTheWindowStays) {
  start();
  // Builds a link in the page, clicks it with a synthetic event and removes it again. An empty
  // target leaves the attribute unset, so the cases for a plain click, a new window and a click
  // with Ctrl can be told apart.
  auto click = [&](const std::string& href, const std::string& target, bool ctrl) {
    control_->js("const a = document.createElement('a'); a.href = " + json(href).dump() + ";" +
                 (target.empty() ? "" : "a.target = " + json(target).dump() + ";") +
                 "a.textContent = 'x'; document.body.appendChild(a);"
                 "a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button: 0, ctrlKey: " +
                 (ctrl ? "true" : "false") + "})); a.remove();");
  };
  click("https://example.com/pricing", "", false);
  click("mailto:agent@example.com", "", false);
  click("http://example.com/plain", "", false);  // plain http: nothing happens
  click("http://example.com/blank", "_blank", false);
  click("http://example.com/ctrl", "", true);
  EXPECT_TRUE(wait_for([&] { return opened().size() == 4; })) << read_file(root_ / "opened.txt");
  // Five links were clicked and four should open. The extra wait would reveal a late fifth
  // opening, the plain http link without a target or Ctrl.
  std::this_thread::sleep_for(300ms);
  std::vector<std::string> got = opened();
  // Each opening runs its own recorder process, so the order of the lines in the file is not fixed
  // and both lists are compared sorted.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"http://example.com/blank", "http://example.com/ctrl",
                                           "https://example.com/pricing", "mailto:agent@example.com"}));
  EXPECT_EQ(without_fragment(control_->window()["url"]), "kiv://app/index.html");
  // An https frame inside the page is refused, and no browser opens for it.
  // (The page adds it on its own, after the test's script call no longer counts as a user gesture.)
  control_->js("await new Promise(r => setTimeout(r, 1500));"
               "const f = document.createElement('iframe'); f.src = 'https://example.com/embed'; document.body.appendChild(f);"
               "await new Promise(r => setTimeout(r, 500)); f.remove();");
  EXPECT_EQ(opened().size(), 4u);
  // The page's own opener call takes the same road; other schemes are refused.
  control_->js("await window.__KIV__.invoke('system.open', {url: 'tel:+15551234'})");
  EXPECT_TRUE(wait_for([&] { return opened().size() == 5; }));
  EXPECT_EQ(control_->js("try { await window.__KIV__.invoke('system.open', {url: 'file:///etc/passwd'}); return 'opened'; } catch (e) { return 'refused'; }"),
            "refused");
}

}  // namespace

namespace {

// Runs a desktop tool in the test's private home (never the real user's folders) and returns its
// standard output.
std::string desktop_tool(const fs::path& root, const std::vector<std::string>& args, pid_t* background = nullptr) {
  // The first argument must be a full path, because execve does not search PATH. Standard output
  // is replaced on each call, while standard error is appended, so it also collects the log of a
  // program that the tool starts.
  fs::path out = root / "tool.out";
  pid_t pid = fork();
  if (pid == 0) {
    // Puts the tool in a session and process group of its own, numbered by its pid. A caller can
    // then signal the tool and whatever it started together through the negative pid.
    setsid();
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    int err = open((root / "tool.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(err, 2);
    // XDG_DATA_DIRS points nowhere so that handlers installed on the machine cannot answer the
    // lookup, and PATH leaves out the recorder because these tests need the real xdg-open. The
    // feed address is repeated here since the tool may itself start the program.
    std::vector<std::string> env = {
        "HOME=" + (root / "home").string(),
        "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
        "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
        "XDG_DATA_DIRS=/nonexistent",
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "PATH=/usr/bin:/bin",
        "DISPLAY=" + std::string(getenv("DISPLAY")),
        "NO_AT_BRIDGE=1",
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
        "KIV_UPDATE_FEED=http://127.0.0.1:9/kiv-desktop/latest.json",
    };
    if (const char* xa = getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + xa);
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // In the background form the caller takes over the pid and has to end and reap the process; the
  // output is not returned. Otherwise the call waits for the tool to finish.
  if (background) {
    *background = pid;
    return "";
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // Trailing line breaks are removed so that the result can be compared directly with a file name
  // or with an empty string.
  std::string s = read_file(out);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST_F(DeskE2E, XdgOpenOfANoteTakerLinkReachesTheRunningProgram) {
  start();
  // The program registered itself in the private home as the handler of both schemes.
  fs::path entry = root_ / "home/.local/share/applications/com.kivora.desk.desktop";
  ASSERT_TRUE(fs::exists(entry));
  std::string text = read_file(entry);
  EXPECT_NE(text.find("Exec=" + fs::canonical(kDesk).string() + " %u"), std::string::npos) << text;
  EXPECT_NE(text.find("x-scheme-handler/kivnotetaker;"), std::string::npos) << text;
  EXPECT_NE(text.find("x-scheme-handler/com.googleusercontent.apps."), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(root_ / "home/.local/share/icons/hicolor/256x256/apps/com.kivora.desk.png"));
  EXPECT_EQ(desktop_tool(root_, {"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/kivnotetaker"}),
            "com.kivora.desk.desktop");
  // The validator prints nothing for a valid entry, so an empty result means no complaints.
  EXPECT_EQ(desktop_tool(root_, {"/usr/bin/desktop-file-validate", entry.string()}), "");

  // Hidden (closed during a call, say), then a link opened in the browser brings it back with the link.
  collect("kiv-link");
  control_->request({{"op", "hide"}});
  ASSERT_TRUE(wait_for([&] { return control_->window()["visible"] == false; }));
  desktop_tool(root_, {"/usr/bin/xdg-open", "kivnotetaker://start?client_id=" + kId + "&signal_id=" + kId});
  EXPECT_TRUE(wait_for([&] { return events("kiv-link").size() == 1; }, 20s)) << read_file(root_ / "tool.err");
  EXPECT_TRUE(wait_for([&] {
    json w = control_->window();
    return w["visible"] == true && w["active"] == true;
  })) << control_->window();
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_link_take')"),
            json::parse(R"([{"client_id":")" + kId + R"(","signal_id":")" + kId + R"("}])"));
  EXPECT_NE(read_file(root_ / "desk.log").find("kiv-link: start (client true, signal true)"), std::string::npos);
}

TEST_F(DeskE2E, XdgOpenStartsTheProgramWithTheLinkWhenItIsNotRunning) {
  // A first start registers the handler; then the program is quit.
  start();
  control_->request({{"op", "close"}});
  ASSERT_EQ(desk_->wait_exit(15s), 0);
  pid_t pid = -1;
  // Run in the background because no other copy is running: xdg-open may stay for as long as the
  // program it starts, and a plain call would then never return.
  desktop_tool(root_, {"/usr/bin/xdg-open", "kivnotetaker://start?client_id=" + kId}, &pid);
  // Protects the kill below: after a failed fork the pid would be -1, and its negation would name
  // process 1 instead of the tool's group.
  ASSERT_GT(pid, 0);
  // The program inherits the tool's standard error, so its log lines are found in tool.err here
  // and not in desk.log.
  bool handled = wait_for([&] { return read_file(root_ / "tool.err").find("kiv-link: start (client true, signal false)") != std::string::npos; }, 20s);
  kill(-pid, SIGTERM);
  int st = 0;
  // Only the tool is a child of the test and can be reaped here. The program it started is watched
  // through its process group: signal 0 sends nothing, and kill fails once the group has no
  // members left.
  waitpid(pid, &st, 0);
  // The program xdg-open started is in the tool's group and writes its window state as it ends:
  // its folders may go only once it is gone.
  wait_for([&] { return kill(-pid, 0) != 0; }, 15s);
  EXPECT_TRUE(handled) << read_file(root_ / "tool.err");
}

TEST_F(DeskE2E, SignInReturnsArrivingAsLinksAreQueuedOnceAndAnnouncedEachTime) {
  start();
  collect("kiv-auth");
  const std::string scheme = "com.googleusercontent.apps.000000000000-kivdesk0placeholder0client0id000";
  std::string first = scheme + ":/oauth2redirect/google?code=4/0AY0e-g7.first-code&state=state-of-attempt-1";
  std::string other = scheme + ":/oauth2redirect/google?error=access_denied&state=state-of-attempt-2";
  EXPECT_EQ(launch_second({first}), 0);
  EXPECT_TRUE(wait_for([&] { return events("kiv-auth").size() == 1; }));
  EXPECT_NE(read_file(root_ / "desk.log").find("kiv-link: auth (code)"), std::string::npos);
  // The same return again: one record, two events.
  EXPECT_EQ(launch_second({first}), 0);
  EXPECT_TRUE(wait_for([&] { return events("kiv-auth").size() == 2; }));
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_auth_take')"),
            json::parse(R"([{"code":"4/0AY0e-g7.first-code","state":"state-of-attempt-1"}])"));
  // First, other, first: three records.
  for (auto& u : {first, other, first}) EXPECT_EQ(launch_second({u}), 0);
  EXPECT_TRUE(wait_for([&] { return events("kiv-auth").size() == 5; }));
  json took = control_->js("return await window.__KIV__.invoke('kiv_auth_take')");
  ASSERT_EQ(took.size(), 3u) << took;
  // The middle record is the refused sign-in. It carries the error and the state and has no code
  // field.
  EXPECT_EQ(took[1], json({{"error", "access_denied"}, {"state", "state-of-attempt-2"}}));
  EXPECT_NE(read_file(root_ / "desk.log").find("kiv-link: auth (error)"), std::string::npos);
}

TEST_F(DeskE2E, MaximiseQuitStartAndUnmaximiseReturnsToTheEarlierPlace) {
  fs::path state = root_ / "home/.config/com.kivora.desk/.window-state.json";
  fs::create_directories(state.parent_path());
  std::ofstream(state) << R"({"main": {"width": 1200, "height": 760, "x": 130, "y": 90, "prev_x": 130, "prev_y": 90,
    "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
  start();
  ASSERT_TRUE(wait_for([&] { return control_->window()["width"] == 1200; })) << control_->window();
  // Taken from the running window and not from the file, because the window manager may place it
  // somewhere other than 130, 90. Later checks compare against this real position.
  json before = control_->window();
  control_->request({{"op", "maximize"}});
  ASSERT_TRUE(wait_for([&] { return control_->window()["maximized"] == true; })) << control_->window();
  control_->request({{"op", "close"}});
  ASSERT_EQ(desk_->wait_exit(15s), 0);
  json saved = json::parse(read_file(state));
  EXPECT_EQ(saved["main"]["maximized"], true) << saved;
  EXPECT_EQ(saved["main"]["prev_x"], before["x"]) << saved;
  EXPECT_EQ(saved["main"]["prev_y"], before["y"]) << saved;

  start();
  EXPECT_TRUE(wait_for([&] { return control_->window()["maximized"] == true; })) << control_->window();
  control_->request({{"op", "unmaximize"}});
  // The window's size and place must both be those from before it was maximised, even though the
  // program was restarted in between.
  EXPECT_TRUE(wait_for([&] {
    json w = control_->window();
    return w["maximized"] == false && w["x"] == before["x"] && w["y"] == before["y"] && w["width"] == 1200;
  })) << control_->window() << " expected " << before;
  // A look at the restored window, for the developer (not checked): build/desk-restored.png.
  control_->request({{"op", "screenshot"}, {"path", std::string(KIV_BINARY_DIR) + "/desk-restored.png"}});
}

TEST_F(DeskE2E, AFirstSaveWhileMaximisedKeepsASensibleRestorePlace) {
  // No state file exists here, so the position to return to can only come from what the program
  // noted before the window was maximised. The saved width must likewise stay 1440 and not become
  // that of the maximised window.
  start();
  json before = control_->window();
  control_->request({{"op", "maximize"}});
  ASSERT_TRUE(wait_for([&] { return control_->window()["maximized"] == true; })) << control_->window();
  control_->request({{"op", "close"}});
  ASSERT_EQ(desk_->wait_exit(15s), 0);
  json saved = json::parse(read_file(root_ / "home/.config/com.kivora.desk/.window-state.json"));
  EXPECT_EQ(saved["main"]["prev_x"], before["x"]) << saved << before;
  EXPECT_EQ(saved["main"]["prev_y"], before["y"]) << saved << before;
  EXPECT_EQ(saved["main"]["width"], 1440) << saved;
}

}  // namespace

#ifdef KIV_MINISIGN
#include "tests/shell/update_fixture.h"

namespace {

// Self-update end to end: an installed copy of the program (built trusting a key made with
// minisign), kiv-standin serving a newer signed package, and the install at exit.
class UpdateE2E : public DeskE2E {
 protected:
  void SetUp() override {
    DeskE2E::SetUp();
    // A skip in the base SetUp leaves only that function, so it has to be checked again here;
    // without it the lines below would work on an empty root_.
    if (IsSkipped()) return;
    namespace kt = kiv::testing;
    fs::path key_dir = fs::path(KIV_BINARY_DIR) / "update-test-key";
    kt::MinisignKeyFiles key{key_dir / "test.pub", key_dir / "test.key"};
    prefix_ = root_ / "opt/kiv-desk";
    kt::make_installed_tree(prefix_, fs::path(KIV_BINARY_DIR) / "shell/kiv-desk-update-test");
    kt::make_installed_tree(root_ / "next-tree", fs::path(KIV_BINARY_DIR) / "shell/kiv-desk-update-next");
    fs::path package = root_ / "kiv-desk-9.9.0-linux-x86_64.tar.gz";
    kt::make_package(root_ / "next-tree", package);
    server_ = std::make_unique<kt::UpdateServer>(root_ / "feed");
    ASSERT_TRUE(server_->up());
    server_->publish("9.9.0", package, kt::sign(package, key, "9.9.0"));
    // start() reads both members, so from here on it runs the installed copy. Its feed address is
    // placed ahead of the default one and therefore wins.
    program_ = (prefix_ / "bin/kiv-desk").string();
    extra_env_ = {"KIV_UPDATE_FEED=" + server_->feed_url()};
  }
  void TearDown() override {
    // The base goes first and stops the program, so the server is still there for as long as the
    // program may be asking it for something.
    DeskE2E::TearDown();
    server_.reset();
  }
  // Searches the whole log, including the lines of earlier starts in the same test.
  bool log_has(const std::string& text) { return read_file(root_ / "desk.log").find(text) != std::string::npos; }
  fs::path prefix_;
  std::unique_ptr<kiv::testing::UpdateServer> server_;
};

TEST_F(UpdateE2E, AnUpdateIsVerifiedKeptAndInstalledAtExitAndTheNextStartRunsIt) {
  start();
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('app.version')"), "1.1.9");
  ASSERT_TRUE(wait_for([&] { return log_has("kiv-update: 9.9.0 downloaded, installs on quit"); }, 20s))
      << read_file(root_ / "desk.log");
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_update_status')"),
            json::parse(R"({"state":"ready","version":"9.9.0"})"));
  EXPECT_EQ(server_->stats()["accept"], "application/octet-stream");
  control_->request({{"op", "close"}});
  // The installation happens during the exit, hence the longer limit; the log is checked only
  // after the process has ended.
  ASSERT_EQ(desk_->wait_exit(20s), 0);
  EXPECT_TRUE(log_has("kiv-update: 9.9.0 installed")) << read_file(root_ / "desk.log");

  // The next start runs the new program, which finds nothing newer.
  start();
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('app.version')"), "9.9.0");
  // The state is also "none" before the check has finished, so the pause gives the check time to
  // run. The download count below then shows that the new program did not fetch the package again.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_update_status')"),
            json::parse(R"({"state":"none","version":null})"));
  EXPECT_EQ(server_->stats()["downloads"]["kiv-desk-9.9.0-linux-x86_64.tar.gz"], 1);
  // Nothing is left beside the installed copy.
  for (auto& e : fs::directory_iterator(prefix_.parent_path())) EXPECT_EQ(e.path(), prefix_);
}

TEST_F(UpdateE2E, AHoldOrARunningSessionAtQuitLeavesTheUpdateUninstalled) {
  for (std::string why : {"hold", "session"}) {
    SCOPED_TRACE(why);
    start();
    ASSERT_TRUE(wait_for([&] { return log_has("kiv-update: 9.9.0 downloaded"); }, 20s)) << read_file(root_ / "desk.log");
    if (why == "hold") control_->js("return await window.__KIV__.invoke('kiv_update_hold', {hold: true})");
    else EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_audio', {req: {op: 'start'}})"), json({{"ok", true}}));
    // A close request would not do for the session case: it only hides the window while the
    // note-taker is running.
    desk_->stop();  // a polite stop runs the exit sequence
    // The earlier line "downloaded, installs on quit" does not contain "installed", so only a
    // completed installation would match.
    EXPECT_FALSE(log_has("installed")) << read_file(root_ / "desk.log");
    EXPECT_NE(read_file(prefix_ / "bin/kiv-desk").size(), 0u);
    // The next round waits for the same "downloaded" line and would otherwise find the one from
    // this run at once.
    fs::remove(root_ / "desk.log");
  }
  // Still the old program; the next run downloads the update again.
  start();
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('app.version')"), "1.1.9");
  ASSERT_TRUE(wait_for([&] { return log_has("kiv-update: 9.9.0 downloaded"); }, 20s));
  // One download for each of the two rounds above and one for this last start.
  EXPECT_EQ(server_->stats()["downloads"]["kiv-desk-9.9.0-linux-x86_64.tar.gz"], 3);
}

TEST_F(DeskE2E, AFeedOverrideThatIsNoUrlIsReportedAndTheProgramRuns) {
  // Replaces the default address, as extra variables come first. A feed that cannot be used must
  // show up in the log and leave the status at "none", with the window and the bridge still
  // working.
  extra_env_ = {"KIV_UPDATE_FEED=not a url"};
  start();
  EXPECT_TRUE(wait_for([&] { return read_file(root_ / "desk.log").find("kiv-update: check failed: KIV_UPDATE_FEED: ") != std::string::npos; }))
      << read_file(root_ / "desk.log");
  EXPECT_EQ(control_->js("return await window.__KIV__.invoke('kiv_update_status')"), json::parse(R"({"state":"none","version":null})"));
}

}  // namespace
#endif
