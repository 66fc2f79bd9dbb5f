/*
 * Opens the CRM store on the first call to book; later calls return the same store and ignore
 * their options.
 */
#include "tools/standin/crm/api.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "tools/standin/auth/api.h"

namespace kiv::standin::crm {

Store& book(const Options& opt) {
  static std::once_flag once;
  static std::unique_ptr<Store> store;
  // Concurrent first callers wait here until the store is set, so the dereference below finds it;
  // a bad seed or a failed opening ends the process instead.
  std::call_once(once, [&] {
    std::string seed = opt.setting("seed");
    if (!seed.empty() && seed != "demo" && seed != "bench") {
      std::fprintf(stderr, "kiv-standin: --seed takes demo or bench\n");
      std::exit(2);
    }
    auto& accounts = auth::accounts(opt);
    try {
      store = std::make_unique<Store>(opt.data_dir / "auth.sqlite3", seed);
      if (!seed.empty()) store->seed_all(accounts.active_workspaces(), seed, now_s());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kiv-standin: crm: %s\n", e.what());
      std::exit(1);
    }
  });
  return *store;
}

}  // namespace kiv::standin::crm
