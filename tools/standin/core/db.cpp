#include "tools/standin/core/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace kiv::standin {

void ensure_private_file(const std::filesystem::path& path) {
  struct stat st {};
  // lstat examines a link itself, not its target, so a link fails the regular-file test.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(path.string() + " is not a regular file");
  if (st.st_uid != ::geteuid()) throw std::runtime_error(path.string() + " belongs to another user");
  // Mode 0644 leaves 044 under the mask and is tightened; 0600 leaves 0 and is untouched.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0600) != 0)
    throw std::runtime_error("can't make " + path.string() + " private");
}

std::shared_ptr<Database> Database::open(const std::filesystem::path& path) {
  static std::mutex registry_mu;
  static std::map<std::string, std::weak_ptr<Database>> registry;
  std::lock_guard lock(registry_mu);
  // Purely textual: "x/../a.db" and "a.db" share a key, but links are not resolved.
  const std::string key = std::filesystem::absolute(path).lexically_normal().string();
  if (auto it = registry.find(key); it != registry.end())
    if (auto db = it->second.lock()) return db;
  // The files hold password hashes, sessions and people's calls: created 0600 before SQLite opens
  // them (its journal files take the same mode).
  ensure_private_file(path);
  if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) ::close(fd);
  sqlite3* raw = nullptr;
  if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) {
    // SQLite usually allocates a handle even when opening fails, so it still needs closing.
    sqlite3_close(raw);
    throw std::runtime_error("can't open " + path.string());
  }
  std::shared_ptr<Database> db(new Database(raw));
  sqlite3_busy_timeout(raw, 5000);
  db->exec("PRAGMA foreign_keys = ON");
  db->exec("PRAGMA journal_mode = WAL");
  registry[key] = db;
  return db;
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // Copied before sqlite3_free releases the text.
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

}  // namespace kiv::standin
