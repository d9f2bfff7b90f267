// Every writer method of both web method tables has a row in the walk's table (writer_walk/): a
// valid request that changes something and how the change reads back. Rows come in groups that
// run in order on one daemon, in each of three conditions:
// - normal: success is answered, the change reads back, also after a restart;
// - the whole device full: every folder the daemon keeps data in is a full filesystem, and each
//   row's request meets a write refused for lack of space (the daemon counts them), or its row
//   says why it can meet none;
// - the apply fails: every stand-in program fails, or the modem refuses the row's service.
//   The Wi-Fi rows fail so, and meet the full device, on each chip set-up;
// - each I/O fails in turn: a row's request is sent again and again with its k-th file call under
//   the root failing (k = 1, 2, … until it runs with none failed, tests/iofault/), then with its
//   k-th modem request refused (the simulator's `fail_at`), each row a case, the Wi-Fi rows on
//   each chip set-up.
//   A row's loop takes minutes, so these cases run only when asked: KZR_IOWALK=all takes every
//   row, KZR_IOWALK_SEED=N takes kIoRowsARun rows drawn from N.
// In a failing condition an answered error leaves the device root (files, the database's rows,
// the iptables stand-in's rules, the interfaces up and the programs running as the stand-ins
// record them, the simulator's state), the counters the getters answer and the getter's answer as
// they were, also after a restart; an answered success holds as in the normal condition.
// Every row of an area also runs from each state of its module (writer_walk/module_states.cc,
// named once, each area listing those its requests meet). From a state the module stays in (Wi-Fi
// off, a capture running), entered before each row in the normal and failing-apply conditions, a
// request whose change is already there must keep it. With a state the device is busy in (WPS, a
// call connecting), held through each row's request and left after it is judged, a refusal must
// find the state still on and change nothing, not even once the state is left; a success reads
// back once it is left, and after a restart.
// After every try of every row, in every condition and from every state, and after each restart,
// what each module stores, answers and runs agrees as its agreement states (tests/agreement/).
#include <json-c/json.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agreement/agreement.h"
#include "db_text.h"
#include "fota_update_fixture.h"
#include "kzr_common/kzr_oem_framework.h"
#include "kzr_iofault.h"
#include "kzr_test_loop.h"
#include "kzr_test_share.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "kzr_modules/system/kzr_sys_backup.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_test_dirs.h"
#include "modem_client.h"
#include "ntp_server.h"
#include "root_files.h"
#include "web_daemon.h"
#include "writer_walk/walk_rows.h"

