// The writer walk's table, one file per area of the daemon: every writer method of both web
// method tables has a row (a valid request that changes something and how the change reads
// back), is accepted by design with its reason, or is listed as not walked yet.
#pragma once

#include <cstdint>
#include <vector>

#include "kzr_common/kzr_oem_web_frame.h"

namespace walk {

// The two request kinds, short, for the tables.
constexpr uint32_t J = E_JSON_MSG_REQ, F = E_TN_MSG_REQ;

// What a row's apply reaches outside the daemon, so the apply-fails condition knows what to fail.
enum Apply {
  kStoreOnly,  // nothing outside the database: the condition does not apply
  kCommands,   // stand-in programs (every one fails)
  kModem,      // requests to the simulator's `service` (every one is refused)
  // Stand-in programs that cannot be run at all (exit 127), for callers that take any other exit
  // status as done: they only look for a shell that could not run the program.
  kMissingPrograms,
};

// Kinds of a group's preparation steps beside the two web request kinds.
constexpr uint32_t kModemCtl = 100;  // `params` is a command to the modem simulator
constexpr uint32_t kFile = 101;      // `method` is a file of the root, written with `params`
// `params` is SQL run on the settings database before the daemon first starts, for settings it
// loads only at start (the languages offered).
constexpr uint32_t kSql = 102;
// `method` is "table.column" of the shipped defaults, set to `params` before the first start (a
// variant's setting no web method writes).
constexpr uint32_t kDefault = 103;
// `method` is a JSON getter, asked with no parameters until its member reads the value;
// `params` is "member=value" (split at the last "="), for a step the daemon ends after answering.
constexpr uint32_t kAwait = 104;

struct Request {
  uint32_t kind;  // E_JSON_MSG_REQ or E_TN_MSG_REQ (or, in `prep`, kModemCtl, kFile, kSql,
                  // kDefault or kAwait)
  const char* method;
  const char* params;  // JSON for JSON-RPC, "&key=value…" for form style
};

// A row's getter that reads the member of the modem simulator's state instead (what the modem
// holds and no getter shows, such as the card's PIN).
constexpr const char* kModemState = "<modem>";

struct Row {
  Request set;
  // The getter (of the same kind) and its answer's member that shows the change; a getter that
  // starts with "/" is a file of the root instead, which shows the change when it holds `changed`.
  const char* get;
  const char* member;
  const char* changed;
  Apply apply;
  const char* service = "";  // for kModem
  // The getter's kind when it differs from the request's: a setting only the other kind reads.
  uint32_t get_kind = 0;
  // The getter's parameters (JSON, or "&key=value…"), for a getter that names what it reads.
  const char* get_params = "";
  // A session's change that nothing stores (a USSD dialogue): what the getter reads after the
  // restart, in every condition.
  const char* after_restart = nullptr;
  // A member of the answer that carries the outcome ("0": done) where the error code does not.
  const char* outcome = nullptr;
  // Why the apply-fails condition may refuse none of the row's commands or modem requests.
  const char* blind = nullptr;
  // Why the full device may refuse none of the row's writes.
  const char* full_blind = nullptr;
};

// A row whose writes the full device may not meet, with the reason.
inline Row FullBlind(Row r, const char* why) {
  r.full_blind = why;
  return r;
}

// Rows that run in order on one daemon, in each condition. They change different settings, so
// each one's change still reads back after the others and a restart; rows that read the same
// member of the same getter method (of either kind, with the same parameters) change one setting
// again, and after the restart the last one's outcome is what all of them read. `prep` is sent on a
// normal daemon before the condition is set up (an entry for an edit or a delete to find, a message
// the modem delivers, a file on the card); each must succeed.
enum GroupFlag : unsigned {
  // The rows start on a daemon started after the prep, in every condition: what a start gives
  // again (profile ids) is then the same in each.
  kRestartAfterPrep = 1,
  // The next start finishes what the rows did (a factory reset's first-boot steps), so the root
  // after the restart is not compared with the root before it.
  kFinishedAtStart = 2,
  // The rows run with the clock synchronised, so the call's traffic is counted and a refusal that
  // takes a counter back shows.
  kCounted = 4,
};

// A getter's member and what it reads; `kind` 0 is a JSON getter.
struct Reading {
  const char* get = nullptr;
  const char* member = nullptr;
  const char* value = nullptr;
  uint32_t kind = J;
};

// A writer that answers success on purpose whatever the store or the apply does.
struct ByDesign {
  uint32_t kind;
  const char* method;
  const char* reason;
};

// A state of the module other than the one each row otherwise meets, which the group's rows also
// run from in each condition: entered before each row's request (on the device as the condition
// left it, before a failure is set up) unless `on` already reads it; also entered after the prep,
// so that a condition set up by a restart (the full device) starts in it. A row whose change the
// state already shows must keep it: an error from there changes nothing, a success leaves the
// change.
struct State {
  const char* name;
  std::vector<Request> enter;
  Reading on;
  // Why the full device may refuse none of the rows' writes from this state.
  const char* full_blind = nullptr;
  // Why the failing apply may refuse none of the rows' commands from this state.
  const char* blind = nullptr;
  // Rows the state leaves out, each with why.
  std::vector<ByDesign> left_out = {};
};

struct Group {
  const char* name;
  std::vector<Row> rows;
  std::vector<Request> prep = {};
  unsigned flags = 0;  // of GroupFlag
  // The daemon program under the build's bin/, for a module the plain start-up leaves out.
  const char* program = "velmond";
  std::vector<State> states = {};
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

// One step of entering or leaving a busy state: a request (of the two web kinds or kModemCtl; a
// web request's error is not judged here, the state's reading is), then, when given, a wait until
// `until` reads its value.
struct Step {
  Request request;
  Reading until = {};
};

// A state the device is busy in, which the rows of the areas and groups it touches also run in:
// entered before each row and held until its request is judged, then left.
struct Busy {
  const char* name;
  std::vector<Step> enter;
  // What reads `value` while the state is on and only then; the row requires it before and, when
  // the request is refused, after the answer, or the case would judge the rows blind.
  Reading on;
  // Run while the state is still on after the row (the held answer given, the work cancelled).
  std::vector<Step> leave;
  // Run after them, whether or not the row's request left the state itself: the holds taken off.
  std::vector<Request> clear;
  // "Area" or "Area/Group": the rows the state touches.
  std::vector<const char*> applies;
  // Methods of those rows the state leaves out, each with why.
  std::vector<ByDesign> left_out;
  // The daemon's time scale for the state: long enough a state for a row, short enough a wait for
  // one that ends by itself.
  const char* time_scale = "KZR_TIME_SCALE=100";
  // The state needs the stand-in update master, offering a package, and the update module's keys:
  // the walk sets them up before the daemon first starts.
  bool update_server = false;
  // The daemon program the state needs, when not the group's own.
  const char* program = nullptr;
};

extern const std::vector<Busy> kBusyStates;

extern const Area kConnection;
extern const Area kRouter;
extern const Area kWifi;
extern const Area kSms;
extern const Area kSystem;
extern const Area kCard;
extern const Area kNetwork;
extern const Area kFota;

}  // namespace walk
