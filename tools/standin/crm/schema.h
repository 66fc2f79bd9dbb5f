// The CRM area's tables, in auth.sqlite3 beside the account area's (see auth/schema.h).
//
//   crm_experts    id | workspace_id | name
//   crm_clients    id | workspace_id | first_name | last_name | phone | email | city | state |
//                  birth_date | policy | product | money | helped_with | next_moment |
//                  next_moment_at | prospect_id -> prospects.id | created_at | updated_at
//   crm_signals    id | workspace_id | client_id -> crm_clients | tier | status (open, declined,
//                  booked) | window_start | window_end | event_date | decline_code | body (JSON:
//                  headline, topic, policyLine, productLabel, worth, explanation, example, ruleLine,
//                  facts, flow)
//   crm_deals      id | workspace_id | client_id | expert_id | stage_key | appointment_at |
//                  appointment_canceled_at | stage_updated_at | created_at | follow_up_at |
//                  nurture_due | lost_reason | signal_headline | note | meeting_id
//   crm_bookings   expert_id | slot_at | workspace_id | deal_id      PRIMARY KEY (expert_id, slot_at):
//                  the key is what lets only one of two simultaneous bookings of a time succeed
//   crm_threads    id | workspace_id | kind (sms, email) | with_name | subject | unread |
//                  updated_at | messages (JSON array of {from, text, at}) | client_id
//   crm_handover   deal_id | workspace_id | client_id | signal_id | signal_headline | details (JSON:
//                  the wizard's answers) | booked_at      what the setter learned, for the advisor
//   crm_sms_outbox id | workspace_id | contact_type | contact_id | to_phone | message | status
//                  (queued) | created_at                every text sent; nothing leaves the machine
//   crm_callbacks  signal_id | workspace_id | client_id | follow_up_at | created_at: a signal the
//                  client asked to hear about later (its status "later"); it comes back when due
//   crm_requests   id | workspace_id | kind (onboarding, account_deletion) | body (JSON) | created_at
//   crm_seeded     workspace_id | kind | at       (a workspace is seeded at most once)
//   crm_call_notes session_id (the note-taker's call) | workspace_id | client_id | started_at |
//                  duration_ms | summary | notes | outcome | saved_at: a call's note on a client
//
//   prospects          id | owner_id (the workspace) | first_name | last_name | phone | email |
//                      city | state | archived | created_at: the advisor's leads, one per booked client
//   prospect_meetings  id | prospect_id | title | meeting_at | duration_minutes | meeting_type |
//                      status (scheduled, cancelled) | booked_by_ai | notes
// Only crm/store.cpp and crm/seed.cpp write them; other areas use crm/api.h.
#pragma once