namespace {

using walk::Area;
using walk::Group;
using walk::Request;
using walk::Row;

const Area* const kAreas[] = {&walk::kConnection, &walk::kRouter, &walk::kWifi,    &walk::kSms,
                              &walk::kSystem,     &walk::kCard,   &walk::kNetwork, &walk::kFota};

using MethodName = std::pair<uint32_t, std::string>;  // request kind and name

// Whether a method is named as a question. Its name alone does not make it a reader: the reader
// walk proves that each one without a row changes nothing.
bool NamedAsReader(const std::string& method) { return strncasecmp(method.c_str(), "get", 3) == 0; }

// Every method of both tables: the shipped JSON-RPC method file and the form-style table.
std::vector<MethodName> Methods() {
  std::vector<MethodName> out;
  std::ifstream in(kzr_test_source_dir() +
                   "/resources/root/kzr-resource/resource/kzrcfg/json_req_config_file");
  for (std::string line; std::getline(in, line);) {
    json_object* rec = json_tokener_parse(line.c_str());
    json_object* req = nullptr;
    if (rec && json_object_object_get_ex(rec, "req", &req))
      out.emplace_back(E_JSON_MSG_REQ, json_object_get_string(req));
    json_object_put(rec);
  }
  kzr_oem_tn_web_for_each_row(
      [](const kzr_web_req_row* row, void* arg) {
        static_cast<std::vector<MethodName>*>(arg)->emplace_back(E_TN_MSG_REQ, row->method_name);
      },
      &out);
  return out;
}

// The methods the table names: rows, by design and not walked yet.
std::set<MethodName> Tabled() {
  std::set<MethodName> known;
  for (const Area* area : kAreas) {
    for (const Group& g : area->groups)
      for (const Row& r : g.rows) known.emplace(r.set.kind, r.set.method);
    for (const auto& b : area->by_design) known.emplace(b.kind, b.method);
    for (const auto& n : area->not_walked) known.emplace(n.kind, n.method);
  }
  return known;
}

// The methods the reader walk calls: those named as questions that the table does not name.
std::vector<MethodName> Readers() {
  const std::set<MethodName> tabled = Tabled();
  std::vector<MethodName> out;
  for (const MethodName& m : Methods())
    if (NamedAsReader(m.second) && !tabled.count(m)) out.push_back(m);
  return out;
}

TEST(WriterWalkTable, EveryWriterMethodHasARow) {
  std::set<MethodName> known;
  const auto add = [&](uint32_t kind, const char* method) {
    EXPECT_TRUE(known.emplace(kind, method).second) << method << " is listed twice";
  };
  // A method may have a row for each kind of request it takes (a message, a conversation, a
  // report deleted), each request once.
  std::set<MethodName> with_rows;
  std::set<std::pair<MethodName, std::string>> requests;
  for (const Area* area : kAreas) {
    for (const Group& g : area->groups) {
      EXPECT_FALSE(g.rows.empty()) << g.name;
      for (const Row& r : g.rows) {
        with_rows.emplace(r.set.kind, r.set.method);
        EXPECT_TRUE(requests.emplace(MethodName(r.set.kind, r.set.method), r.set.params).second)
            << r.set.method << " " << r.set.params << " has two rows";
      }
    }
  }
  for (const MethodName& m : with_rows) add(m.first, m.second.c_str());
  for (const Area* area : kAreas) {
    for (const auto& b : area->by_design) add(b.kind, b.method);
    for (const auto& n : area->not_walked) add(n.kind, n.method);
  }
  const auto methods = Methods();
  for (const auto& m : methods)
    EXPECT_TRUE(NamedAsReader(m.second) || known.count(m))
        << (m.first == E_JSON_MSG_REQ ? "json " : "form ") << m.second << " has no row";
  // A row for a method that is gone is a row too many.
  for (const auto& k : known)
    EXPECT_TRUE(std::find(methods.begin(), methods.end(), k) != methods.end()) << k.second;
}

// Each module's state type as the daemon declares it: every value has the walk's states that meet
// it, each one its area lists, or why no row needs to start from it apart. A status added to the
// type fails here until the walk names it.
TEST(WriterWalkTable, EveryStatusOfAModuleHasItsStates) {
  for (const Area* area : kAreas) {
    const walk::StateType& type = area->type;
    if (!type.name) continue;
    SCOPED_TRACE(std::string(area->name) + ", " + type.name);
    std::vector<int> named(static_cast<size_t>(type.count), 0);
    for (const walk::TypeValue& v : type.values) {
      ASSERT_TRUE(v.value >= 0 && v.value < type.count) << v.value;
      named[static_cast<size_t>(v.value)]++;
      EXPECT_TRUE(!v.states.empty() || (v.why && *v.why)) << v.value << ": no state, no reason";
      for (const char* name : v.states)
        EXPECT_TRUE(std::any_of(area->states.begin(), area->states.end(),
                                [&](const walk::State* s) { return strcmp(s->name, name) == 0; }))
            << name << " is not a state of the area";
    }
    for (size_t i = 0; i < named.size(); i++) EXPECT_EQ(named[i], 1) << "status " << i;
  }
}

// Whether a state leaves the row out (its reasons are in the table).
bool LeftOut(const std::vector<walk::ByDesign>& left_out, const Row& r) {
  return std::any_of(left_out.begin(), left_out.end(), [&](const walk::ByDesign& l) {
    return l.kind == r.set.kind && strcmp(l.method, r.set.method) == 0;
  });
}

// Each module's states and the rows that run from each, printed; a row a state leaves out is one
// of its area's, with why.
TEST(WriterWalkTable, EveryRowOfAModuleRunsFromEachOfItsStates) {
  std::ostringstream table;
  for (const Area* area : kAreas) {
    if (area->states.empty()) continue;
    table << area->name << ":\n";
    for (const walk::State* s : area->states) {
      std::string runs, left;
      for (const Group& g : area->groups)
        for (const Row& r : g.rows)
          (LeftOut(s->left_out, r) ? left : runs) += std::string(" ") + g.name + "/" +
                                                     r.set.method +
                                                     (r.set.kind == walk::F ? "(form)" : "");
      // A state some areas share leaves out rows of any of them.
      for (const walk::ByDesign& l : s->left_out) {
        EXPECT_TRUE(l.reason && *l.reason) << s->name << " " << l.method;
        bool found = false;
        for (const Area* a : kAreas)
          if (std::find(a->states.begin(), a->states.end(), s) != a->states.end())
            for (const Group& g : a->groups)
              for (const Row& r : g.rows)
                found |= r.set.kind == l.kind && strcmp(r.set.method, l.method) == 0;
        EXPECT_TRUE(found) << s->name << " leaves out " << l.method << ", no row of its areas";
      }
      table << "  " << s->name << (s->held ? " (held through each request)" : "")
            << "\n    runs:" << runs << "\n    left out:" << (left.empty() ? " none" : left)
            << "\n";
    }
  }
  std::cout << table.str();
}

enum Condition { kNormal, kFullDisk, kApplyFails, kBusy, kIoFaults };

// The Wi-Fi chip set-ups beside the shipped one (the 8192 chip): what the root holds before the
// first start. The failing conditions run the Wi-Fi rows on each, since each chip applies and
// stores through programs and files of its own.
struct Chip {
  const char* name;
  std::vector<Request> root;   // kFile (written) and kDefault entries
  const char* gone = nullptr;  // a folder of the root taken away
};
const Chip kChips[] = {
    {"8192", {}},
    // The driver makes the interfaces of the main AP and the guest AP beside wlan0.
    {"8192Guest",
     {{walk::kDefault, "wifi_config.GuestAP", "1"},
      {walk::kFile, "/var/standin/modprobe_ifaces", "wlan0 wlan0-va0 wlan0-va1\n"}}},
    {"Qca9377",
     {{walk::kFile, "/kzr-resource/resource/kzrcfg/config.xml",
       "<config>\n  <Wifi_ship>qca9377</Wifi_ship>\n</config>\n"},
      {walk::kFile, "/lib/modules/3.18.20/extra/wlan.ko", ""}}},
    {"8189",
     {{walk::kFile, "/lib/modules/3.18.20/kernel/drivers/net/wireless/rtl8189es/8189es.ko", ""}},
     "/lib/modules/3.18.20/kernel/drivers/net/wireless/rtl8192cd"},
};

struct Case {
  const Area* area;
  const Group* group;
  Condition condition;
  const Chip* chip = &kChips[0];
  const walk::State* state = nullptr;  // the rows run from it (held through each: kBusy)
  size_t row = 0;                      // for kIoFaults: the row whose I/Os fail
  unsigned slice = 0;                  // and which of its k-loop's slices (Row::io_slices)
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.area->name << "/" << c.group->name << "/" << c.condition << "/" << c.chip->name;
  if (c.state) *os << "/From" << c.state->name;
  if (c.condition == kIoFaults) *os << "/" << c.group->rows[c.row].set.method << "/" << c.slice;
}

bool Reaches(const Group& g) {
  return std::any_of(g.rows.begin(), g.rows.end(),
                     [](const Row& r) { return r.apply != walk::kStoreOnly; });
}

const char* Member(const char* m) { return strncmp(m, "result.", 7) == 0 ? m + 7 : m; }

// Whether two rows read the same member of the same getter with the same parameters, in either
// request kind.
bool SameReading(const Row& a, const Row& b) {
  return strcasecmp(a.get, b.get) == 0 && strcmp(a.get_params, b.get_params) == 0 &&
         strcasecmp(Member(a.member), Member(b.member)) == 0;
}

// Whether the row's getter reads what shows a state.
bool ShowsTheState(const Row& r, const walk::Reading& on) {
  return strcasecmp(r.get, on.get) == 0 && !*r.get_params &&
         strcasecmp(Member(r.member), Member(on.member)) == 0;
}

// The rows whose I/Os fail in this run: kIoRowsARun of them, drawn from the run's seed, the same in
// every process of the run; all of them with KZR_IOWALK=all; none when neither is set.
constexpr size_t kIoRowsARun = 3;
std::string IoRowLeftOut(const Case& c, const std::vector<Case>& all) {
  if (!kzr_io_walk_asked()) return "runs with KZR_IOWALK=all, or KZR_IOWALK_SEED=N for a draw";
  const char* every = getenv("KZR_IOWALK");
  if (every && strcmp(every, "all") == 0) return "";
  const char* seed = getenv("KZR_IOWALK_SEED");
  std::vector<const Case*> rows;
  for (const Case& a : all)
    if (a.condition == kIoFaults && a.slice == 0) rows.push_back(&a);
  std::shuffle(rows.begin(), rows.end(), std::mt19937_64(std::strtoull(seed, nullptr, 10)));
  rows.resize(std::min(rows.size(), kIoRowsARun));
  for (const Case* r : rows)
    if (r->group == c.group && r->row == c.row && r->chip == c.chip) return "";
  return std::string("not drawn by KZR_IOWALK_SEED=") + seed + " (KZR_IOWALK=all runs every row)";
}

// The hostapd chip a state whose requests take another way there also runs on.
const Chip* const kHostapd = &kChips[2];

// Whether the state's rows run on the chip in the failing-apply condition (and, held, at all).
bool OnChip(const walk::State& s, const Chip& chip) {
  return &chip == kChips || s.chips == walk::kEveryChip ||
         (s.chips == walk::kHostapdChip && &chip == kHostapd);
}

// Whether the state runs any of the group's rows in the condition: one it leaves out all of
// would start a daemon for nothing.
bool RunsAny(const walk::State& s, const Group& g, Condition c) {
  return std::any_of(g.rows.begin(), g.rows.end(), [&](const Row& r) {
    return !LeftOut(s.left_out, r) && (c != kApplyFails || r.apply != walk::kStoreOnly);
  });
}

// Each group in each condition, and from each state of its area: a state the module stays in in
// the normal and the failing-apply conditions (on the full device where the state says why), one
// the device is busy in held through each row. Only the Wi-Fi rows run on each chip: fully in the
// failing conditions, from a state where the state's requests take another way on the chip.
std::vector<Case> Cases() {
  std::vector<Case> out;
  for (const Area* area : kAreas)
    for (const Group& g : area->groups) {
      for (Condition c : {kNormal, kFullDisk, kApplyFails}) {
        if (c == kApplyFails && !Reaches(g)) continue;
        out.push_back({area, &g, c});
        for (const walk::State* s : area->states)
          if (!s->held && (c != kFullDisk || s->full_disk) && RunsAny(*s, g, c))
            out.push_back({area, &g, c, kChips, s});
      }
      for (const walk::State* s : area->states)
        if (s->held && RunsAny(*s, g, kBusy)) {
          for (const Chip& chip : kChips)
            if (OnChip(*s, chip)) out.push_back({area, &g, kBusy, &chip, s});
        }
    }
  for (const Group& g : walk::kWifi.groups)
    for (const Chip& chip : kChips) {
      if (&chip == kChips) continue;
      out.push_back({&walk::kWifi, &g, kFullDisk, &chip});
      if (!Reaches(g)) continue;
      out.push_back({&walk::kWifi, &g, kApplyFails, &chip});
      for (const walk::State* s : walk::kWifi.states)
        if (!s->held && OnChip(*s, chip) && RunsAny(*s, g, kApplyFails))
          out.push_back({&walk::kWifi, &g, kApplyFails, &chip, s});
    }
  // A row's k-loop takes a request, a snapshot and a quiet second for each of its I/Os: one case
  // a row, or a few for a row with many I/Os, so that they run side by side. The Wi-Fi rows' I/Os
  // are each chip's own.
  for (const Area* area : kAreas)
    for (const Group& g : area->groups)
      for (const Chip& chip : kChips) {
        if (&chip != kChips && area != &walk::kWifi) continue;
        for (size_t row = 0; row < g.rows.size(); row++)
          for (unsigned slice = 0; slice < g.rows[row].io_slices; slice++)
            out.push_back({area, &g, kIoFaults, &chip, nullptr, row, slice});
      }
  return out;
}

// The device root as path -> content, leaving out the logs, the records of commands run and
// machine actions, and the stand-ins' own state but the firewall's rules, the interfaces up and the
// programs running; the database as its rows
// and the simulator's settings.
using Snapshot = RootFiles;

class WalkDaemon : public WebDaemon {
 protected:
  static constexpr const char* kDb = "/kzr-resource/resource/sqlite3/user_info.db3";
  // What a write that failed part-way leaves for SQLite to roll back at the next open: the rows
  // are what is judged.
  static constexpr const char* kDbJournal = "/kzr-resource/resource/sqlite3/user_info.db3-journal";
  static constexpr const char* kUsage = "<usage>";
  static constexpr const char* kHistory = "<usage history>";
  static constexpr const char* kRules = "/var/standin/iptables";
  static constexpr const char* kIfaces = "/var/standin/ifaces";
  static constexpr const char* kRunning = "/var/standin/ps";

  static constexpr const char* kPinKey = "/usr/oem/kzr_usim_pin.key";

  // The remembered PIN is sealed under a random IV, and under a key drawn where there was none, so
  // two runs that remember the same PIN store different texts: each sealed text is judged by the
  // PIN it opens to under its own snapshot's key. The key file is judged by that alone: one
  // replaced under a remembered PIN leaves a text that opens to nothing.
  static void OpenPins(Snapshot& snap) {
    const auto key = snap.find(kPinKey);
    const std::string k = key == snap.end() ? "" : key->second;
    static const std::regex kSealed("gcm1:[0-9a-f]+");
    for (auto& [path, text] : snap) {
      if (path == kPinKey || text.find("gcm1:") == std::string::npos) continue;
      std::string out;
      auto from = text.cbegin();
      for (std::sregex_iterator m(text.begin(), text.end(), kSealed), end; m != end; ++m) {
        char pin[32];
        const bool opened =
            kzr_usim_pin_unseal(m->str(), reinterpret_cast<const uint8_t*>(k.data()), k.size(), pin,
                                sizeof pin) == 0;
        out.append(from, (*m)[0].first);
        out +=
            opened ? "<sealed PIN " + std::string(pin) + ">" : "<sealed PIN that opens to nothing>";
        from = (*m)[0].second;
      }
      text = out.append(from, text.cend());
    }
    snap.erase(kPinKey);
  }

  // What changed from a to b: the usage tables left out, a remembered PIN as the PIN it holds.
  static std::string Changed(Snapshot a, Snapshot b) {
    for (const char* moving : {kUsage, kHistory}) {
      a.erase(moving);
      b.erase(moving);
    }
    OpenPins(a);
    OpenPins(b);
    return kzr_test_root_changed(a, b);
  }

