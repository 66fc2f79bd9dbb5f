// The signal a call is taken on, as the note-taker shows it: topic, opener and offer.
#include "tools/standin/core/db.h"
#include "tools/standin/core/json.h"
#include "tools/standin/crm/store.h"

namespace kiv::standin::crm {

std::optional<Store::SignalCard> Store::signal_card(const std::string& ws, const std::string& signal_id) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT body FROM crm_signals WHERE id = ?1 AND workspace_id = ?2");
  s.bind(1, signal_id).bind(2, ws);
  if (!s.step()) return std::nullopt;
  Json body = parse_json(s.text(0));
  if (!body.is_object()) return SignalCard{};
  auto text = [](const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // The point to hit names what the agent knows the signal by ("Medicare", "Fixed annuity"), not
  // the topic's key.
  std::string label = text(body, "productLabel");
  SignalCard card{label.empty() ? text(body, "topic") : label, "", ""};
  if (auto f = body.find("flow"); f != body.end() && f->is_object()) {
    card.opener = text(*f, "opener");
    card.offer = text(*f, "offer");
  }
  return card;
}

}  // namespace kiv::standin::crm