namespace kiv::standin::crm {

inline constexpr const char* kSchema = R"sql(
    CREATE TABLE IF NOT EXISTS crm_experts (
      id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, name TEXT NOT NULL
    );
    CREATE TABLE IF NOT EXISTS crm_clients (
      id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, first_name TEXT, last_name TEXT, phone TEXT,
      email TEXT, city TEXT, state TEXT, birth_date TEXT, policy TEXT, product TEXT, money TEXT,
      helped_with TEXT, next_moment TEXT, next_moment_at TEXT, prospect_id TEXT,
      created_at TEXT NOT NULL, updated_at TEXT NOT NULL
    );
    CREATE INDEX IF NOT EXISTS crm_clients_ws ON crm_clients (workspace_id, last_name, first_name);
    CREATE INDEX IF NOT EXISTS crm_clients_phone ON crm_clients (workspace_id, phone);
    CREATE INDEX IF NOT EXISTS crm_clients_email ON crm_clients (workspace_id, email);
    CREATE TABLE IF NOT EXISTS crm_signals (
      id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, client_id TEXT NOT NULL, tier TEXT NOT NULL,
      status TEXT NOT NULL DEFAULT 'open', window_start TEXT, window_end TEXT, event_date TEXT,
      decline_code TEXT, body TEXT NOT NULL DEFAULT '{}'
    );
    CREATE INDEX IF NOT EXISTS crm_signals_ws ON crm_signals (workspace_id, status);
    CREATE TABLE IF NOT EXISTS crm_deals (
      id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, client_id TEXT NOT NULL, expert_id TEXT,
      stage_key TEXT NOT NULL, appointment_at TEXT, appointment_canceled_at TEXT,
      stage_updated_at TEXT NOT NULL, created_at TEXT NOT NULL, follow_up_at TEXT, nurture_due TEXT,
      lost_reason TEXT, signal_headline TEXT, note TEXT, meeting_id TEXT
    );
    CREATE INDEX IF NOT EXISTS crm_deals_ws ON crm_deals (workspace_id, client_id);
    CREATE TABLE IF NOT EXISTS crm_bookings (
      expert_id TEXT NOT NULL, slot_at TEXT NOT NULL, workspace_id TEXT NOT NULL, deal_id TEXT NOT NULL,
      PRIMARY KEY (expert_id, slot_at)
    );
    CREATE TABLE IF NOT EXISTS crm_threads (
      id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, kind TEXT NOT NULL, with_name TEXT NOT NULL,
      subject TEXT, unread INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL,
      messages TEXT NOT NULL DEFAULT '[]', client_id TEXT
    );
    CREATE TABLE IF NOT EXISTS crm_handover (
      deal_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, client_id TEXT NOT NULL, signal_id TEXT,
      signal_headline TEXT, details TEXT NOT NULL DEFAULT '{}', booked_at TEXT NOT NULL
    );
    CREATE INDEX IF NOT EXISTS crm_handover_client ON crm_handover (workspace_id, client_id, booked_at);
    CREATE TABLE IF NOT EXISTS crm_sms_outbox (
      id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, contact_type TEXT NOT NULL, contact_id TEXT NOT NULL,
      to_phone TEXT NOT NULL, message TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'queued',
      created_at TEXT NOT NULL
    );
    CREATE INDEX IF NOT EXISTS crm_sms_outbox_contact ON crm_sms_outbox (workspace_id, contact_id, created_at);
    CREATE TABLE IF NOT EXISTS crm_callbacks (
      signal_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, client_id TEXT NOT NULL,
      follow_up_at TEXT NOT NULL, created_at TEXT NOT NULL
    );
    CREATE INDEX IF NOT EXISTS crm_callbacks_ws ON crm_callbacks (workspace_id, follow_up_at);
    CREATE TABLE IF NOT EXISTS crm_requests (
      id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, kind TEXT NOT NULL, body TEXT NOT NULL,
      created_at TEXT NOT NULL
    );
    CREATE TABLE IF NOT EXISTS crm_call_notes (
      session_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, client_id TEXT NOT NULL,
      started_at TEXT NOT NULL, duration_ms INTEGER NOT NULL DEFAULT 0, summary TEXT NOT NULL,
      notes TEXT NOT NULL, outcome TEXT, saved_at TEXT NOT NULL
    );
    CREATE INDEX IF NOT EXISTS crm_call_notes_client ON crm_call_notes (workspace_id, client_id, started_at);
    CREATE TABLE IF NOT EXISTS crm_seeded (
      workspace_id TEXT PRIMARY KEY, kind TEXT NOT NULL, at TEXT NOT NULL
    );
    CREATE TABLE IF NOT EXISTS prospects (
      id TEXT PRIMARY KEY,
      owner_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
      first_name TEXT,
      last_name TEXT,
      phone TEXT,
      email TEXT,
      city TEXT,
      state TEXT,
      archived INTEGER NOT NULL DEFAULT 0,
      created_at TEXT NOT NULL
    );
    CREATE TABLE IF NOT EXISTS prospect_meetings (
      id TEXT PRIMARY KEY,
      prospect_id TEXT NOT NULL REFERENCES prospects(id) ON DELETE CASCADE,
      title TEXT,
      meeting_at TEXT NOT NULL,
      duration_minutes INTEGER,
      meeting_type TEXT,
      status TEXT,
      booked_by_ai INTEGER NOT NULL DEFAULT 0,
      notes TEXT
    );
)sql";

// Run after the columns older files lack have been added.
inline constexpr const char* kSchemaAfterMigration = R"sql(
    CREATE INDEX IF NOT EXISTS crm_threads_client ON crm_threads (workspace_id, client_id);
)sql";

}  // namespace kiv::standin::crm