  void Run(bool full_disk) {
    std::vector<std::string> env = preload_;
    env.push_back(time_scale_);
    full_ = full_disk;
    if (full_disk) {
      const std::string velmond = binary_;
      binary_ = kzr_test_full_disk_program();
      Start(kzr_test_full_disk_args(velmond, kzr_test_full_device_folders()), env);
      binary_ = velmond;
    } else {
      Start({}, env);
    }
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
    // What the modules do by themselves at start is over: Wi-Fi, the SIM, the router's rules.
    ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
    // The card is read: ready, or waiting for its PIN or PUK.
    ASSERT_TRUE(Eventually([&] {
      const std::string state = Get(Json("GetSimStatus"), "result.SIMState");
      return state == "7" || state == "2" || state == "3";
    }));
    // A call the start dials is up in both families before anything is judged: each family's
    // arrival makes the router take its rules out and put them back, which must not fall within
    // a row. The router's answer comes after the redo the last arrival started.
    ASSERT_TRUE(Eventually([&] { return CallSettled(); })) << Json("GetConnectionState");
    Json("getDMZInfo");
    ASSERT_TRUE(Settle());
  }
  bool CallSettled() {
    const std::string state = Json("GetConnectionState");
    const std::string status = Get(state, "result.ConnectionStatus");
    return status == "0" || (status == "2" && Get(state, "result.IPv4Adrress") != "0.0.0.0" &&
                             Get(state, "result.IPv6Adrress") != "0::0");
  }

  // The root as the daemon sees it: on a full device, its mount namespace's folders.
  std::string View() const {
    return full_ && pid_ > 0 ? "/proc/" + std::to_string(pid_) + "/root" + root_ : root_;
  }
  std::string ViewText(const std::string& device_path) const {
    return kzr_test_file_text(View() + device_path);
  }
  // What each module stores, answers and runs agrees, once what `when` set off has settled.
  void Agrees(const std::string& when) {
    EXPECT_EQ(kzr_agree_all(View(), commands_failed_), "") << "after " << when;
  }

  // Stops a daemon on a full device and keeps what its folders hold then, as a device keeps its
  // partitions over a restart: the files the next start finds are those it left.
  void StopFull() {
    if (!full_ || pid_ <= 0) return Stop();
    kill(pid_, SIGSTOP);
    namespace fs = std::filesystem;
    const auto& folders = kzr_test_full_device_folders();
    for (const std::string& f : folders) {
      // A folder inside another one came with it.
      if (std::any_of(folders.begin(), folders.end(), [&](const std::string& outer) {
            return f != outer && f.starts_with(outer + "/");
          }))
        continue;
      if (!fs::is_directory(View() + f)) continue;
      const std::string tmp = Path(f) + ".kept";
      ASSERT_EQ(Output("cp -a '" + View() + f + "' '" + tmp + "'"), "") << f;
      fs::remove_all(Path(f));
      fs::rename(tmp, Path(f));
    }
    for (const std::string& f : folders) fs::remove(Path(f + "/fill"));
    Stop();
    full_ = false;
  }

  bool full_ = false;  // the daemon runs on a full device
  std::string time_scale_ = "KZR_TIME_SCALE=100";
  std::vector<std::string> preload_;  // the fault injector's environment, when it is loaded

  // The daemon's starts load the I/O fault injector, with nothing armed.
  void PreloadFaults() {
    iofault_ = std::make_unique<KzrIofault>(Path("/var/iofault"));
    ASSERT_TRUE(iofault_->ok());
    preload_ = {"LD_PRELOAD=" + kzr_test_binary_dir() + "/lib/libkzr_iofault.so",
                std::string(kKzrIofaultEnv) + "=" + Path("/var/iofault"),
                // The log's own writes are not the request's: a log line lost is no error.
                std::string(kKzrIofaultSkipEnv) + "=/data/velmond.log:/data/velmond_01.log",
                // The injector comes before the sanitizers' runtime, which then checks the calls
                // it passes on.
                "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  }
  std::unique_ptr<KzrIofault> iofault_;

  // What a start rewrites whatever is stored: its pid, the card's medium it takes from the USB
  // host and offers again only when USB mass storage was the service opened last, and the
  // simulator, which starts afresh from its state file (its message routes are set again once the
  // card is ready).
  static void LeaveOutFresh(Snapshot& snap, const Snapshot& from) {
    for (const char* fresh :
         {"/var/velmond_thread_pid", "/sys/devices/f9200000.ssusb/f9200000.dwc3/gadget/lun0/file",
          "state.qcmap", "state.wds.profiles", "state.wms.routes"})
      snap[fresh] = from.count(fresh) ? from.at(fresh) : "";
  }

  // A WPS exchange's AP PIN is drawn afresh each time the exchange's file is written.
  static void SameApPin(Snapshot& snap, const Snapshot& from) {
    static const std::regex kPin("pin_code = [0-9]+");
    const auto pin = [&](const Snapshot& s) {
      const auto found = s.find("/var/wscd.conf");
      std::smatch m;
      return found != s.end() && std::regex_search(found->second, m, kPin) ? m.str() : "";
    };
    const std::string want = pin(from);
    if (auto found = snap.find("/var/wscd.conf"); found != snap.end() && !want.empty())
      found->second = std::regex_replace(found->second, kPin, want);
  }

  // A power-off saves the clock as it goes down: two that went down are judged alike whenever
  // each did.
  static void SameShutdownClock(Snapshot& snap, const Snapshot& from) {
    static const char* const kClock = "/etc/timestamp";
    if (snap.count(kClock) && from.count(kClock)) snap[kClock] = from.at(kClock);
  }

  // A database dump without the usage tables' rows, which move on with the modem's counters.
  static std::string WithoutUsage(const std::string& dump) {
    std::istringstream in(dump);
    std::string rows;
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("INSERT INTO usage_info ") &&
          !line.starts_with("INSERT INTO usage_history "))
        rows += line + "\n";
    return rows;
  }

  // A backup's archive holds the time each member was copied into it, and its database copy the
  // count of writes SQLite keeps in its header, so two backups of the same settings differ by
  // when they were made: a backup is judged by its members' names and contents (a database's by
  // its rows, the usage tables left out as in the device's database: a daemon started again after
  // a put-back takes its call's starting point from counters that moved on) and the modem's part
  // after them.
  static void BackupByMembers(Snapshot& snap) {
    const std::string magic(KZR_SYS_BACKUP_MAGIC, KZR_SYS_BACKUP_MAGIC_LEN);
    static const std::string kSqlite("SQLite format 3", 16);
    for (auto& [path, text] : snap) {
      if (!text.starts_with(magic) || text.size() < magic.size() + 4) continue;
      uint32_t n = 0;
      for (size_t i = 0; i < 4; i++)
        n |= static_cast<uint32_t>(static_cast<uint8_t>(text[magic.size() + i])) << (8 * i);
      ScratchDir dir;
      const std::string archive = dir.file("backup.tgz");
      std::ofstream(archive, std::ios::binary) << text.substr(magic.size() + 4, n);
      std::string members = "backup of members:\n" +
                            Output("tar -xzf '" + archive + "' -C '" + dir.path() + "' backup_dir");
      const std::string unpacked = dir.file("backup_dir");
      // No folder when the archive did not unpack, which tar's words above say.
      for (auto& [rel, content] :
           kzr_test_root_files(unpacked, [](const std::string&) { return true; })) {
        if (rel.ends_with("/")) continue;
        if (content.starts_with(kSqlite))
          content = WithoutUsage(kzr_test_db_dump(unpacked + rel, true));
        members += "/backup_dir" + rel + ":\n" + content + "\n";
      }
      text = members + text.substr(std::min(text.size(), magic.size() + 4 + n));
    }
  }

  // The root put back as `kept` holds it and the daemon started again on it, as a device's storage
  // is put back from an image: a k-loop's next request then starts where the last one did.
  void PutBack(const std::string& kept) {
    Stop();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      std::filesystem::remove_all(entry.path(), ec);
    ASSERT_EQ(Output("cp -a '" + kept + "'/. '" + root_ + "'"), "");
    ASSERT_NO_FATAL_FAILURE(PreloadFaults());
    ASSERT_NO_FATAL_FAILURE(Run(false));
  }

  // The test's failed parts so far.
  static int Failures() {
    const testing::TestResult* result =
        testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < result->total_part_count(); i++) n += result->GetTestPartResult(i).failed();
    return n;
  }
  // The daemon's log of the last try of a k-loop, and where the next one's starts in it.
  struct TryLogs {
    std::string what;  // which I/O failed in it
    std::string log;
    size_t from;
  };
  // Keeps the tries' logs, each headed by the I/O that failed in it, in a folder outside the root
  // that the test's end leaves in place; says where.
  static std::string KeepLogs(const std::vector<const TryLogs*>& tries) {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/iowalk_logs_XXXXXX";
    if (!mkdtemp(dir.data())) return std::string("not kept: ") + strerror(errno);
    for (size_t i = 0; i < tries.size(); i++)
      std::ofstream(dir + "/" + std::to_string(i + 1) + ".log") << "# " << tries[i]->what << "\n"
                                                                << tries[i]->log;
    return "kept in " + dir;
  }
  // Ends a try (when it goes out of scope): its log becomes the last try's, and a try that failed
  // the test has its log and the last one's kept, named in a failure.
  class KeepTryLog {
   public:
    KeepTryLog(WalkDaemon* test, TryLogs& logs, std::string what, int failures_before)
        : test_(test), logs_(logs), what_(std::move(what)), failures_before_(failures_before) {}
    KeepTryLog(const KeepTryLog&) = delete;
    KeepTryLog& operator=(const KeepTryLog&) = delete;
    ~KeepTryLog() {
      const std::string out = test_->Slurp("/velmond.out");
      TryLogs now{what_, out.substr(std::min(logs_.from, out.size())), out.size()};
      if (Failures() > failures_before_)
        ADD_FAILURE() << "the daemon's logs of the try before and of the try that failed ("
                      << now.what << ") are " << KeepLogs({&logs_, &now});
      logs_ = std::move(now);
    }

   private:
    WalkDaemon* test_;
    TryLogs& logs_;
    std::string what_;
    int failures_before_;
  };

