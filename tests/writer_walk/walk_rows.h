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
  // The I/O-fault case's k-loop split into this many cases run side by side, the i-th of n trying
  // k = i, i + n, i + 2n, … through each door until one runs with none failed: for a request
  // with more calls than one case can try in its time.
  unsigned io_slices = 1;
};

// A row whose I/O-fault k-loop runs as `n` cases side by side.
inline Row IoSliced(Row r, unsigned n) {
  r.io_slices = n;
  return r;
}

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
  // A success is followed by a reboot whose start removes what the request could not on its way
  // out (a restore's work folders): the I/O-fault case judges a success after that start.
  kRebootFinishes = 8,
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

struct Group {
  const char* name;
  std::vector<Row> rows;
  std::vector<Request> prep = {};
  unsigned flags = 0;  // of GroupFlag
  // The daemon program under the build's bin/, for a module the plain start-up leaves out.
  const char* program = "velmond";
};

struct NotWalked {
  uint32_t kind;
  const char* method;
};

// One step of entering or leaving a state: a request (of the two web kinds, kModemCtl or kFile; a
// web request's error is not judged here, the state's reading is), then, when given, a wait until
// `until` reads its value.
struct Step {
  Request request;
  Reading until = {};
};

// The Wi-Fi chips a state's rows run on in the failing-apply condition beside the shipped one.
enum StateChips {
  kShippedChip,  // the shipped chip alone: the state is the same on every chip
  kHostapdChip,  // and a hostapd chip: the state's requests take another way there
  kEveryChip,
};

// A state of a module that a writer's request can meet, other than the one each row otherwise
// meets. Every row of the module's area also runs from each of its states, but those a state leaves
// out with why. Two kinds:
// - a state the module stays in: entered before each row's request (on the device as the condition
//   left it, before a failure is set up) unless `on` already reads it, and after the prep, in the
//   normal and the failing-apply conditions (and on the full device where `full_disk` says why). A
//   row whose change the state already shows must keep it: an error from there changes nothing, a
//   success leaves the change.
// - a state the device is busy in (`held`): entered before each row and held until its request
//   is judged, then left. A refusal must find the state still on and change nothing, not even once
//   it is left; a success reads back once it is left, and after a restart.
struct State {
  const char* name;
  std::vector<Step> enter;
  // kDefault entries set before the first start: the variant of the device the state needs.
  std::vector<Request> variant = {};
  // What reads `value` while the state is on (and, for a held state, only then).
  Reading on;
  bool held = false;
  // Held: run while the state is still on after the row (the held answer given, the work
  // cancelled), then `clear` whether or not the row's request left the state itself.
  std::vector<Step> leave = {};
  std::vector<Request> clear = {};
  // Rows the state leaves out, each with why.
  std::vector<ByDesign> left_out = {};
  // Why the full device may refuse none of the rows' writes from this state.
  const char* full_blind = nullptr;
  // Why the failing apply may refuse none of the rows' commands from this state.
  const char* blind = nullptr;
  // Why the rows also run from the state on the full device (a write the state makes otherwise).
  const char* full_disk = nullptr;
  StateChips chips = kShippedChip;
  // The daemon's time scale: long enough a state for a row, short enough a wait for one that ends
  // by itself.
  const char* time_scale = "KZR_TIME_SCALE=100";
  // The state needs the stand-in update master, offering a package, and the update module's keys:
  // the walk sets them up before the daemon first starts.
  bool update_server = false;
  // The daemon program the state needs, when not the group's own.
  const char* program = nullptr;
};

// A value of the module's own state type, and the walk's states that meet it, or why no row needs
// to start from it apart.
struct TypeValue {
  int32_t value;
  std::vector<const char*> states;
  const char* why = nullptr;
};

// The module's state type as the daemon declares it: `count` values from 0, each with its entry.
struct StateType {
  const char* name = nullptr;
  int32_t count = 0;
  std::vector<TypeValue> values = {};
};

struct Area {
  const char* name;
  std::vector<Group> groups;
  std::vector<ByDesign> by_design;
  // Writers without a row yet: each still needs its request, its read-back or its set-up.
  std::vector<NotWalked> not_walked;
  // The states of the module (module_states.cc) the area's requests can meet.
  std::vector<const State*> states = {};
  StateType type = {};
};

// The modules' states, one of each, named once (module_states.cc).
extern const State kWifiOff, kApOff, kPowerSaving, kWps;
extern const State kCaptureRunning;
extern const State kConnecting;
extern const State kSmsLoading;
extern const State kDownloadRunning;

extern const Area kConnection;
extern const Area kRouter;
extern const Area kWifi;
extern const Area kSms;
extern const Area kSystem;
extern const Area kCard;
extern const Area kNetwork;
extern const Area kFota;

}  // namespace walk
