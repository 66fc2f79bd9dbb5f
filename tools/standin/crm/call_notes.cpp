// A call's note on the client's file, and the outcome that moves the client's deal.
//
//   outcome        the deal's stage
//   "Held"         first_call_done, unless the deal is further on (second_call, third_call, signed)
//   "No-show"      no_show
//   "Rescheduled"  reschedule
//   "Signed"       signed
//   "Funded"       funded
// The deal moved is the client's newest open one (not funded, lost or disqualified); without one the
// outcome stays in the note only and the reply says it was not saved.
#include <algorithm>
#include <map>
#include <set>

#include "tools/standin/core/db.h"
#include "tools/standin/crm/store.h"

namespace kiv::standin::crm {

namespace {

const std::map<std::string, std::string> kOutcomeStage = {
    {"Held", "first_call_done"}, {"No-show", "no_show"}, {"Rescheduled", "reschedule"},
    {"Signed", "signed"},        {"Funded", "funded"},
};
// Stages a held call does not move a deal back from.
const std::set<std::string> kPastFirstCall = {"second_call", "third_call", "signed"};

}  // namespace

Store::CallFiled Store::record_call(const std::string& ws, const CallRecord& call, Clock now) {
  CallFiled out;
  std::lock_guard lock(mu_);
  Stmt c(db_, "SELECT 1 FROM crm_clients WHERE id = ?1 AND workspace_id = ?2");
  c.bind(1, call.client_id).bind(2, ws);
  if (!c.step()) return out;
  Tx tx(db_);
  Stmt n(db_,
         "INSERT INTO crm_call_notes (session_id, workspace_id, client_id, started_at, duration_ms, summary, notes, "
         "outcome, saved_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (session_id) DO UPDATE SET "
         "client_id = excluded.client_id, started_at = excluded.started_at, duration_ms = excluded.duration_ms, "
         "summary = excluded.summary, notes = excluded.notes, outcome = excluded.outcome, saved_at = excluded.saved_at "
         "WHERE crm_call_notes.workspace_id = excluded.workspace_id");
  n.bind(1, call.session_id).bind(2, ws).bind(3, call.client_id).bind(4, iso_utc(call.started_ms / 1000));
  n.bind(5, call.duration_ms).bind(6, call.summary).bind(7, call.notes).bind_opt(8, call.outcome).bind(9, iso_utc(now));
  n.run();
  out.note_saved = sqlite3_changes(db_) > 0;
  auto stage = kOutcomeStage.find(call.outcome);
  if (stage != kOutcomeStage.end()) {
    Stmt d(db_,
           "SELECT id, stage_key FROM crm_deals WHERE workspace_id = ?1 AND client_id = ?2 AND stage_key NOT IN "
           "('funded', 'lost', 'disqualified') ORDER BY created_at DESC, id DESC LIMIT 1");
    d.bind(1, ws).bind(2, call.client_id);
    if (d.step()) {
      std::string deal = d.text(0), at = d.text(1);
      out.outcome_saved = true;
      bool further = stage->second == "first_call_done" && kPastFirstCall.count(at) > 0;
      if (!further && at != stage->second) {
        Stmt u(db_, "UPDATE crm_deals SET stage_key = ?3, stage_updated_at = ?4 WHERE id = ?1 AND workspace_id = ?2");
        u.bind(1, deal).bind(2, ws).bind(3, stage->second).bind(4, iso_utc(now)).run();
      }
    }
  }
  tx.commit();
  return out;
}

Json Store::call_notes(const std::string& ws, const std::string& client_id) {
  Json out = Json::array();
  Stmt s(db_,
         "SELECT session_id, started_at, duration_ms, summary, notes, COALESCE(outcome, '') FROM crm_call_notes "
         "WHERE workspace_id = ?1 AND client_id = ?2 ORDER BY started_at DESC, saved_at DESC LIMIT 200");
  s.bind(1, ws).bind(2, client_id);
  while (s.step()) {
    Json n = {{"id", s.text(0)}, {"at", s.text(1)}, {"durationMs", s.integer(2)}, {"summary", s.text(3)},
              {"text", s.text(4)}};
    n["outcome"] = s.text(5).empty() ? Json() : Json(s.text(5));
    out.push_back(n);
  }
  return out;
}

}  // namespace kiv::standin::crm