  // A door a fault goes in by, below the daemon's own helpers: the k-th of the request's file
  // calls and commands (the injector), or of its modem requests (the simulator).
  struct Door {
    const char* name;
    std::function<void(int64_t k)> arm;  // counts afresh, the k-th failing; 0: none
    std::function<void()> disarm;        // the count goes on
    std::function<int64_t()> count, failed;
    std::function<std::string()> last;  // the call failed last
    // Whether the calls a request sets off may come after its answer (a card read on the status
    // event an unlock raises): the door stays armed until its count has stayed put for a second.
    bool after_answer = false;
  };
  // KZR_IOWALK_DOOR names the one door a run walks ("I/O" or "modem request"); unset, both.
  static bool DoorWalked(const Door& door) {
    const char* only = getenv("KZR_IOWALK_DOOR");
    return !only || !*only || strcmp(only, door.name) == 0;
  }
  std::vector<Door> Doors() {
    const auto counted = [this](const char* member) {
      const std::string v = Get(Modem(R"({"cmd":"counted"})"), member);
      return v.find_first_not_of("0123456789") == std::string::npos && !v.empty() ? std::stoll(v)
                                                                                  : -1;
    };
    const auto fail_at = [this](int64_t k) {
      ModemOk(R"({"cmd":"fail_at","k":)" + std::to_string(k) + "}");
    };
    return {{"I/O", [this](int64_t k) { iofault_->Arm(k); }, [this] { iofault_->Disarm(); },
             [this] { return iofault_->Count(); }, [this] { return iofault_->Failed(); },
             [this] { return iofault_->Last(); }},
            {"modem request", fail_at, [fail_at] { fail_at(0); },
             [counted] { return counted("count"); }, [counted] { return counted("failed"); },
             [this] { return Get(Modem(R"({"cmd":"counted"})"), "last"); }, true}};
  }

  // Waits until the door's count has stayed put for a second (two minutes at most).
  static void CountSettles(const Door& door) {
    kzr_test_count_settles(door.count, std::chrono::minutes(2));
  }


  // Sends the row's request with its k-th call through a door failing, for k = 1, 2, … (or the
  // slice's k = slice + 1, slice + 1 + n, … of a row split n ways) until one runs with none failed,
  // first for its I/Os, then for its modem requests: a door the request
  // made no call through when none failed is not walked. A refusal must leave everything as
  // `before` has it, once what the daemon does after settles; a success despite the failure must
  // read back and leave what the request that met none leaves. After either, the next request
  // starts from `before` again: a success (or a refusal that changed something or left the
  // database's journal) has the root put back and the daemon restarted. A try the row finds at
  // fault keeps its daemon's log and the try's before (KeptLogs). A success the next start
  // finishes (`finished_at_start`) is judged after that start. Answers the answer of the last
  // request that met no failure.
  std::string FailEachIo(const Row& r, unsigned slice, Snapshot& before,
                         const std::string& read_before, bool finished_at_start) {
    constexpr int64_t kMaxCalls = 2000;
    ScratchDir kept;
    // The modem's state goes into its file for a restart to start from, so the root is judged
    // from here on.
    KeepModem();
    if (HasFatalFailure()) return "";
    before = Judged(Take());
    const Snapshot kept_snap = before;
    const std::string copy = kept.file("root");
    EXPECT_EQ(Output("cp -a '" + root_ + "' '" + copy + "'"), "");
    std::vector<std::string> counters = Counters();
    // Each try's log runs from the daemon's start when the try before had the root put back.
    bool restarted = false;  // the root was put back once
    const std::string started = Slurp("/velmond.out");
    TryLogs logs{"before the first try", started, started.size()};
    // Where a door's loop spends its time, printed with its count: what a row's cases need.
    using clock = std::chrono::steady_clock;
    const auto seconds = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
    double in_requests = 0, in_put_backs = 0;
    int put_backs = 0;
    // The next request starts from `before` again.
    const auto put_back = [&](const std::string& after) {
      const auto start = clock::now();
      put_backs++;
      PutBack(copy);
      logs.from = 0;
      restarted = true;
      if (HasFatalFailure()) return;
      before = Judged(Take());
      LeaveOutFresh(before, kept_snap);
      EXPECT_EQ(Changed(kept_snap, before), "") << "the root put back after " << after;
      Agrees("the root put back after " + after);
      before = Judged(Take());
      counters = Counters();
      in_put_backs += seconds(clock::now() - start);
    };
    const std::vector<Door> doors = Doors();
    std::string answer;
    // Calls through each door in the last request that met no failure.
    std::vector<int64_t> made(doors.size(), 0);
    const Door* walked = nullptr;  // the door walked last
    for (size_t d = 0; d < doors.size(); d++) {
      const Door& door = doors[d];
      if (!DoorWalked(door)) continue;
      if (walked) {
        if (made[d] == 0) continue;
        // The last request through the door before succeeded.
        put_back(std::string("no ") + walked->name + " failed");
        if (HasFatalFailure()) return "";
      }
      walked = &door;
      struct Done {
        std::string failed;  // the call failed and its place
        Snapshot snap;
        TryLogs log;
      };
      std::vector<Done> done;
      bool finished = false;
      in_requests = in_put_backs = 0;
      put_backs = 0;
      const auto loop_start = clock::now();
      int64_t tried = 0;  // failed in turn
      for (int64_t k = slice + 1; k <= kMaxCalls && !finished; k += r.io_slices, tried++) {
        const int64_t failed = door.failed();
        const int failures_before = Failures();
        // The other doors count and fail none; the door's window holds as little as it may.
        for (const Door& other : doors)
          if (&other != &door) other.arm(INT32_MAX);
        door.arm(k);
        const auto sent = clock::now();
        answer = Send(r.set);
        if (door.after_answer) CountSettles(door);
        in_requests += seconds(clock::now() - sent);
        door.disarm();
        // A journal the failed call left behind is rolled back by the daemon's next transaction,
        // which then reads the database afresh: the next try's calls would no longer line up with
        // k, and the request's last calls would never fail. The root is put back instead.
        const bool journal_left = HotJournal();
        for (const Door& other : doors)
          if (&other != &door) other.disarm();
        for (size_t o = 0; o < doors.size(); o++) made[o] = doors[o].count();
        if (door.failed() == failed) {
          finished = true;
          std::cout << "[ io       ] " << r.set.method << ": " << made[d] << " " << door.name
                    << "s, " << tried << " failed in turn in " << seconds(clock::now() - loop_start)
                    << " s: requests " << in_requests << " s, " << put_backs << " put-backs "
                    << in_put_backs << " s, the rest judging" << std::endl;
          const KeepTryLog keep(this, logs, std::string("no ") + door.name + " failed",
                                failures_before);
          if (done.empty()) break;
          EXPECT_FALSE(Refused(r, answer))
              << answer
              << (restarted ? "\nthe daemon was restarted on the root put back: a request that "
                              "needs what only the daemon before held in memory fails so"
                            : "");
          EXPECT_TRUE(Eventually([&] { return Read(r) == r.changed; })) << Read(r);
          EXPECT_TRUE(Settle());
          if (finished_at_start) FinishAtStart();
          Agrees(std::string("no ") + door.name + " failed");
          Snapshot clean = Judged(Take());
          BackupByMembers(clean);
          for (Done& dn : done) {
            LeaveOutFresh(dn.snap, clean);
            SameApPin(dn.snap, clean);
            SameShutdownClock(dn.snap, clean);
            BackupByMembers(dn.snap);
            const std::string changed = Changed(clean, dn.snap);
            EXPECT_EQ(changed, "") << dn.failed
                                   << ": answered success without doing what the request does; "
                                      "the daemon's log of that try is "
                                   << (changed.empty() ? "" : KeepLogs({&dn.log}));
          }
          break;
        }
        const std::string what =
            std::string(door.name) + " " + std::to_string(k) + " (" + door.last() + ")";
        std::optional<KeepTryLog> keep(std::in_place, this, logs, what, failures_before);
        bool again = true;
        if (Refused(r, answer)) {
          EXPECT_TRUE(Settle()) << what;
          const std::string read = Read(r);
          const std::string changed = Changed(before, Judged(Take()));
          const std::string back = WentBack(counters, Counters());
          EXPECT_EQ(read, read_before) << what << " failed, refused: " << answer;
          EXPECT_EQ(changed, "") << what << " failed, refused: " << answer;
          EXPECT_EQ(back, "") << what << " failed, refused: " << answer;
          Agrees(what + " failed, refused: " + answer);
          again = read != read_before || !changed.empty() || !back.empty() || journal_left;
        } else {
          EXPECT_TRUE(Eventually([&] { return Read(r) == r.changed; }))
              << what << " failed, answered " << answer << " but reads " << Read(r);
          EXPECT_TRUE(Settle()) << what;
          if (finished_at_start) FinishAtStart();
          Agrees(what + " failed, answered " + answer);
          done.push_back({what, Judged(Take()), {}});
        }
        keep.reset();
        if (!done.empty() && done.back().failed == what) done.back().log = logs;
        if (again) {
          put_back(what);
          if (HasFatalFailure()) return "";
        }
      }
      if (!finished) {
        ADD_FAILURE() << r.set.method << " made more than " << kMaxCalls << " " << door.name << "s";
        return "";
      }
    }
    return answer;
  }

  // The daemon started again on the root it left, as the reboot that follows does; what the modem
  // keeps is taken once that start has set it.
  void FinishAtStart() {
    KeepModem();
    Stop();
    Run(false);
    EXPECT_TRUE(Settle());
    KeepModem();
  }

  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }

