// Every method of both web method tables given wrong values, one parameter at a time: the JSON-RPC
// methods of the shipped method file and the form-style methods of the daemon's own table. The
// parameters walked are every key the parameter tables give the modules of the method's steps, so
// a new parameter is walked without a change here. One daemon per method; the device root is
// fingerprinted before and after each case.
//
// A case whose parameter the act read (the reader logs each parameter it looks up) must change
// nothing; a method that writes must also answer it with an error. A method whose empty request
// is refused must refuse every case, read or not (its act may read a list by its key). Every
// answer must be valid JSON and the daemon must live on.
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "db_text.h"
#include "input_walk/whole_requests.h"
#include "kzr_common/kzr_oem_framework.h"
#include "kzr_main/kzr_oem_tn_web_table.h"
#include "kzr_test_dirs.h"
#include "kzr_test_share.h"
#include "modem_client.h"
#include "root_files.h"
#include "web_daemon.h"
#include "writer_walk/walk_rows.h"

namespace {

struct Method {
  uint32_t kind;  // E_JSON_MSG_REQ or E_TN_MSG_REQ
  std::string name;
  std::vector<int32_t> modules;
};

void PrintTo(const Method& m, std::ostream* os) { *os << m.name; }

std::string KindName(uint32_t kind) { return kind == E_JSON_MSG_REQ ? "json" : "form"; }

// The shipped JSON-RPC method file: records of {"req": name, "info": [{"module": …}, …]} between
// lines of ";".
std::vector<Method> JsonMethods() {
  std::ifstream in(kzr_test_source_dir() +
                   "/resources/root/kzr-resource/resource/kzrcfg/json_req_config_file");
  std::vector<Method> out;
  for (std::string line; std::getline(in, line);) {
    json_object* rec = json_tokener_parse(line.c_str());
    json_object *req = nullptr, *info = nullptr;
    if (rec && json_object_object_get_ex(rec, "req", &req) &&
        json_object_object_get_ex(rec, "info", &info)) {
      Method m{E_JSON_MSG_REQ, json_object_get_string(req), {}};
      for (size_t i = 0; i < json_object_array_length(info); i++) {
        json_object* module = nullptr;
        if (json_object_object_get_ex(json_object_array_get_idx(info, i), "module", &module))
          m.modules.push_back(json_object_get_int(module));
      }
      out.push_back(m);
    }
    json_object_put(rec);
  }
  return out;
}

// The form-style method table the daemon enters at start-up.
std::vector<Method> FormMethods() {
  std::vector<Method> out;
  kzr_oem_tn_web_for_each_row(
      [](const kzr_web_req_row* row, void* arg) {
        Method m{E_TN_MSG_REQ, row->method_name, {}};
        for (const kzr_web_req_step* s = row->steps; s->module_id != KZR_WEB_STEP_END; s++)
          m.modules.push_back(s->module_id);
        static_cast<std::vector<Method>*>(arg)->push_back(m);
      },
      &out);
  return out;
}

// The modules of a method's steps, from its table.
std::vector<int32_t> ModulesOf(uint32_t kind, const std::string& name) {
  for (const Method& m : kind == E_JSON_MSG_REQ ? JsonMethods() : FormMethods())
    if (m.name == name) return m.modules;
  return {};
}

struct Param {
  std::string key;
  uint16_t type;
  bool operator<(const Param& o) const { return std::tie(key, type) < std::tie(o.key, o.type); }
};

// Every parameter key (with its type) that the request kind's table gives the method's modules.
std::set<Param> ParamsOf(const Method& m) {
  std::set<Param> out;
  for (int32_t module : std::set<int32_t>(m.modules.begin(), m.modules.end())) {
    for (int32_t id = 0; id <= UINT16_MAX; id++) {
      uint16_t type = 0;
      char name[KZR_PARAM_NAME_LEN] = {};
      int rc = m.kind == E_JSON_MSG_REQ
                   ? kzr_oem_json_get_param_info(module, id, &type, name, sizeof name)
                   : kzr_oem_tn_get_param_info(module, id, &type, name, sizeof name);
      if (rc == 0) out.insert({name, type});
    }
  }
  return out;
}

// The wrong values of a parameter type, as the request text carries them: JSON text for
// JSON-RPC, percent-encoded text for form style.
std::vector<std::string> WrongValues(uint32_t kind, uint16_t type) {
  const std::string long_text(4096, 'a');
  const bool json = kind == E_JSON_MSG_REQ;
  switch (type) {
    case E_PARAM_U8:
    case E_PARAM_U16:
    case E_PARAM_INT:
    case E_PARAM_U32:
    case E_PARAM_ENUM: {
      // Just past the type's width, and a negative for an unsigned type.
      static const std::map<uint16_t, std::vector<std::string>> kEdges = {
          {E_PARAM_U8, {"256", "-1"}},
          {E_PARAM_U16, {"65536", "-1"}},
          {E_PARAM_U32, {"4294967296", "-1"}},
          {E_PARAM_INT, {"2147483648", "-2147483649"}},
          {E_PARAM_ENUM, {"2147483648", "-2147483649"}},
      };
      std::vector<std::string> v =
          json ? std::vector<std::string>{R"("1")", R"("1;x")", "true", "{}", "[]", "1.5", "null"}
               : std::vector<std::string>{"1;x", "x", "1.5", "", "0x1", "[1,2]", "%FF", "1%01"};
      for (const std::string& e : kEdges.at(type)) v.push_back(e);
      return v;
    }
    case E_PARAM_U64:
    case E_PARAM_I64:
    case E_PARAM_F32:
      return json ? std::vector<std::string>{R"("1")", "true", "{}", "[]"}
                  : std::vector<std::string>{"1;x", "x", "[1,2]", "%FF"};
    case E_PARAM_STR:
      return json ? std::vector<std::string>{"1",
                                             "true",
                                             "{}",
                                             "[]",
                                             "1.5",
                                             "\"\xff\xfenet\"",
                                             R"("a\u0001b")",
                                             R"("goodtext\u0000 rest")",
                                             "\"" + long_text + "\""}
                  : std::vector<std::string>{"%FF%FEnet", "a%01b", "goodtext%00rest", long_text,
                                             "[a,b]"};
    default:  // a list or object the act walks itself
      return json ? std::vector<std::string>{R"("x")",
                                             "1",
                                             "true",
                                             "1.5",
                                             "[1.5]",
                                             "[\"\xff\xfe\"]",
                                             R"(["a\u0001b"])",
                                             R"(["a\u0000b"])",
                                             "[[]]"}
                  : std::vector<std::string>{"x", "[%FF%FE]", "[a%01b]", "[a%00b]", "[1.5]"};
  }
}

// One element each list parameter takes, as the request text carries it, and the members the act
// needs beside the list to read it ("%d": the list's length): a wrong element after a good one
// shows whether the act reads on past index 0. Objects are JSON text in both kinds of request.
struct ListSample {
  uint32_t kind;
  const char* key;
  const char* element;
  const char* beside;  // JSON members, or form-style pieces
};
constexpr ListSample kListSamples[] = {
    {E_JSON_MSG_REQ, "PhoneNumber", R"("+33611111111")", R"("SMSContent":"walk","SMSId":0)"},
    {E_JSON_MSG_REQ, "MacAllowList", R"("AA:BB:CC:DD:EE:01")", R"("filter_policy":1)"},
    {E_JSON_MSG_REQ, "MacDenyList", R"("AA:BB:CC:DD:EE:01")", R"("filter_policy":2)"},
    {E_JSON_MSG_REQ, "UrlAllowList", R"("example.com")", R"("filter_policy":1)"},
    {E_JSON_MSG_REQ, "UrlDenyList", R"("example.com")", R"("filter_policy":2)"},
    {E_JSON_MSG_REQ, "APList",
     R"({"WlanAPID":0,"Ssid":"Home3","SsidHidden":0,"Channel":0,"SecurityMode":3,"WpaType":1,)"
     R"("WpaKey":"goodkey1","CountryCode":"US","ApIsolation":0})",
     ""},
    {E_JSON_MSG_REQ, "portfwd_list",
     R"({"private_ip":"192.168.0.50","private_port":"8080","global_port":"80",)"
     R"("fwding_protocol":6,"fwding_status":1})",
     R"("total_num":%d)"},
    {E_TN_MSG_REQ, "MacBlackList", "AA:BB:CC:DD:EE:01", "filter_policy=2"},
    {E_TN_MSG_REQ, "MacBlackList_ssid2", "AA:BB:CC:DD:EE:01", "filter_policy_ssid2=2"},
    {E_TN_MSG_REQ, "portfwd_list",
     R"({"private_ip":"192.168.0.50","private_port":"8080","global_port":"80",)"
     R"("fwding_protocol":6,"fwding_status":1})",
     "total_num=%d"},
    // Form-style lists the table declares by their element's type: every index is walked too.
    {E_TN_MSG_REQ, "sms_id", "65537", ""},
    {E_TN_MSG_REQ, "sms_number", "33611111111", "action_type=save&sms_content=walk&sms_id=-1"},
};

const ListSample* SampleOf(uint32_t kind, const std::string& key) {
  for (const ListSample& s : kListSamples)
    if (s.kind == kind && key == s.key) return &s;
  return nullptr;
}

bool IsList(uint16_t type) {
  return type == E_PARAM_ARRAY || type == E_PARAM_JSON || type == E_PARAM_STRUCT;
}

// A wrong list value and its number of elements.
struct ListCase {
  std::string value;
  int count;
};

// An object with one member given one wrong value of the member's type.
struct WrongMember {
  std::string key, value, object;  // the member, its wrong value, the object's text with it
};

// Each member of an object given each wrong value of its own type (`types`, by key; text
// otherwise); none when the text is no object.
std::vector<WrongMember> EachWrongMember(const std::string& object,
                                         const std::map<std::string, uint16_t>& types) {
  std::vector<WrongMember> out;
  json_object* obj = json_tokener_parse(object.c_str());
  if (json_object_is_type(obj, json_type_object)) {
    json_object_object_foreach(obj, key, val) {
      (void)val;
      auto at = types.find(key);
      const uint16_t type = at == types.end() ? uint16_t{E_PARAM_STR} : at->second;
      for (const std::string& w : WrongValues(E_JSON_MSG_REQ, type)) {
        json_object* bad = json_tokener_parse(object.c_str());
        json_object_object_add(bad, key, json_tokener_parse(w.c_str()));
        out.push_back({key, w, json_object_to_json_string_ext(bad, JSON_C_TO_STRING_PLAIN)});
        json_object_put(bad);
      }
    }
  }
  json_object_put(obj);
  return out;
}

// Wrong elements of a list with the sample element: every wrong element after the sample, at
// index 1; a wrong member of an object also alone, at index 0. An object's members take the wrong
// values of their own types (`types`, by key).
std::vector<ListCase> WrongElements(const ListSample& sample,
                                    const std::map<std::string, uint16_t>& types) {
  const std::string good = sample.element;
  std::vector<ListCase> out;
  auto after_good = [&](const std::string& e) { out.push_back({"[" + good + "," + e + "]", 2}); };
  json_object* obj = json_tokener_parse(good.c_str());
  if (json_object_is_type(obj, json_type_object)) {
    for (const char* e : {R"("x")", "1", "null", "[]"}) after_good(e);
    for (const WrongMember& m : EachWrongMember(good, types)) {
      out.push_back({"[" + m.object + "]", 1});
      after_good(m.object);
    }
  } else if (sample.kind == E_JSON_MSG_REQ) {
    for (const char* e :
         {"1", "true", "1.5", "null", "{}", "[]", "\"\xff\xfe\"", R"("a\u0001b")", R"("a\u0000b")"})
      after_good(e);
  } else {
    for (const char* e : {"%FF%FE", "a%01b", "a%00b"}) after_good(e);
  }
  json_object_put(obj);
  return out;
}

// Methods that only read: an unreadable value may be answered either way, but must change
// nothing and still be answered with valid JSON.
bool ReadsOnly(const std::string& method) {
  return method.size() >= 3 && strncasecmp(method.c_str(), "get", 3) == 0;
}

// Whether the whole-request walk has a row for the method, or the table its reason for none.
bool WholeKnown(uint32_t kind, const std::string& method) {
  for (const whole::Group& g : whole::Groups())
    for (const whole::Row& r : g.rows)
      if (r.request.kind == kind && method == r.request.method) return true;
  for (const whole::Unwalked& u : whole::UnwalkedWriters())
    if (u.kind == kind && method == u.method) return true;
  return false;
}

// Methods that legitimately accept a wrong-looking value of a parameter (every parameter when the
// key is empty), with the reason.
struct Accepted {
  uint32_t kind;
  const char* method;
  const char* key;
  const char* reason;
};
constexpr Accepted kAccepted[] = {
    {E_TN_MSG_REQ, "checkFileExistsState", "",
     "a question: a name that cannot be read is answered 'not there' (State 1), as a missing one "
     "is, and nothing is touched"},
};

bool IsAccepted(uint32_t kind, const std::string& method, const std::string& key) {
  return std::any_of(std::begin(kAccepted), std::end(kAccepted), [&](const Accepted& a) {
    return a.kind == kind && method == a.method && (!*a.key || key == a.key);
  });
}

// The device root as path -> fingerprint of its content (directories too), without the daemon's
// logs and the stand-ins' own state.
using Snapshot = RootFilesOf<size_t>;

const std::string kNotStarted = std::to_string(KZR_ERR_MODULE_NOT_STARTED);
// What lstat says of a file: inode, size and modification time.
using Stat = std::tuple<ino_t, off_t, time_t, long>;

// A daemon under a device root fingerprinted around each request.
class WalkRoot : public WebDaemon {
 protected:
  // The plain start-up leaves the update module out: `fota` has the program that starts it beside
  // the others run instead.
  void StartWalkDaemon(bool fota) {
    Write("/kzr-resource/resource/velmond_log_enable", "");
    if (fota) binary_ = kzr_test_binary_dir() + "/bin/velmond_fota";
    StartDaemon("", {"KZR_TIME_SCALE=20"});
    // The Wi-Fi start-up and the SIM are done: what the modules do by themselves at start is over.
    ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
    ASSERT_TRUE(Eventually([&] { return Get(Json("GetSimStatus"), "result.SIMState") == "7"; }));
    // The start-up call's status changes have the router redo its firewall on its own thread:
    // that lands before the first case, not inside one.
    ASSERT_TRUE(Settle());
  }

