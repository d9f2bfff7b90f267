// The writer walk's table, one file per area of the daemon: every writer method of both web
// method tables has a row (a valid request that changes something and how the change reads
// back), is accepted by design with its reason, or is listed as not walked yet.
#pragma once

#include <cstdint>
#include <vector>

namespace walk {

// What a row's apply reaches outside the daemon, so the apply-fails condition knows what to fail.
enum Apply {
  kStoreOnly,  // nothing outside the database: the condition does not apply
  kCommands,   // stand-in programs (every one fails)
  kModem,      // requests to the simulator's `service` (every one is refused)
};

// Kinds of a group's preparation steps beside the two web request kinds.
constexpr uint32_t kModemCtl = 100;  // `params` is a command to the modem simulator
constexpr uint32_t kFile = 101;      // `method` is a file of the root, written with `params`
// `method` is "table.column" of the shipped defaults, set to `params` before the first start (a
// variant's setting no web method writes).
constexpr uint32_t kDefault = 102;

struct Request {
  uint32_t kind;  // E_JSON_MSG_REQ or E_TN_MSG_REQ (or, in `prep`, kModemCtl or kFile)
  const char* method;
  const char* params;  // JSON for JSON-RPC, "&key=value…" for form style
};

struct Row {
  Request set;
  // The getter (of the same kind) and its answer's member that shows the change; a getter that
  // starts with "/" is a file of the root instead, which shows the change when it holds `changed`.
  const char* get;
  const char* member;
  const char* changed;
  Apply apply;
  const char* service = "";  // for kModem
};

// Rows that run in order on one daemon, in each condition. They change different settings, so
// each one's change still reads back after the others and a restart. `prep` is sent on a normal
// daemon before the condition is set up (an entry for an edit or a delete to find, a message the
// modem delivers, a file on the card); each must succeed.
struct Group {
  const char* name;
  std::vector<Row> rows;
  std::vector<Request> prep = {};
};

// A writer that answers success on purpose whatever the store or the apply does.
struct ByDesign {
  uint32_t kind;
  const char* method;
  const char* reason;
};

struct NotWalked {
  uint32_t kind;
  const char* method;
};

struct Area {
  const char* name;
  std::vector<Group> groups;
  std::vector<ByDesign> by_design;
  // Writers without a row yet: each still needs its request, its read-back or its set-up.
  std::vector<NotWalked> not_walked;
};

extern const Area kConnection;
extern const Area kRouter;
extern const Area kWifi;
extern const Area kSms;
extern const Area kSystem;
extern const Area kCard;
extern const Area kNetwork;
extern const Area kFota;

}  // namespace walk