  // A restart of the daemon leaves the modem as it was: what the modem keeps of its own (its
  // system-selection preference, the card's PINs, its message stores and service centre) goes
  // into the state file the next start reads, since the simulator lives in the daemon's process.
  void KeepModem() {
    static const char* const kKept[] = {"nas.mode_pref",
                                        "nas.net_sel_pref",
                                        "nas.gw_acq_order",
                                        "nas.band_pref",
                                        "nas.lte_band_pref",
                                        "uim.pin1",
                                        "uim.pin2",
                                        "wms.smsc",
                                        "wms.stores.uim.messages",
                                        "wms.stores.nv.messages"};
    using Owned = std::unique_ptr<json_object, decltype(&json_object_put)>;
    const Owned got(json_tokener_parse(Modem(R"({"cmd":"get"})").c_str()), json_object_put);
    json_object* state = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(got.get(), "state", &state));
    Owned owned(json_tokener_parse(Slurp("/etc/modem-sim.json").c_str()), json_object_put);
    if (!json_object_is_type(owned.get(), json_type_object)) owned.reset(json_object_new_object());
    for (const std::string path : kKept) {
      json_object *from = state, *to = owned.get();
      std::string name;
      for (size_t start = 0, dot; from; start = dot + 1) {
        dot = std::min(path.find('.', start), path.size());
        name = path.substr(start, dot - start);
        json_object* next = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(from, name.c_str(), &next)) << path;
        from = next;
        if (dot == path.size()) break;
        if (!json_object_object_get_ex(to, name.c_str(), &next)) {
          next = json_object_new_object();
          json_object_object_add(to, name.c_str(), next);
        }
        to = next;
      }
      json_object* kept = nullptr;
      json_object_deep_copy(from, &kept, nullptr);
      // A PIN's state follows from its other members: a state file does not give it.
      if (json_object_is_type(kept, json_type_object)) json_object_object_del(kept, "state");
      json_object_object_add(to, name.c_str(), kept);
    }
    Write("/etc/modem-sim.json", json_object_to_json_string(owned.get()));
  }

  // The firewall's rules while no redo is under way: a connection change has the router put back
  // every rule it lost, and a request the router serves waits for the redo it is doing.
  std::string QuietRules() {
    std::string rules = Take(false).at(kRules);
    for (int i = 0; i < 100; i++) {
      Form("getDMZInfo");
      std::string again = Take(false).at(kRules);
      if (again == rules) break;
      rules = std::move(again);
    }
    return rules;
  }
  // A snapshot as a row is judged by: the firewall's rules once no redo is under way, less those
  // that follow the call, whose moments a row does not choose.
  Snapshot Judged(Snapshot snap) {
    snap[kRules] = Standing(QuietRules());
    return snap;
  }
  // The firewall's rules but those that come and go with the call.
  static std::string Standing(const std::string& rules) {
    std::istringstream in(rules);
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (line.find("TCPMSS") == std::string::npos) out += line + "\n";
    return out;
  }
  // Every rule given twice (a snapshot's rules are sorted).
  static std::string Doubled(const std::string& rules) {
    std::istringstream in(rules);
    std::string out, last;
    for (std::string line; std::getline(in, line); last = line)
      if (line == last) out += line + "\n";
    return out;
  }

  // The files, and with `settings` the database's rows and the simulator's settings too.
  // The wake-lock files hold the last lock name written, not the locks held: a put-back that turns
  // the radio on again writes its lock's name again.
  Snapshot Take(bool settings = true) {
    static const std::set<std::string> kSkipped = {"/velmond.out",
                                                   "/data/velmond.log",
                                                   "/data/velmond_01.log",
                                                   "/var/cmdlog",
                                                   "/var/host_actions",
                                                   "/var/cmdfail",
                                                   "/var/iofault",
                                                   kDbJournal,
                                                   "/var/no_space_refusals",
                                                   "/var/no_space_refusals.new",
                                                   "/sys/power/wake_lock",
                                                   "/sys/power/wake_unlock",
                                                   kDb};
    // Of the stand-ins' own state, what a user sees: the firewall's rules, the interfaces up and
    // the programs running.
    static const std::set<std::string> kSeen = {kRules, kIfaces, kRunning};
    Snapshot snap = kzr_test_root_files(View(), [](const std::string& rel) {
      return !kSkipped.count(rel) && !rel.ends_with("/fill") &&
             (!rel.starts_with("/var/standin/") || kSeen.count(rel));
    });
    // The stand-ins append a rule, an interface or a program where they were asked to insert it
    // or wherever it started: each is a set, and what was taken out and put back is where it was.
    for (const char* seen : {kRules, kIfaces, kRunning}) {
      auto found = snap.find(seen);
      if (found == snap.end()) continue;
      std::istringstream in(found->second);
      std::multiset<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.insert(line);
      found->second.clear();
      for (const std::string& line : lines) found->second += line + "\n";
    }
    if (!settings) return snap;
    // The reports as the SMS module lists them (its report file is among the files): a put-back
    // after a refused delete must give back both.
    snap["<sms reports>"] = Form("getSMSReportlist&pageNum=1");
    // The data counted for the calls goes on whatever a writer does, as the modem's counters do:
    // the usage tables are compared only across a restart (below).
    snap["<database>"] = WithoutUsage(kzr_test_db_dump(View() + kDb, !HotJournal()));
    // A call's starting point is taken anew when the call starts; the card and the last clear
    // are kept, as is each call's record.
    snap[kUsage] = Query("SELECT imsi, clear_history_time FROM usage_info");
    snap[kHistory] = Query("SELECT * FROM usage_history ORDER BY rowid");
    // The modem's settings and message stores the writers reach; its counters and signal move on
    // their own.
    const std::string modem = Modem(R"({"cmd":"get"})");
    for (const char* part : {"state.qcmap", "state.wds.profiles", "state.wms.stores",
                             "state.wms.routes", "state.wms.smsc"})
      snap[part] = Get(modem, part);
    return snap;
  }

  // Waits until the root's files have stayed as they are for a second. A Wi-Fi restart runs as
  // one item on the Wi-Fi module's thread, and its many commands change nothing the root shows
  // until the interface comes up at its end: a getter that thread serves is answered after it.
  bool Settle() {
    Snapshot last;
    std::string moving;
    if (kzr_test_root_settle<std::string>([this] { return Take(false); }, &last, &moving,
                                          [this] {
                                            RouterCaughtUp();
                                            Json("GetMacFilterSettings");
                                          }))
      return true;
    ADD_FAILURE() << "the root does not settle:" << moving;
    return false;
  }

  // The counters and times the getters answer, which go on by themselves: a refused request
  // takes none of them back (a call redone, a total cleared), and moves the time of the last
  // clear not at all. The walk's call carries the simulator's traffic, so they are not zero.
  struct Counter {
    const char* get;
    const char* member;
    bool moves;  // counts on by itself; otherwise stays as it is
  };
  static constexpr Counter kCounters[] = {
      {"GetConnectionState", "result.ConnectionTime", true},
      {"GetUsageRecord", "result.HUseData", true},
      {"GetUsageRecord", "result.RoamUseData", true},
      {"GetUsageRecord", "result.UsedData", true},
      {"GetUsageRecord", "result.UsedTimes", true},
      {"GetUsageRecord", "result.TConnTimes", true},
      {"GetUsageRecord", "result.clear_time", false},
  };
  std::vector<std::string> Counters() {
    std::map<std::string, std::string> answers;
    std::vector<std::string> out;
    for (const Counter& c : kCounters) {
      if (!answers.count(c.get)) answers[c.get] = Json(c.get, "{}");
      out.push_back(Get(answers[c.get], c.member));
    }
    return out;
  }
  // The counters that went back from `was` to `now`, or moved where they may not.
  static std::string WentBack(const std::vector<std::string>& was,
                              const std::vector<std::string>& now) {
    std::string out;
    const auto number = [](const std::string& v) {
      return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
    };
    for (size_t i = 0; i < std::size(kCounters) && i < was.size() && i < now.size(); i++) {
      const Counter& c = kCounters[i];
      const bool back =
          c.moves ? number(was[i]) && number(now[i]) && std::stoull(now[i]) < std::stoull(was[i])
                  : was[i] != now[i];
      if (back) out += std::string(c.get) + " " + c.member + ": " + was[i] + " -> " + now[i] + "\n";
    }
    return out;
  }

  // Reads the device's database as it stands; the daemon may be writing a call's counts. A write
  // that failed part-way leaves a journal that the next open rolls back: this read is that open.
  bool HotJournal() const { return std::filesystem::exists(View() + kDbJournal); }
  std::string Query(const std::string& sql) {
    return kzr_test_db_query(View() + kDb, sql, !HotJournal());
  }

  std::string Send(const Request& q) {
    if (q.kind == E_TN_MSG_REQ) return Form(std::string(q.method) + q.params);
    return Json(q.method, q.params);
  }
  std::string Read(const Row& r) {
    if (std::string(r.get) == walk::kModemState) return Get(Modem(R"({"cmd":"get"})"), r.member);
    if (r.get[0] == '/') {
      const std::string text = ViewText(r.get);
      return text.find(r.changed) != std::string::npos ? r.changed : text;
    }
    const uint32_t kind = r.get_kind ? r.get_kind : r.set.kind;
    if (kind == E_TN_MSG_REQ) return Pick(Form(std::string(r.get) + r.get_params), r.member);
    return Pick(Json(r.get, *r.get_params ? r.get_params : "{}"), r.member);
  }
  // A member of the answer by its dotted path, where a part "key=value" names the first entry of
  // a list whose `key` reads `value` (list entries keep no place across a restart).
  static std::string Pick(const std::string& answer, const std::string& member) {
    std::string path;
    for (size_t start = 0; start <= member.size();) {
      const size_t dot = std::min(member.find('.', start), member.size());
      std::string part = member.substr(start, dot - start);
      const size_t eq = part.find('=');
      if (eq != std::string::npos) {
        int i = 0;
        for (; Get(answer, path + std::to_string(i)) != "<missing>"; i++)
          if (Get(answer, path + std::to_string(i) + "." + part.substr(0, eq)) ==
              part.substr(eq + 1))
            break;
        part = std::to_string(i);
      }
      path += part + (dot < member.size() ? "." : "");
      start = dot + 1;
    }
    return Get(answer, path);
  }
  static bool Error(uint32_t kind, const std::string& answer) {
    if (kind == E_TN_MSG_REQ) return Get(answer, "error") != "0";
    return Get(answer, "error") != "<missing>";
  }
  // Whether the row's request was refused: an error, or an outcome member that says so.
  static bool Refused(const Row& r, const std::string& answer) {
    return Error(r.set.kind, answer) || (r.outcome && Get(answer, r.outcome) != "0");
  }
  void Prepare(const Request& q) {
    if (q.kind == walk::kSql || q.kind == walk::kDefault) return;  // done before the start
    if (q.kind == walk::kFile) return Write(q.method, q.params);
    if (q.kind == walk::kModemCtl) return ModemOk(q.params);
    if (q.kind == walk::kAwait) {
      const std::string awaited = q.params;
      const size_t at = awaited.rfind('=');
      ASSERT_TRUE(Eventually([&] {
        return Get(Json(q.method, "{}"), awaited.substr(0, at)) == awaited.substr(at + 1);
      })) << q.method
          << ": " << awaited;
      return;
    }
    const std::string answer = Send(q);
    ASSERT_FALSE(Error(q.kind, answer)) << q.method << ": " << answer;
  }
  // A command to the modem simulator, which must take it.
  void ModemOk(const std::string& cmd) {
    const std::string answer = Modem(cmd);
    ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << cmd << ": " << answer;
  }
  // A kDefault entry: "table.column" of the shipped defaults given its value.
  void SetDefaultOf(const Request& q) {
    const std::string column = q.method;
    SetDefault(column.substr(0, column.find('.')), column.substr(column.find('.') + 1), q.params);
  }
  // The failing condition set up for one row's request.
  void Fail(const Row& r) {
    if (r.apply == walk::kCommands || r.apply == walk::kMissingPrograms) {
      commands_before_ = CmdLines().size();
      commands_failed_ = true;
      // A rule's look (iptables -C) that fails says nothing of the rule: its exit 1 would say
      // the rule is absent while the stand-in still holds it.
      Write("/var/cmdfail", r.apply == walk::kCommands ? "2 iptables*-C *\n1 *\n" : "127 *\n");
    }
    if (r.apply == walk::kModem)
      Modem(std::string(R"({"cmd":"fail","service":")") + r.service + R"(","count":1000})");
  }
  // Takes the condition away; answers how many commands or modem requests it refused meanwhile
  // (every command run while it stood failed).
  int Unfail(const Row& r) {
    if (r.apply == walk::kCommands || r.apply == walk::kMissingPrograms) {
      std::filesystem::remove(Path("/var/cmdfail"));
      return static_cast<int>(CmdLines().size() - commands_before_);
    }
    if (r.apply == walk::kModem) return std::stoi(Get(Modem(R"({"cmd":"unfail"})"), "served"));
    return 0;
  }
  size_t commands_before_ = 0;
  // Commands of this case have failed: the agreements of modules that do not examine their
  // commands' results are not judged from then on. A restart of the daemon does not put back
  // what such a command left (an interface it did not take down stays up).
  bool commands_failed_ = false;

  // What a busy state's reading reads now.
  std::string Reads(const walk::Reading& r) {
    return Pick(r.kind == E_TN_MSG_REQ ? Form(r.get) : Json(r.get, "{}"), r.member);
  }
  bool On(const walk::State& s) { return Reads(s.on) == s.on.value; }
  // Puts the module in the state a row runs from, unless it is in it; `entered` says whether it
  // was not.
  void EnterUnlessOn(const walk::State& s, bool* entered = nullptr) {
    if (entered) *entered = !On(s);
    if (On(s)) return;
    for (const walk::Step& step : s.enter) ASSERT_NO_FATAL_FAILURE(Do(step));
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(On(s)) << s.name << " was not entered: " << Reads(s.on);
  }
  void Do(const walk::Step& step) {
    const Request& q = step.request;
    if (q.kind == walk::kModemCtl) {
      ASSERT_NO_FATAL_FAILURE(ModemOk(q.params));
    } else if (q.kind == walk::kFile) {
      // Whole or not at all for a reader that may open it at any moment.
      Write(std::string(q.method) + ".new", q.params);
      std::filesystem::rename(Path(std::string(q.method) + ".new"), Path(q.method));
    } else {
      Send(q);  // its answer is not judged: the reading after it is
    }
    if (!step.until.get) return;
    ASSERT_TRUE(Eventually([&] { return Reads(step.until) == step.until.value; }))
        << (q.kind == walk::kModemCtl ? q.params : q.method) << ": " << step.until.get << " "
        << step.until.member << " reads " << Reads(step.until);
  }
  // Enters the state and waits until what entering it set off is over.
  void Enter(const walk::State& b) {
    for (const walk::Step& step : b.enter) ASSERT_NO_FATAL_FAILURE(Do(step));
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(On(b)) << b.name << " did not hold: " << Reads(b.on);
  }
  void Leave(const walk::State& b) {
    if (On(b)) {
      for (const walk::Step& step : b.leave) ASSERT_NO_FATAL_FAILURE(Do(step));
    }
    for (const Request& q : b.clear) ASSERT_NO_FATAL_FAILURE(Do({q}));
    ASSERT_TRUE(Eventually([&] { return !On(b); })) << b.name << " was not left";
  }

  // The update master on port 80 of the test's own loopback, offering a package it can hold back
  // (its scenario file in the root's stand-in state), and the root set up for it before the first
  // start: the update module's keys, the master's validation constant, and the call left to the
  // user, since a call coming up starts an automatic check.
  void ServeUpdates() {
    ASSERT_NO_FATAL_FAILURE(TrustTheMaster(root_));
    ASSERT_EQ(Output("sqlite3 '" + Path(kDb) + "' 'UPDATE Connection SET ConnMode=0'"), "");
    updates_ = std::make_unique<ScratchDir>();
    const std::string files = updates_->file("files");
    std::filesystem::create_directories(files);
    // A cancelled download keeps the chunks the master lets go after it, and the next one goes on
    // from them (with three chunks the fourth row found the package whole): the package has more
    // than a group's rows can take.
    std::string package(12 * kChunk + 1234, '\0');
    for (size_t i = 0; i < package.size(); i++) package[i] = static_cast<char>(i * 131 % 251);
    WriteWholeFile(files + "/update.zip", package);
    Write("/var/standin/update_scenario", "{}");
    update_master_ = std::make_unique<StandInServer>(
        *updates_, std::vector<std::string>{"--port", "80", "--files", files, "--to-version",
                                            kOffer, "--validation-constant", kValidation,
                                            "--scenario", Path("/var/standin/update_scenario")});
    ASSERT_EQ(update_master_->port(), 80);
  }
  std::unique_ptr<ScratchDir> updates_;
  std::unique_ptr<StandInServer> update_master_;

  // Fills again what the rows before freed (a file removed, one written shorter), so that each
  // row's request meets a full device.
  void TopUp() {
    for (const std::string& f : kzr_test_full_device_folders())
      if (std::filesystem::is_directory(View() + f))
        Output("cat /dev/zero >> '" + View() + f + "/fill' 2>/dev/null; true");
  }

  // The writes the daemon's helpers saw refused for lack of space so far.
  unsigned long NoSpaceRefusals() {
    const std::string text = Slurp("/var/no_space_refusals");
    return text.empty() ? 0 : std::stoul(text);
  }
};