  // A file's content is read again only when its status says it may have changed. Left out: the
  // logs, the stand-ins' own state, and the record of machine actions, where a reboot an
  // accepted request asked for lands seconds later, in another case (a writer that accepts is
  // caught by its answer). With `whole_` the firewall stand-in's rules (as a set: a rule taken out
  // and put back is where it was) and the simulator's settings and message stores are in too.
  Snapshot Take() {
    static const std::set<std::string> kSkipped = {"/velmond.out", "/data/velmond.log",
                                                   "/data/velmond_01.log", "/var/host_actions"};
    const bool whole = whole_;
    Snapshot snap = kzr_test_root_walk<size_t>(
        root_,
        [whole](const std::string& rel) {
          if (rel == "/var/standin") return whole;
          return !kSkipped.count(rel) &&
                 (!rel.starts_with("/var/standin/") || rel == "/var/standin/iptables");
        },
        [this](const std::string& path, const struct stat& st) {
          const Stat now = {st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
          auto [at, fresh] = seen_.try_emplace(path, now, 0);
          if (fresh || at->second.first != now) {
            std::string text = kzr_test_file_text(path);
            if (path.ends_with("/var/standin/iptables")) {
              std::istringstream in(text);
              std::multiset<std::string> lines;
              for (std::string line; std::getline(in, line);) lines.insert(line);
              text.clear();
              for (const std::string& line : lines) text += line + "\n";
            }
            at->second = {now, std::hash<std::string>{}(text)};
          }
          return at->second.second;
        });
    if (whole) {
      // The modem's settings and stores a writer reaches; its counters and signal move on their
      // own.
      std::string answer;
      kzr_modem_ctl(kzr_modem_ctl_path(root_), R"({"cmd":"get"})", &answer);
      for (const char* part :
           {"state.qcmap", "state.wds.profiles", "state.wms.stores", "state.wms.routes",
            "state.wms.smsc", "state.uim.pin1", "state.nas.mode_pref", "state.nas.net_sel_pref",
            "state.nas.band_pref"})
        snap[std::string("<modem ") + part + ">"] = std::hash<std::string>{}(Get(answer, part));
    }
    return snap;
  }
  bool whole_ = false;

  // The log text written since offset `from` ("" when the log was rotated meanwhile: *rotated).
  std::string LogSince(size_t from, bool* rotated) const {
    std::string log;
    const int fd = open(Path("/data/velmond.log").c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    *rotated = fd >= 0 && fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < from;
    char buf[65536];
    ssize_t n;
    for (off_t at = static_cast<off_t>(from);
         fd >= 0 && !*rotated && (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
      log.append(buf, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    return log;
  }
  size_t LogSize() const {
    std::error_code ec;
    return static_cast<size_t>(std::filesystem::file_size(Path("/data/velmond.log"), ec));
  }

  // A whole, valid JSON object, and whether it answers an error.
  static bool Parse(const std::string& text, bool* error) {
    json_tokener* tok = json_tokener_new();
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    json_object* obj = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
    bool whole = obj && json_tokener_get_error(tok) == json_tokener_success &&
                 json_object_is_type(obj, json_type_object);
    json_tokener_free(tok);
    json_object* e = nullptr;
    *error = whole && json_object_object_get_ex(obj, "error", &e) &&
             (json_object_is_type(e, json_type_object) || json_object_get_int(e) != 0);
    json_object_put(obj);
    return whole;
  }

  std::map<std::string, std::pair<Stat, size_t>> seen_;  // by path: status and content hash

  // What one request did: its answer, whether the act read the parameter, what changed.
  struct Outcome {
    std::string answer;
    bool read = false;
    std::set<std::string> looked_up;  // every parameter the acts looked up
    std::string changed;
  };
  // The same for a request the caller sends itself; `key` is the parameter it is about.
  Outcome TrySent(const std::string& key, const std::function<std::string()>& send) {
    for (;;) {
      Outcome o;
      if (last_.empty()) last_ = Take();
      Snapshot before = std::move(last_);
      size_t log_at = LogSize();
      o.answer = send();
      bool rotated = false;
      std::string log = LogSince(log_at, &rotated);
      last_ = Take();
      if (rotated) continue;  // the lines of this request may be gone: ask again
      // The reader names every parameter it looks up, present or not.
      const std::string mark = "param_name: ";
      for (size_t at = 0; (at = log.find(mark, at)) != std::string::npos;) {
        at += mark.size();
        o.looked_up.insert(log.substr(at, log.find(',', at) - at));
      }
      o.read = o.looked_up.count(key) > 0;
      // A module that is not running answers every case alike: such a case checks nothing.
      EXPECT_EQ(o.answer.find(kNotStarted), std::string::npos)
          << key << ": " << o.answer.substr(0, 200);
      o.changed = kzr_test_root_changed(before, last_);
      return o;
    }
  }
  // Waits until the root has stayed as it is for a second: what an accepted request started later
  // (a Wi-Fi restart) has landed before the next case.
  bool Settle() {
    std::string moving;
    if (kzr_test_root_settle<size_t>([this] { return Take(); }, &last_, &moving,
                                     [this] { RouterCaughtUp(); }))
      return true;
    ADD_FAILURE() << "the root does not settle:" << moving;
    return false;
  }
  Snapshot last_;  // the root after the last request
};

class InputWalk : public KzrShared<WalkRoot>, public ::testing::WithParamInterface<Method> {
 protected:
  void StartWalkDaemon() {
    const std::vector<int32_t>& modules = GetParam().modules;
    WalkRoot::StartWalkDaemon(std::find(modules.begin(), modules.end(), MODULE_FOTA) !=
                              modules.end());
  }

  // One parameter, and the members `beside` it (JSON members or form-style pieces).
  std::string Send(const std::string& key, const std::string& value,
                   const std::string& beside = "") {
    const std::string& method = GetParam().name;
    if (GetParam().kind == E_TN_MSG_REQ)
      return Form(key.empty()
                      ? method
                      : method + "&" + key + "=" + value + (beside.empty() ? "" : "&") + beside);
    return Json(method, key.empty() ? "{}"
                                    : "{\"" + key + "\":" + value + (beside.empty() ? "" : ",") +
                                          beside + "}");
  }

  Outcome Try(const std::string& key, const std::string& value, const std::string& beside = "") {
    return TrySent(key, [&] { return Send(key, value, beside); });
  }
};

TEST_P(InputWalk, WrongValuesChangeNothing) {
  const Method& m = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartWalkDaemon());
  const bool reads_only = ReadsOnly(m.name);
  bool error = false;
  Outcome empty = Try("", "");
  ASSERT_TRUE(Parse(empty.answer, &error)) << empty.answer;
  // An act that refuses the empty request must refuse every lone parameter, read or not. One that
  // takes it looked up every parameter it reads on the way: only those are walked, since any
  // other one repeats the empty request (a Wi-Fi setting restarts the access points each time).
  const bool refuses_empty = error && empty.changed.empty();
  if (!refuses_empty) {
    ASSERT_TRUE(Settle());
  }

  std::vector<std::string> faults;
  // A writer whose act looks up more than one value is walked whole too, or says why not.
  const std::set<Param> params = ParamsOf(m);
  std::set<std::string> taken;
  for (const Param& p : params)
    if (empty.looked_up.count(p.key)) taken.insert(p.key);
  if (!reads_only && taken.size() > 1 && !WholeKnown(m.kind, m.name))
    faults.push_back("reads " + std::to_string(taken.size()) +
                     " values and has no whole-request row");
  // The request's shape: "params" that is no object, and a NUL inside "method" or "jsonrpc". The
  // parser refuses each before any module sees it, whatever the method; only a writer could show
  // a change.
  if (m.kind == E_JSON_MSG_REQ && !reads_only) {
    const std::vector<std::pair<std::string, std::function<std::string()>>> shapes = {
        {"params=[{}]", [&] { return Json(m.name, "[{}]"); }},
        {"params=string", [&] { return Json(m.name, R"("a=1")"); }},
        {"params=1", [&] { return Json(m.name, "1"); }},
        {"params=null", [&] { return Json(m.name, "null"); }},
        {"method with a NUL", [&] { return Json(m.name + "\\u0000x"); }},
        {"jsonrpc with a NUL",
         [&] {
           return Call(E_JSON_MSG_REQ, R"({"jsonrpc":"2.0\u0000x","id":"1","method":")" + m.name +
                                           R"(","params":{}})");
         }},
    };
    for (const auto& [what, send] : shapes) {
      Outcome o = TrySent("", send);
      if (!Parse(o.answer, &error) || !error)
        faults.push_back(what + ": not refused: " + o.answer.substr(0, 200));
      if (!o.changed.empty()) faults.push_back(what + ": changed" + o.changed);
    }
  }
  std::map<std::string, uint16_t> types;
  for (const Param& p : params) types.emplace(p.key, p.type);
  for (const Param& p : params) {
    if (!refuses_empty && !empty.looked_up.count(p.key)) continue;
    // Each wrong value with the members it needs beside it.
    std::vector<std::pair<std::string, std::string>> values;
    for (std::string& v : WrongValues(m.kind, p.type)) values.emplace_back(std::move(v), "");
    const ListSample* sample = SampleOf(m.kind, p.key);
    if (sample) {
      for (ListCase& c : WrongElements(*sample, types)) {
        std::string beside = sample->beside;
        if (size_t at = beside.find("%d"); at != std::string::npos)
          beside.replace(at, 2, std::to_string(c.count));
        values.emplace_back(std::move(c.value), beside);
      }
    } else if (IsList(p.type) && !reads_only && empty.looked_up.count(p.key)) {
      faults.push_back(p.key + ": a list this writer reads has no sample element here");
    }
    for (const auto& [value, beside] : values) {
      Outcome o = Try(p.key, value, beside);
      std::string what = p.key + "=" + value.substr(0, 40) + ": ";
      if (!Parse(o.answer, &error)) {
        faults.push_back(what + "no valid JSON answer: " + o.answer.substr(0, 200));
        if (!Running()) break;
        continue;
      }
      if (!(o.read || refuses_empty)) continue;
      if (!o.changed.empty()) faults.push_back(what + "changed" + o.changed);
      if (!reads_only && !error && !IsAccepted(m.kind, m.name, p.key))
        faults.push_back(what + "accepted: " + o.answer.substr(0, 200));
    }
    if (!Running()) {
      faults.push_back("the daemon died at " + p.key);
      break;
    }
  }
  std::string all;
  for (const std::string& f : faults) all += "\n  " + f;
  EXPECT_TRUE(faults.empty()) << KindName(m.kind) << " " << m.name << ":" << all;
}

// At the level a run starts at when none was set, a refusal asked again writes nothing more: each
// method of both tables, without any of its parameters and (JSON) with parameters that are no
// object, refused once and then 20 times. Methods whose act ends the run, or starts work that goes
// on and logs later (a scan, a network selection, WPS, a ping, a call, an update, Wi-Fi switched
// on or off, whose start takes seconds), are left out: their lines would land among the others'.
class RefusalLog : public WebDaemon {};

TEST_F(RefusalLog, EachRefusalAskedAgainWritesNoLine) {
  std::filesystem::remove(Path("/kzr-resource/bin/log_level"));
  StartDaemon();
  const auto json = [](const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":"1","method":")" + method + R"(","params":)" + params + "}";
  };
  // The SIM and Wi-Fi modules answer once their starts (which log) are done.
  ASSERT_TRUE(Eventually([&] { return Get(Json("GetSimStatus"), "result") != "<missing>"; }));
  ASSERT_TRUE(
      Eventually([&] { return Get(Json("GetMacFilterSettings"), "result") != "<missing>"; }));
  const char* kLasting[] = {
      "Reboot", "reboot", "Power",  "power",  "Restore", "restore",    "Upgrade",      "upgrade",
      "Reset",  "reset",  "Ping",   "ping",   "Connect", "connect",    "Factory",      "factory",
      "Backup", "backup", "Update", "update", "Scan",    "scan",       "Search",       "search",
      "WPS",    "Wps",    "Import", "WlanOn", "WlanOff", "WifiSwitch", "NetworkSelect"};
  std::vector<Method> methods = JsonMethods();
  for (const Method& m : FormMethods()) methods.push_back(m);
  int refused = 0;
  for (const Method& m : methods) {
    if (std::any_of(std::begin(kLasting), std::end(kLasting),
                    [&](const char* k) { return m.name.find(k) != std::string::npos; }))
      continue;
    std::vector<std::string> texts;
    if (m.kind == E_JSON_MSG_REQ) {
      texts = {json(m.name, R"({"a":1})"), json(m.name, R"("x")")};
    } else {
      texts = {m.name + "&a=1"};
    }
    for (const std::string& text : texts) {
      const std::string answer = Call(m.kind, text);
      const std::string error = Get(answer, "error");
      if (error == "<missing>" || error == "0") continue;  // taken: no refusal
      refused++;
      const size_t from = Slurp("/velmond.out").size();
      for (int i = 0; i < 20; i++) Call(m.kind, text);
      EXPECT_EQ(LinesSince(from), "")
          << KindName(m.kind) << " " << text << ": " << answer.substr(0, 200);
    }
  }
  EXPECT_GT(refused, 0);
}

std::string TestName(const ::testing::TestParamInfo<Method>& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Json, InputWalk, ::testing::ValuesIn(JsonMethods()), TestName);
INSTANTIATE_TEST_SUITE_P(Form, InputWalk, ::testing::ValuesIn(FormMethods()), TestName);

// A whole request's values in order: JSON members as their text, or form-style key=value pieces.
std::vector<std::pair<std::string, std::string>> Members(const whole::Request& q) {
  std::vector<std::pair<std::string, std::string>> out;
  if (q.kind == E_TN_MSG_REQ) {
    std::istringstream in(q.params);
    for (std::string piece; std::getline(in, piece, '&');)
      if (!piece.empty()) {
        const size_t eq = piece.find('=');
        out.emplace_back(piece.substr(0, eq), eq == std::string::npos ? "" : piece.substr(eq + 1));
      }
    return out;
  }
  json_object* obj = json_tokener_parse(q.params);
  json_object_object_foreach(obj, key, val) {
    out.emplace_back(key, json_object_to_json_string_ext(val, JSON_C_TO_STRING_PLAIN));
  }
  json_object_put(obj);
  return out;
}

// The request with `key` given `value` (left out when `value` is null).
std::string Compose(const whole::Request& q, const std::string& key, const std::string* value) {
  std::string text;
  for (const auto& [k, v] : Members(q)) {
    if (k == key && !value) continue;
    const std::string& given = k == key ? *value : v;
    if (q.kind == E_TN_MSG_REQ)
      text += "&" + k + "=" + given;
    else
      text += (text.empty() ? "" : ",") + ("\"" + k + "\":" + given);
  }
  return q.kind == E_TN_MSG_REQ ? text : "{" + text + "}";
}

// Whether a JSON value names `key` as a member of an object inside it.
bool Names(const std::string& value, const std::string& key) {
  json_object* v = json_tokener_parse(value.c_str());
  bool found = false;
  std::function<void(json_object*)> walk = [&](json_object* o) {
    if (json_object_is_type(o, json_type_array)) {
      for (size_t i = 0; i < json_object_array_length(o); i++)
        walk(json_object_array_get_idx(o, i));
    } else if (json_object_is_type(o, json_type_object)) {
      json_object_object_foreach(o, k, member) {
        found = found || key == k;
        walk(member);
      }
    }
  };
  walk(v);
  json_object_put(v);
  return found;
}

// A list with each of its elements in turn made wrong, as "[i]…" labels and the list's text: each
// member of an object element given each wrong value of its type (`types`, by key); a text or
// number element given each wrong value of its own type and each of `own`, the method's own wrong
// elements. None when the value is no list.
std::vector<std::pair<std::string, std::string>> EachWrongElement(
    const std::string& list, const std::map<std::string, uint16_t>& types,
    const std::vector<std::string>& own) {
  std::vector<std::pair<std::string, std::string>> out;
  json_object* parsed = json_tokener_parse(list.c_str());
  const size_t n =
      json_object_is_type(parsed, json_type_array) ? json_object_array_length(parsed) : 0;
  for (size_t i = 0; i < n; i++) {
    json_object* element = json_object_array_get_idx(parsed, i);
    std::vector<std::pair<std::string, std::string>> bad;  // label and wrong element
    if (json_object_is_type(element, json_type_object)) {
      for (const WrongMember& m :
           EachWrongMember(json_object_to_json_string_ext(element, JSON_C_TO_STRING_PLAIN), types))
        bad.emplace_back("." + m.key + "=" + m.value.substr(0, 40), m.object);
    } else {
      std::vector<std::string> values =
          WrongValues(E_JSON_MSG_REQ,
                      json_object_is_type(element, json_type_string) ? E_PARAM_STR : E_PARAM_INT);
      values.insert(values.end(), own.begin(), own.end());
      for (const std::string& v : values) bad.emplace_back("=" + v.substr(0, 40), v);
    }
    for (const auto& [label, value] : bad) {
      json_object* copy = json_tokener_parse(list.c_str());
      json_object_array_put_idx(copy, i, json_tokener_parse(value.c_str()));
      out.emplace_back("[" + std::to_string(i) + "]" + label,
                       json_object_to_json_string_ext(copy, JSON_C_TO_STRING_PLAIN));
      json_object_put(copy);
    }
  }
  json_object_put(parsed);
  return out;
}

std::string KeyOf(const whole::Row& r) { return KindName(r.request.kind) + " " + r.request.method; }

// Every row's values are each read back, and each key is one its method's tables know.
TEST(WholeRequestTable, EveryValueReadsBack) {
  for (const whole::Group& g : whole::Groups())
    for (const whole::Row& r : g.rows) {
      std::set<std::string> keys;
      for (const whole::ReadBack& b : r.reads) keys.insert(b.key);
      for (const auto& [key, value] : Members(r.request))
        EXPECT_TRUE(keys.count(key)) << KeyOf(r) << ": " << key << " has no read-back";
    }
}

const walk::Area* const kWriterAreas[] = {&walk::kConnection, &walk::kRouter, &walk::kWifi,
                                          &walk::kSms,        &walk::kSystem, &walk::kCard,
                                          &walk::kNetwork,    &walk::kFota};

// The writers: the methods the writer walk's table names (rows, by design, not walked yet), and
// each method not named as a question, which that table must name too. For each, the most values
// one of the writer walk's requests of it carries (rows and preparations): 0 when it sends none.
std::map<std::pair<uint32_t, std::string>, size_t> Writers() {
  std::map<std::pair<uint32_t, std::string>, size_t> out;
  const auto note = [&](uint32_t kind, const std::string& method, const char* params) {
    size_t& n = out[{kind, method}];
    if (params) n = std::max(n, Members({kind, method.c_str(), params}).size());
  };
  for (const walk::Area* area : kWriterAreas) {
    for (const walk::Group& g : area->groups) {
      for (const walk::Row& r : g.rows) note(r.set.kind, r.set.method, r.set.params);
      for (const walk::Request& q : g.prep)
        if (q.kind == E_JSON_MSG_REQ || q.kind == E_TN_MSG_REQ) note(q.kind, q.method, q.params);
    }
    for (const auto& b : area->by_design) note(b.kind, b.method, nullptr);
    for (const auto& n : area->not_walked) note(n.kind, n.method, nullptr);
  }
  for (const Method& m : JsonMethods())
    if (!ReadsOnly(m.name)) note(m.kind, m.name, nullptr);
  for (const Method& m : FormMethods())
    if (!ReadsOnly(m.name)) note(m.kind, m.name, nullptr);
  return out;
}

// Every writer that takes more than one value in the writer walk's requests has a whole-request
// row or a reason for none; a reason names a writer of the tables that has no row.
TEST(WholeRequestTable, EveryMultiValueWriterHasARow) {
  const auto writers = Writers();
  for (const auto& [m, values] : writers)
    EXPECT_TRUE(values <= 1 || WholeKnown(m.first, m.second))
        << KindName(m.first) << " " << m.second << " takes " << values
        << " values and has no whole-request row";
  std::set<std::pair<uint32_t, std::string>> rows;
  for (const whole::Group& g : whole::Groups())
    for (const whole::Row& r : g.rows) rows.emplace(r.request.kind, r.request.method);
  for (const whole::Unwalked& u : whole::UnwalkedWriters()) {
    EXPECT_TRUE(writers.count({u.kind, u.method})) << u.method << " is no writer of the tables";
    EXPECT_FALSE(rows.count({u.kind, u.method})) << u.method << " has a row and a reason";
  }
}

class WholeWalk : public KzrShared<WalkRoot>,
                  public ::testing::WithParamInterface<const whole::Group*> {
 protected:
  std::string Send(uint32_t kind, const std::string& method, const std::string& params) {
    return kind == E_TN_MSG_REQ ? Form(method + params) : Json(method, params);
  }
  static bool Refused(uint32_t kind, const std::string& answer) {
    bool error = false;
    return !Parse(answer, &error) || error || (kind == E_JSON_MSG_REQ && answer.empty());
  }
  static bool Ignored(const whole::ReadBack& b) {
    return std::string(b.get).starts_with("ignored:");
  }
  static bool Unread(const whole::ReadBack& b) { return std::string(b.get).starts_with("unread:"); }
  // One value; `answers` keeps each getter's answer for the other values it shows.
  std::string Read(const whole::Row& r, const whole::ReadBack& b,
                   std::map<std::string, std::string>* answers = nullptr) {
    const std::string get = b.get;
    if (Ignored(b) || Unread(b)) return "";
    if (get.starts_with("file:")) {
      std::istringstream in(Slurp(get.substr(5)));
      for (std::string line; std::getline(in, line);)
        if (line.starts_with(b.member)) return line.substr(strlen(b.member));
      return "<missing>";
    }
    if (get.starts_with("sql:"))
      return kzr_test_db_query(Path("/kzr-resource/resource/sqlite3/user_info.db3"), get.substr(4),
                               true);
    const uint32_t kind = b.get_kind ? b.get_kind : r.request.kind;
    const std::string call = KindName(kind) + " " + get;
    if (answers && answers->count(call)) return Get(answers->at(call), b.member);
    const std::string answer = Send(kind, get, kind == E_TN_MSG_REQ ? "" : "{}");
    if (answers) (*answers)[call] = answer;
    return Get(answer, b.member);
  }
  // The getters run stand-in programs too: the root after them is where the next case starts.
  std::vector<std::string> ReadAll(const whole::Row& r) {
    std::vector<std::string> out;
    std::map<std::string, std::string> answers;
    for (const whole::ReadBack& b : r.reads) out.push_back(Read(r, b, &answers));
    last_ = Take();
    return out;
  }
  // Sends a request that must be taken, and waits for what it started.
  void Take(const whole::Request& q, const std::string& params) {
    const std::string answer = Send(q.kind, q.method, params);
    ASSERT_FALSE(Refused(q.kind, answer)) << q.method << params << ": " << answer;
    ASSERT_TRUE(Settle());
  }
  using WalkRoot::Take;
};

// Each wrong value inside a whole, valid request whose other values all differ from those in
// force: the request is refused and nothing changes (files, database, firewall rules, the
// simulator's state, the getters). Then the valid request alone: taken, every value reads back.
TEST_P(WholeWalk, OneWrongValueRefusesTheWhole) {
  const whole::Group& g = *GetParam();
  whole_ = true;
  for (const whole::Default& d : g.defaults)
    ASSERT_NO_FATAL_FAILURE(SetDefault(d.table, d.column, d.value));
  ASSERT_NO_FATAL_FAILURE(StartWalkDaemon(true));
  for (const whole::Request& q : g.prep) ASSERT_NO_FATAL_FAILURE(Take(q, q.params));
  std::vector<std::string> faults;
  for (const whole::Row& r : g.rows) {
    const whole::Request& q = r.request;
    const std::string name = KeyOf(r);
    if (r.before) {
      ASSERT_NO_FATAL_FAILURE(Take(q, r.before));
    }
    const std::vector<std::string> was = ReadAll(r);
    for (size_t i = 0; i < r.reads.size(); i++)
      if (!Ignored(r.reads[i]) && !Unread(r.reads[i]) && was[i] == r.reads[i].value)
        faults.push_back(name + ": " + r.reads[i].key + " already reads " + was[i]);
    std::map<std::string, uint16_t> types;
    for (const Param& p : ParamsOf({q.kind, q.method, ModulesOf(q.kind, q.method)}))
      types.emplace(p.key, p.type);
    const auto members = Members(q);
    for (const auto& [key, good] : members) {
      if (std::any_of(r.reads.begin(), r.reads.end(),
                      [&](const whole::ReadBack& b) { return b.key == key && Ignored(b); }))
        continue;
      auto type = types.find(key);
      if (type == types.end()) {
        faults.push_back(name + ": " + key + " is no parameter of its modules");
        continue;
      }
      // Each wrong value with its label; none: the key left out.
      std::vector<std::pair<std::string, std::optional<std::string>>> wrong;
      for (std::string& v : WrongValues(q.kind, type->second))
        wrong.emplace_back(key + "=" + v.substr(0, 40), std::move(v));
      std::vector<std::string> own;
      for (const whole::ReadBack& b : r.reads) {
        std::istringstream in(b.key == key ? b.wrong : "");
        for (std::string v; std::getline(in, v, '|');) own.push_back(v);
      }
      for (const std::string& v : own) wrong.emplace_back(key + "=" + v, v);
      for (auto& [label, v] : EachWrongElement(good, types, own))
        wrong.emplace_back(key + label, v);
      if (members.size() > 1 && !r.absent_is_default)
        wrong.emplace_back(key + " left out", std::nullopt);
      for (const auto& [label, v] : wrong) {
        const std::string params = Compose(q, key, v ? &*v : nullptr);
        const std::string what = name + " " + label + ": ";
        Outcome o = TrySent(key, [&] { return Send(q.kind, q.method, params); });
        if (!v && !Refused(q.kind, o.answer)) {
          // A method that takes a partial request keeps the value left out and takes the others.
          ASSERT_TRUE(Settle());
          for (size_t i = 0; i < r.reads.size(); i++) {
            if (Ignored(r.reads[i])) continue;
            const std::string now = Read(r, r.reads[i]);
            const std::string& expected = r.reads[i].key == key ? was[i] : r.reads[i].value;
            if (now != expected)
              faults.push_back(what + r.reads[i].key + " reads " + now + ", not " + expected);
          }
          if (!r.before) {
            faults.push_back(what + "taken: the row needs a request that puts the values back");
            break;
          }
          ASSERT_NO_FATAL_FAILURE(Take(q, r.before));
          continue;
        }
        if (!Refused(q.kind, o.answer))
          faults.push_back(what + "taken: " + o.answer.substr(0, 200));
        if (!o.changed.empty()) faults.push_back(what + "changed" + o.changed);
        const std::vector<std::string> now = ReadAll(r);
        for (size_t i = 0; i < r.reads.size(); i++)
          if (now[i] != was[i])
            faults.push_back(what + r.reads[i].key + " reads " + now[i] + ", was " + was[i]);
        if (!Running()) break;
        // What a refused request left in force is put back, so that the next case starts from
        // the values before.
        if (r.before && (!o.changed.empty() || now != was)) {
          ASSERT_NO_FATAL_FAILURE(Take(q, r.before));
        }
      }
      if (!Running()) {
        faults.push_back(name + ": the daemon died at " + key);
        break;
      }
    }
    if (!Running()) break;
    // The valid request alone, and every parameter its act looked up is one it names, or one the
    // row says the act looks up and ignores.
    Outcome o = TrySent("", [&] { return Send(q.kind, q.method, q.params); });
    if (Refused(q.kind, o.answer)) faults.push_back(name + ": refused: " + o.answer.substr(0, 200));
    for (const std::string& looked : o.looked_up)
      if (std::none_of(
              members.begin(), members.end(),
              [&](const auto& mem) { return mem.first == looked || Names(mem.second, looked); }) &&
          std::none_of(r.reads.begin(), r.reads.end(),
                       [&](const whole::ReadBack& b) { return b.key == looked && Ignored(b); }))
        faults.push_back(name + ": reads " + looked + ", which the request leaves out");
    ASSERT_TRUE(Settle());
    for (const whole::ReadBack& b : r.reads) {
      if (Ignored(b)) continue;
      const std::string now = Read(r, b);
      if (now != b.value)
        faults.push_back(name + ": " + b.key + " reads " + now + ", not " + b.value);
    }
  }
  std::string all;
  for (const std::string& f : faults) all += "\n  " + f;
  EXPECT_TRUE(faults.empty()) << g.name << ":" << all;
}

std::vector<const whole::Group*> WholeGroups() {
  std::vector<const whole::Group*> out;
  for (const whole::Group& g : whole::Groups()) out.push_back(&g);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Groups, WholeWalk, ::testing::ValuesIn(WholeGroups()),
                         [](const ::testing::TestParamInfo<const whole::Group*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
