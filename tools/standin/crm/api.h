// What other areas may use of the CRM area: the process's one CRM store (its public methods in
// store.h, each taking the workspace id), e.g. Store::client_card for the client a call is about.
#pragma once

#include "tools/standin/core/server.h"
#include "tools/standin/crm/store.h"

namespace kiv::standin::crm {

// The CRM store of this process, opened on first use in the account store's file (opening the
// account store first, whose tables its own refer to). With the `seed` setting (demo or bench)
// every existing workspace is seeded once here. Prints the reason and exits (2 for an unknown
// seed, 1 when the file cannot be opened).
Store& book(const Options& opt);

}  // namespace kiv::standin::crm