class WriterWalk : public WalkDaemon, public ::testing::WithParamInterface<Case> {
 protected:
  // A case this run leaves out is skipped before its root is made: on a small machine most are.
  void SetUp() override {
    const Condition condition = GetParam().condition;
    if (condition == kFullDisk) {
      const std::string missing = kzr_test_full_disk_missing();
      if (!missing.empty()) {
        GTEST_SKIP() << missing;
      }
    }
    if (condition == kIoFaults) {
      const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
      EXPECT_TRUE(kzr_io_walk_row(std::string(info->test_suite_name()) + "." + info->name()))
          << "ctest runs leave this I/O-fault row out only by its name";
      const std::string left_out = IoRowLeftOut(GetParam(), Cases());
      if (!left_out.empty()) {
        GTEST_SKIP() << left_out;
      }
    } else {
      KZR_SHARE_OR_SKIP();
    }
    WalkDaemon::SetUp();
  }
};

TEST_P(WriterWalk, AnErrorChangesNothingAndASuccessLasts) {
  const Group& g = *GetParam().group;
  const Condition condition = GetParam().condition;
  const walk::State* from = GetParam().state;
  // A state held through each row's request, or one the rows start from.
  const walk::State* busy = from && from->held ? from : nullptr;
  const walk::State* state = from && !from->held ? from : nullptr;
  if (from) time_scale_ = from->time_scale;
  binary_ =
      kzr_test_binary_dir() + "/bin/" + (busy && busy->program ? busy->program : g.program);
  if (condition == kIoFaults) {
    ASSERT_NO_FATAL_FAILURE(PreloadFaults());
  }
  const Chip& chip = *GetParam().chip;
  if (chip.gone) std::filesystem::remove_all(Path(chip.gone));
  for (const Request& q : chip.root) {
    if (q.kind == walk::kFile) {
      std::filesystem::create_directories(std::filesystem::path(Path(q.method)).parent_path());
      Write(q.method, q.params);
    }
    if (q.kind == walk::kDefault) SetDefaultOf(q);
  }
  // A local time server synchronises the daemon's clock, so the call's traffic is counted.
  std::unique_ptr<NtpServer> ntp;
  if (g.flags & walk::kCounted) {
    if (!kzr_test_netns_error.empty())
      GTEST_SKIP() << "no network namespace: " << kzr_test_netns_error;
    ntp = std::make_unique<NtpServer>();
    ASSERT_TRUE(ntp->bound());
  }
  if (busy && busy->update_server) {
    if (!kzr_test_netns_error.empty())
      GTEST_SKIP() << "no network namespace: " << kzr_test_netns_error;
    ASSERT_NO_FATAL_FAILURE(ServeUpdates());
  }
  for (const Request& q : g.prep) {
    if (q.kind == walk::kSql) {
      std::string sql;  // in single quotes for the shell
      for (const char* c = q.params; *c; c++) sql += *c == '\'' ? "'\\''" : std::string(1, *c);
      ASSERT_EQ(Output("sqlite3 '" + Path(kDb) + "' '" + sql + "'"), "") << q.params;
    }
    if (q.kind == walk::kDefault) SetDefaultOf(q);
  }
  if (from)
    for (const Request& q : from->variant) SetDefaultOf(q);
  // The prepared root, a database made from changed defaults included, is what each condition
  // starts on; SQL alone needs no start. A full device was started before it filled up, so what
  // a first start writes is in place.
  if (condition == kFullDisk || !chip.root.empty() || (from && !from->variant.empty()) ||
      std::any_of(g.prep.begin(), g.prep.end(),
                  [](const Request& q) { return q.kind != walk::kSql; })) {
    ASSERT_NO_FATAL_FAILURE(Run(false));
    for (const Request& q : g.prep) ASSERT_NO_FATAL_FAILURE(Prepare(q));
    if (state) {
      ASSERT_NO_FATAL_FAILURE(EnterUnlessOn(*state));
    }
    ASSERT_TRUE(Settle());
    if (condition == kFullDisk || (g.flags & walk::kRestartAfterPrep)) {
      ASSERT_NO_FATAL_FAILURE(KeepModem());
      Stop();
    }
  }
  if (!Running()) {
    ASSERT_NO_FATAL_FAILURE(Run(condition == kFullDisk));
  }
  if (g.flags & walk::kCounted) {
    ASSERT_TRUE(Eventually([&] {
      const std::string used = Get(Json("GetUsageRecord"), "result.HUseData");
      return used != "0" && used.find_first_not_of("0123456789") == std::string::npos;
    })) << Json("GetUsageRecord");
  }

  // Each row's request, and what its getter must read after the restart.
  struct Outcome {
    const Row* row;
    std::string expected;
  };
  std::vector<Outcome> outcomes;
  for (const Row& r : g.rows) {
    if (condition == kApplyFails && r.apply == walk::kStoreOnly) continue;
    if (busy && LeftOut(busy->left_out, r)) continue;
    if (state && LeftOut(state->left_out, r)) continue;
    SCOPED_TRACE(r.set.method);
    if (state) {
      bool entered = false;
      ASSERT_NO_FATAL_FAILURE(EnterUnlessOn(*state, &entered));
      // Entered again after a row that left it (a switch-on from Wi-Fi off): what the state shows
      // is what that row's getter reads last.
      if (entered)
        for (Outcome& o : outcomes)
          if (ShowsTheState(*o.row, state->on)) o.expected = state->on.value;
    }
    const std::string read_before = Read(r);
    // From a state that already shows the change, the request must keep it.
    if (!state) {
      EXPECT_NE(read_before, r.changed) << "the row's request must change something";
    }
    if (read_before == r.changed && !state) continue;
    if (busy) {
      // Taken before the state is entered, so that it holds through as few requests as it may.
      const std::vector<std::string> counters = Counters();
      ASSERT_NO_FATAL_FAILURE(Enter(*busy));
      const Snapshot before = Judged(Take());
      const std::string read_busy = Read(r);
      EXPECT_TRUE(On(*busy)) << busy->name << " ended before the request";
      const std::string answer = Send(r.set);
      const bool refused = Refused(r, answer);
      if (refused) {
        // Refused for the state, which held through the request: nothing changed.
        EXPECT_TRUE(On(*busy)) << busy->name << " ended within the request: " << answer;
        EXPECT_EQ(Read(r), read_busy);
        EXPECT_EQ(Changed(before, Judged(Take())), "") << answer;
        EXPECT_EQ(WentBack(counters, Counters()), "") << answer;
      }
      ASSERT_NO_FATAL_FAILURE(Leave(*busy));
      // Nor is a refused request carried out once the state is over.
      if (refused) {
        EXPECT_EQ(Read(r), read_before) << answer;
      } else {
        EXPECT_TRUE(Eventually([&] { return Read(r) == r.changed; })) << answer << Read(r);
      }
      outcomes.push_back({&r, r.after_restart ? r.after_restart
                              : refused       ? read_before
                                              : r.changed});
      ASSERT_TRUE(Settle());
      Agrees(std::string(busy->name) + " left: " + answer);
      continue;
    }
    Snapshot before = Judged(Take());
    const bool fail = condition == kApplyFails;
    // A Wi-Fi request meeting an AP an earlier refused row left down runs no command: it is kept
    // for the start that brings the AP up, or answered as with Wi-Fi off.
    const bool ap_down = fail && GetParam().area == &walk::kWifi &&
                         Pick(Form("getWlanInfo"), "wifi_state") == "0";
    const size_t log_before = condition != kNormal ? Slurp("/velmond.out").size() : 0;
    if (condition == kFullDisk) TopUp();
    const unsigned long refused_before = NoSpaceRefusals();
    const std::vector<std::string> counters = Counters();
    if (fail) Fail(r);
    const bool failing_ios = condition == kIoFaults && &r == &g.rows[GetParam().row];
    const std::string answer =
        failing_ios ? FailEachIo(r, GetParam().slice, before, read_before,
                                 g.flags & (walk::kFinishedAtStart | walk::kRebootFinishes))
                    : Send(r.set);
    if (HasFatalFailure()) return;
    // A row whose condition refused nothing proves nothing of it: its apply reaches elsewhere,
    // or happens after the answer, where no failure can be answered. The table says why where
    // that is so. (Other modules' polls may run a command in a row's time, so a row with a reason
    // is not required to meet none.)
    if (fail) {
      EXPECT_TRUE(Unfail(r) > 0 || r.blind || (state && state->blind) || ap_down)
          << "the condition refused nothing: " << answer << "\nthe daemon meanwhile:\n"
          << Slurp("/velmond.out").substr(log_before);
    }
    if (condition == kFullDisk) {
      // A request that finds its change already there has nothing to write.
      EXPECT_TRUE(NoSpaceRefusals() > refused_before || r.full_blind ||
                  (state && (state->full_blind || read_before == r.changed)))
          << "the full device refused no write: " << answer << "\nthe daemon meanwhile:\n"
          << Slurp("/velmond.out").substr(log_before);
    }
    if (condition == kNormal || condition == kIoFaults || !Refused(r, answer)) {
      EXPECT_FALSE(Refused(r, answer)) << answer;
      EXPECT_TRUE(Eventually([&] { return Read(r) == r.changed; })) << Read(r);
      outcomes.push_back({&r, r.after_restart ? r.after_restart : r.changed});
    } else {
      EXPECT_EQ(Read(r), read_before);
      EXPECT_EQ(Changed(before, Judged(Take())), "");
      EXPECT_EQ(WentBack(counters, Counters()), "") << answer;
      outcomes.push_back({&r, r.after_restart ? r.after_restart : read_before});
    }
    ASSERT_TRUE(Settle());
    Agrees(answer);
    // The rows after the one whose I/Os fail have cases of their own.
    if (failing_ios) break;
  }

  ASSERT_NO_FATAL_FAILURE(KeepModem());
  Snapshot end = Take();
  end[kRules] = QuietRules();
  ASSERT_NO_FATAL_FAILURE(StopFull());
  ASSERT_NO_FATAL_FAILURE(Run(false));
  if (busy) {
    EXPECT_FALSE(On(*busy)) << busy->name << " outlived the restart";
  }
  for (const Outcome& o : outcomes) {
    // A file getter holds each row's own text and a session's row reads what it says; a getter's
    // member answers its last change.
    const Outcome* last = &o;
    if (o.row->get[0] != '/' && !o.row->after_restart)
      for (const Outcome& later : outcomes)
        if (!later.row->after_restart && SameReading(*later.row, *o.row)) last = &later;
    EXPECT_EQ(Read(*o.row), last->expected) << o.row->set.method;
  }
  EXPECT_TRUE(Settle());
  Agrees("the restart");
  if (g.flags & walk::kFinishedAtStart) return;
  // In every condition the start leaves the firewall's rules as they were, none doubled, and
  // the usage tables as the last run left them: the calls' records stay, the new call's is added.
  // The MSS rule follows the call, which may be coming up or going down at either snapshot: it is
  // only never doubled.
  EXPECT_TRUE(Eventually([&] { return Standing(QuietRules()) == Standing(end.at(kRules)); }))
      << end.at(kRules) << "now:\n"
      << QuietRules();
  Snapshot after = Take();
  EXPECT_EQ(Doubled(QuietRules()), "");
  after[kRules] = end.at(kRules);  // compared above
  EXPECT_EQ(end.at(kUsage), after.at(kUsage));
  {
    // A call's record is known by its start; its counts may have moved once more before the stop.
    std::istringstream was(end.at(kHistory));
    for (std::string record; std::getline(was, record);) {
      const std::string start = "\n" + record.substr(0, record.find('|') + 1);
      EXPECT_NE(("\n" + after.at(kHistory)).find(start), std::string::npos)
          << record << "\nnot in\n"
          << after.at(kHistory);
    }
  }
  if (condition == kNormal || condition == kBusy || condition == kIoFaults) return;
  LeaveOutFresh(after, end);
  EXPECT_EQ(Changed(end, after), "");
}

// SMSC, then an SMS-DELIVER with the GSM text "hello" from +33612345678, and the same from
// +33612345978 as a class-0 message.
#define SMS_HELLO "07913306091093F0040B913316325476F800004230500100008005E8329BFD06"
#define SMS_FLASH "040B913316325479F800104230500100008005E8329BFD06"
// A delivery report (message delivered) for a message to +33612345678.
#define SMS_REPORT "06050B913316325476F8425060011121004250600111220000"

// What the readers find on the root: messages unread and read in both stores, a class-0 message
// the modem handed over, a sent message and its delivery report, blocked and connected devices and
// a forward.
const std::vector<Request> kReaderData = {
    {walk::kModemCtl, "",
     R"({"cmd":"sms_deliver","storage":"nv","tag":1,"pdu":")" SMS_HELLO R"("})"},
    {walk::kModemCtl, "",
     R"({"cmd":"sms_deliver","storage":"nv","tag":0,"pdu":")" SMS_HELLO R"("})"},
    {walk::kModemCtl, "",
     R"({"cmd":"sms_deliver","storage":"uim","tag":1,"pdu":")" SMS_HELLO R"("})"},
    {walk::kModemCtl, "", R"({"cmd":"sms_deliver","route":"transfer","pdu":")" SMS_FLASH R"("})"},
    // The report answers a message sent to +33612345678, which the network numbered 5.
    {walk::kModemCtl, "", R"({"cmd":"sms_send_reply","reply":"ok","tp_mr":5})"},
    {walk::J, "SendSMS", R"({"PhoneNumber":["+33612345678"],"SMSContent":"sent","SMSId":-1})"},
    {walk::kAwait, "GetSendSMSResult", "result.SendStatus=2"},
    {walk::kModemCtl, "", R"({"cmd":"sms_deliver","route":"transfer","pdu":")" SMS_REPORT R"("})"},
    {walk::J, "SetConnectedDeviceBlock", R"({"DeviceName":"a","MacAddress":"00:11:22:33:44:0A"})"},
    {walk::kFile, "/var/standin/stations", "00:11:22:33:44:99 10\n"},
    {walk::J, "addPortFwding",
     R"({"private_ip":"192.168.0.41","private_port":"80","global_port":"8041",)"
     R"("fwding_protocol":6})"},
};

class ReaderWalk : public WalkDaemon {};

// A method named as a question counts as a reader only when it changes nothing, with data present
// that a reader might touch: each one is called in turn on one daemon, and the root (files,
// database, firewall rules, the simulator's messages) must stay as it was.
TEST_F(ReaderWalk, EveryReaderChangesNothing) {
  binary_ = kzr_test_binary_dir() + "/bin/velmond_fota";
  ASSERT_NO_FATAL_FAILURE(Run(false));
  for (const Request& q : kReaderData) ASSERT_NO_FATAL_FAILURE(Prepare(q));
  ASSERT_TRUE(Settle());
  const Snapshot start = Take();
  Snapshot before = start;
  const std::string not_started = std::to_string(KZR_ERR_MODULE_NOT_STARTED);
  for (const auto& [kind, method] : Readers()) {
    const Request q = {kind, method.c_str(), kind == walk::J ? "{}" : ""};
    const std::string answer = Send(q);
    Snapshot after = Take();
    EXPECT_EQ(Changed(before, after), "") << method << ": " << answer.substr(0, 300);
    EXPECT_EQ(answer.find(not_started), std::string::npos) << method << " checks nothing";
    before = std::move(after);
  }
  // What a reader started lands later: the root settles where it started.
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Changed(start, Take()), "");
}

// At the level a run starts at when none was set, a reader asked again writes no log line: what it
// meets again (a missing table, a value outside its map, a refusal of the same kind) was written
// when it began, on the first call.
TEST_F(ReaderWalk, NoReaderAskedAgainWritesTheLogAtTheDefaultLevel) {
  binary_ = kzr_test_binary_dir() + "/bin/velmond_fota";
  std::filesystem::remove(Path("/kzr-resource/bin/log_level"));
  ASSERT_NO_FATAL_FAILURE(Run(false));
  for (const Request& q : kReaderData) ASSERT_NO_FATAL_FAILURE(Prepare(q));
  ASSERT_TRUE(Settle());
  for (const auto& [kind, method] : Readers()) {
    const Request q = {kind, method.c_str(), kind == walk::J ? "{}" : ""};
    std::string answer = Send(q);
    const size_t from = Slurp("/velmond.out").size();
    for (int i = 0; i < 20; i++) answer = Send(q);
    std::string lines;
    const std::string added = Slurp("/velmond.out").substr(from);
    for (size_t at = 0, nl; (nl = added.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string line = added.substr(at, nl + 1 - at);
      // The time client's lines are its server's, whatever the requests do.
      if (line.rfind("primary_loop(", 0) != 0 && line.rfind("ntp_send_request(", 0) != 0)
        lines += line;
    }
    EXPECT_EQ(lines, "") << (kind == walk::J ? "json " : "form ") << method << ": "
                         << answer.substr(0, 300);
  }
}

// A writer of each module kept in flight across a restore and across a factory reset: the settings
// the reboot starts on are those the same restore or reset gives with nothing in flight, the
// backup's or the factory's. A writer either finished before the settings were taken, or was
// refused.
class ReplaceWalk : public WalkDaemon {
 protected:
  struct Writer {
    const Area* area;
    const Group* group;
  };
  // Of each area, its first group that the daemon with every module runs, whose outcome no start
  // of its own finishes: its first row is the writer kept in flight.
  static std::vector<Writer> Writers() {
    constexpr unsigned kOwnStart = walk::kFinishedAtStart | walk::kCounted | walk::kRebootFinishes;
    std::vector<Writer> out;
    for (const Area* area : kAreas) {
      for (const Group& g : area->groups) {
        if ((g.flags & kOwnStart) || g.rows.empty() ||
            (strcmp(g.program, "velmond") != 0 && strcmp(g.program, "velmond_fota") != 0))
          continue;
        out.push_back({area, &g});
        break;
      }
    }
    return out;
  }
  // The settings of a snapshot: the files a restore or reset replaces, and the database.
  static Snapshot Settings(const Snapshot& snap) {
    Snapshot out;
    for (const auto& [path, text] : snap)
      if (path == "<database>" || kzr_sys_settings_file(path.c_str())) out[path] = text;
    return out;
  }
  // The settings after the restart that follows `replace`, with the writer's group prepared and
  // its first request (when given) sent again and again from before it until its reboot is
  // recorded.
  Snapshot Replaced(const Request& replace, const Group* writer) {
    Write("/var/host_actions", "");
    if (writer)
      for (const Request& q : writer->prep) Prepare(q);
    std::atomic<int> sent{0};
    std::optional<kzr_test_loop> loop;
    if (writer)
      loop.emplace([&] {
        Send(writer->rows[0].set);
        sent++;
      });
    if (writer) {
      EXPECT_TRUE(Eventually([&] { return sent.load() > 0; }));
    }
    const std::string answer = Send(replace);
    EXPECT_EQ(Get(answer, "error"), "<missing>") << answer;
    EXPECT_TRUE(Eventually(
        [&] { return Slurp("/var/host_actions").find("reboot 0x1234567") != std::string::npos; }));
    // The request in flight at the answer, and one sent after it, are over.
    const int at_answer = sent.load();
    if (writer) {
      EXPECT_TRUE(Eventually([&] { return sent.load() >= at_answer + 2; }));
    }
    if (loop) loop->stop();
    Stop();
    Run(false);
    EXPECT_TRUE(Settle());
    return Settings(Take());
  }
};

TEST_F(ReplaceWalk, AWriterOfEachModuleInFlightLeavesTheBackupOrTheFactory) {
  binary_ = kzr_test_binary_dir() + "/bin/velmond_fota";
  ASSERT_NO_FATAL_FAILURE(Run(false));
  ASSERT_TRUE(Settle());
  ASSERT_EQ(Get(Json("SetDeviceBackup"), "error"), "<missing>");
  const std::vector<Writer> writers = Writers();
  ASSERT_EQ(writers.size(), std::size(kAreas)) << "an area without a writer to keep in flight";
  for (const Request& replace :
       {Request{walk::J, "SetAppRestoreBackup", "{}"}, Request{walk::J, "SetDeviceReset", "{}"}}) {
    SCOPED_TRACE(replace.method);
    for (const Writer& w : writers) {
      const Request& q = w.group->rows[0].set;
      SCOPED_TRACE(std::string(w.area->name) + ": " + q.method + " " + q.params);
      const Snapshot in_flight = Replaced(replace, w.group);
      // The same again with nothing in flight, from where that left the device: what a writer
      // finished before the settings were taken, in a file the reset leaves alone, is in both.
      EXPECT_EQ(Changed(Replaced(replace, nullptr), in_flight), "");
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const char* kConditions[] = {"Normal", "FullDisk", "ApplyFails", "Busy", "IoFaults"};
  const Chip* chip = info.param.chip;
  return std::string(info.param.area->name) + "_" + info.param.group->name + "_" +
         kConditions[info.param.condition] + (chip == kChips ? "" : std::string("_") + chip->name) +
         (info.param.state
              ? std::string(info.param.state->held ? "" : "From") + info.param.state->name
              : "") +
         (info.param.condition == kIoFaults ? "_" + std::to_string(info.param.row) : "") +
         (info.param.condition == kIoFaults && info.param.group->rows[info.param.row].io_slices > 1
              ? "_" + std::to_string(info.param.slice + 1) + "of" +
                    std::to_string(info.param.group->rows[info.param.row].io_slices)
              : "");
}

INSTANTIATE_TEST_SUITE_P(Rows, WriterWalk, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace

// The update master needs port 80: the program runs in a network namespace of its own.
int main(int argc, char** argv) {
  kzr_test_netns_error = kzr_test_enter_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
