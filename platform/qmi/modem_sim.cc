// The simulator's core: its state behind one lock, the services it lists, the answers to
// requests (with the faults a test asked for), and the control commands.
#include "modem_sim.h"

#include <json-c/json.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "kzr_root.h"
#include "nas_v01.h"
#include "qmi_fw.h"
#include "sim_ctl.h"
#include "sim_model.h"

namespace {

// The services that have state and a handler here. A service's name is also its section in the
// state object, so apply_state accepts just these sections besides "services". A listed service
// without an entry is answered with "not supported".
const SimService* const kModels[] = {&kSimUim, &kSimVoice, &kSimDms,   &kSimSar, &kSimKzrsys,
                                     &kSimNas, &kSimWds,   &kSimQcmap, &kSimWms};

// Services the modem lists at power-on: every one start-up waits for, and the maker's.
const char* const kListedAtStart[] = {"uim", "voice", "nas", "wds",   "qcmap",
                                      "dms", "wms",   "sar", "kzrsys"};

// One armed failure. With transport set the request itself times out and error is not used;
// otherwise the request succeeds and the answer carries error. count is what is left of it: each
// matching request takes one, and the entry goes at zero.
struct Fault {
  std::string service;
  int msg_id;  // -1: any message of the service
  bool transport;
  uint32_t error;
  int count;
};

// A prepared answer, used once: image is copied over the caller's response structure as it is, and
// the service's model does not see the request.
struct Canned {
  std::string service;
  int msg_id;
  Bytes image;
};

struct Logged {
  std::string service;
  uint16_t msg_id;
  Bytes req;
};
// Beyond this the oldest request is dropped, so a test that sends more than 64 between two
// "requests" commands sees the last 64.
constexpr size_t kLogMax = 64;

// Process-lifetime objects, never destroyed: a process may exit while the framework's threads
// still run, and must not tear these down under them.
std::mutex& g_mu = *new std::mutex;
// Signalled after every control command and at the stop: held answers look again.
std::condition_variable& g_changed = *new std::condition_variable;
// Guarded by g_mu like the rest of the state below; start_locked sets it and modem_sim_stop clears
// it.
bool g_running = false;
SimState& g_state = *new SimState;
std::deque<Fault>& g_faults = *new std::deque<Fault>;
int g_faults_served = 0;  // since the last unfail: a test knows its fault was met
// The k-th request from `fail_at`: the requests sent since, the one that fails (0: none), how many
// failed so, and the last one failed as "<service> <msg_id>".
int64_t g_counted = 0;
int64_t g_fail_at = 0;
int64_t g_counted_failed = 0;
std::string& g_counted_last = *new std::string;
std::deque<Canned>& g_canned = *new std::deque<Canned>;
std::deque<Logged>& g_log = *new std::deque<Logged>;

using JsonPtr = std::unique_ptr<json_object, decltype(&json_object_put)>;

const SimService* model_of(const std::string& name) {
  for (const auto* m : kModels) {
    if (name == m->name) return m;
  }
  return nullptr;
}

// Writes into st as it goes, so an error at the second key leaves the first one applied. That is
// why apply_state hands it a copy. Services the object does not name keep their setting.
std::string apply_services(SimState& st, json_object* o) {
  if (!json_object_is_type(o, json_type_object)) return "services: not an object";
  json_object_object_foreach(o, key, val) {
    if (!qmi_idl_service_by_name(key)) return std::string("services: unknown service ") + key;
    if (!json_object_is_type(val, json_type_boolean)) {
      return std::string("services: ") + key + ": true or false";
    }
    st.listed[key] = json_object_get_boolean(val);
  }
  return "";
}

// Applies a state object (the file's shape) over st; st is left as it was on any error.
std::string apply_state(SimState& st, json_object* o) {
  if (!json_object_is_type(o, json_type_object)) return "the state is not an object";
  // All sections are applied to this copy, and st is replaced only once every one has been
  // accepted.
  SimState next = st;
  json_object_object_foreach(o, key, val) {
    std::string err;
    if (std::strcmp(key, "services") == 0) {
      err = apply_services(next, val);
    } else if (const SimService* m = model_of(key)) {
      err = json_object_is_type(val, json_type_object) ? sim_apply_known(*m, next, val)
                                                       : std::string("not an object");
      if (!err.empty()) err = std::string(key) + ": " + err;
    } else {
      err = std::string("unknown section ") + key;
    }
    if (!err.empty()) return err;
  }
  // The card status is compared as the image a client would get, so a change elsewhere in the
  // state does not count as a change of the card.
  Bytes before, after;
  sim_uim_status_image(st, &before);
  sim_uim_status_image(next, &after);
  // Taken before st is moved from, as the loop below needs the old listing next to the new one.
  std::map<std::string, bool> was = st.listed;
  // The new state is in place before anything is told of the change, and prev keeps the old one
  // alive for the comparisons.
  SimState prev = std::move(st);
  st = std::move(next);
  sim_nas_changed(prev.nas, st.nas);
  sim_wds_changed(prev.wds, st.wds);
  for (const auto& [name, listed] : st.listed) {
    // Only a step from unlisted to listed is reported: false to true is, true to true is not. A
    // name that was not in the old map reads as false, so it counts as newly listed.
    if (listed && !was[name])
      qmi_fw_service_listed(qmi_idl_service_by_name(name.c_str())->service_id);
  }
  if (before != after) sim_uim_card_status_changed(st);
  return "";
}

// The result has the shape apply_state reads: "services" and one section per model. The caller
// owns the returned object; the members belong to it once added.
json_object* dump_state(const SimState& st) {
  json_object* o = json_object_new_object();
  json_object* services = json_object_new_object();
  for (const auto& [name, listed] : st.listed) {
    json_object_object_add(services, name.c_str(), json_object_new_boolean(listed));
  }
  json_object_object_add(o, "services", services);
  for (const auto* m : kModels) json_object_object_add(o, m->name, m->dump(st));
  return o;
}

// The modem at power-on, before the state file is applied: a ready USIM without PIN protection.
constexpr const char* kBuiltIn = R"({
  "uim": {
    "card": "present", "app": "normal", "app_type": 2,
    "pin1": {"value": "1234", "puk": "12345678", "enabled": false},
    "pin2": {"value": "5678", "puk": "87654321", "enabled": true},
    "files": {
      "iccid": "98441000000000000010",
      "imsi": "082980804006275213",
      "ad": "00000002",
      "spn": "014b7a72204d6f62696c65ffffffffffff",
      "li": "454effff",
      "pnn": ["4307804bbddc59a603"],
      "msisdn": ["ffffffffffffffffffffffffffff07913316325476f8ffffffffffff"]
    }
  },
  "voice": {"replies": {
    "*100#": {"text": "Balance: 5.00"},
    "*123#": {"text": "1 Data 2 Voice", "action_required": true},
    "1": {"text": "Data left: 2 GB"},
    "2": {"text": "Voice left: 100 min"}
  }},
  "dms": {"imei": "356938035643809", "imeisv": "01", "msisdn": "33612345678"},
  "wds": {"lte_attach_apn": "internet",
          "profiles": {"1": {"name": "profile1", "apn": "internet", "pdp_type": 3, "auth": 0}}},
  "qcmap": {"v6_addr": "2001:db8:5a::7", "v6_dns": ["2001:db8:5a::53", "2001:db8:5a::54"]},
  "kzrsys": {"data": {"5": "356938035643809"}},
  "wms": {"stores": {"uim": {"size": 30}, "nv": {"size": 100}}}
})";

SimState default_state() {
  SimState st;
  // Filled in before the built-in state is applied, so apply_state sees no service as newly listed
  // and reports none.
  for (const char* name : kListedAtStart) st.listed[name] = true;
  st.listed["oem"] = false;  // the daemon's own service: never the modem's
  JsonPtr o(json_tokener_parse(kBuiltIn), json_object_put);
  // An error here leaves a state with the listing but without the built-in values, as apply_state
  // changes nothing when it fails.
  std::string err = apply_state(st, o.get());
  if (!err.empty()) std::fprintf(stderr, "modem-sim: built-in state: %s\n", err.c_str());
  return st;
}

// Applies the file over the state already in g_state, so the file need name only what differs from
// the built-in one. Returns "" or the path with the reason. The caller holds g_mu.
std::string load_file() {
  std::string path = kzr_root_path("/etc/modem-sim.json");
  std::ifstream in(path);
  if (!in) return "";  // no file: the built-in state
  std::stringstream text;
  text << in.rdbuf();
  json_tokener_error jerr;
  JsonPtr o(json_tokener_parse_verbose(text.str().c_str(), &jerr), json_object_put);
  if (!o) return path + ": " + json_tokener_error_desc(jerr);
  std::string err = apply_state(g_state, o.get());
  return err.empty() ? "" : path + ": " + err;
}

// A state file it cannot honour is said on standard error; the daemon's start (modem_sim_start)
// refuses it, the implicit starts of a request or a control command run on what loaded.
[[nodiscard]] int start_locked() {
  // Makes the call cheap enough to repeat on every request, and keeps a running simulator's state,
  // faults and log. After a stop the next start begins afresh.
  if (g_running) return 0;
  g_state = default_state();
  g_faults.clear();
  g_faults_served = 0;
  g_counted = g_fail_at = g_counted_failed = 0;
  g_counted_last.clear();
  g_canned.clear();
  g_log.clear();
  // Set before the state file is read, so a bad file still leaves a running simulator. No other
  // thread sees the steps in between, as g_mu is held throughout.
  g_running = true;
  qmi_fw_start();
  // Without a device root the paths would be the machine's own: the built-in state only.
  if (kzr_root_dir().empty()) return 0;
  std::string err = load_file();
  if (!err.empty()) std::fprintf(stderr, "modem-sim: %s\n", err.c_str());
  sim_ctl_start(kzr_root_path("/run/modem-sim.sock"));
  // -1 means that the file was refused, not that nothing runs: the framework and the control
  // socket have been started by now.
  return err.empty() ? 0 : -1;
}

// The caller holds g_mu. The lookup uses find rather than an index, which would add the name to
// the map and so to what "get" shows.
[[nodiscard]] bool is_listed(uint32_t service_id) {
  qmi_idl_service_object_type obj = qmi_idl_service_by_id(service_id);
  if (!obj) return false;
  auto it = g_state.listed.find(obj->name);
  return it != g_state.listed.end() && it->second;
}

// Commands. Each fills the answer object's members and returns "" or what went wrong.
using Command = std::string (*)(json_object* cmd, json_object* answer);

std::string cmd_get(json_object*, json_object* answer) {
  json_object_object_add(answer, "state", dump_state(g_state));
  return "";
}

std::string cmd_set(json_object* cmd, json_object*) {
  json_object* state;
  if (!json_object_object_get_ex(cmd, "state", &state)) return "set: no state";
  return apply_state(g_state, state);
}

// The service and message a fault, canned answer or indication is for.
std::string target(json_object* cmd, bool any_msg, qmi_idl_service_object_type* obj,
                   int64_t* msg_id) {
  // Checks the service before the message, and fills *obj and *msg_id for the caller. The name is
  // looked up among all known services, listed or not.
  std::string name;
  std::string err = sim_get_str(cmd, "service", 16, &name);
  if (!err.empty()) return err;
  *obj = qmi_idl_service_by_name(name.c_str());
  if (!*obj) return "unknown service " + name;
  *msg_id = -1;
  if (!(err = sim_get_int(cmd, "msg_id", 0, 0xFFFF, msg_id)).empty()) return err;
  // The -1 set above remains when the command carries no msg_id. cmd_fail takes it as any message
  // of the service; cmd_answer and cmd_ind need a definite one.
  if (*msg_id < 0 && !any_msg) return "msg_id is needed";
  return "";
}

std::string cmd_fail(json_object* cmd, json_object*) {
  qmi_idl_service_object_type obj;
  // With no further members the command fails one request with an internal error. With "count": 2
  // and no msg_id, the next two requests to the service that reach the fault list fail.
  int64_t msg_id, error = QMI_ERR_INTERNAL_V01, count = 1;
  bool transport = false;
  std::string err = target(cmd, true, &obj, &msg_id);
  if (err.empty()) err = sim_get_int(cmd, "error", 1, 0xFFFF, &error);
  if (err.empty()) err = sim_get_int(cmd, "count", 1, 1000, &count);
  if (err.empty()) err = sim_get_bool(cmd, "transport", &transport);
  if (!err.empty()) return err;
  // Appended, and searched from the front: of two faults that match the same request, the earlier
  // is used up first.
  g_faults.push_back({obj->name, static_cast<int>(msg_id), transport, static_cast<uint32_t>(error),
                      static_cast<int>(count)});
  return "";
}

std::string cmd_unfail(json_object*, json_object* answer) {
  // Drops what is still armed; faults already used up stay in the served count, which is reported
  // and then starts again from zero.
  g_faults.clear();
  json_object_object_add(answer, "served", json_object_new_int(g_faults_served));
  g_faults_served = 0;
  return "";
}

// Arms the k-th request from now (counted afresh) to fail; 0 fails none and keeps the count.
std::string cmd_fail_at(json_object* cmd, json_object*) {
  int64_t k = 0;
  std::string err = sim_get_int(cmd, "k", 0, INT32_MAX, &k);
  if (!err.empty()) return err;
  // With k = 3 the count restarts at 0 and the third request brings it to 3 and fails. The fourth
  // makes it 4, so just one request fails per arming. g_counted_failed is not reset here, but only
  // at a start.
  if (k > 0) {
    g_counted = 0;
    g_counted_last.clear();
  }
  g_fail_at = k;
  return "";
}

std::string cmd_counted(json_object*, json_object* answer) {
  json_object_object_add(answer, "count", json_object_new_int64(g_counted));
  // This stays at k after the request has failed; "failed" and "last" tell whether it was met.
  json_object_object_add(answer, "armed", json_object_new_int64(g_fail_at));
  json_object_object_add(answer, "failed", json_object_new_int64(g_counted_failed));
  json_object_object_add(answer, "last", json_object_new_string(g_counted_last.c_str()));
  return "";
}

std::string cmd_answer(json_object* cmd, json_object*) {
  qmi_idl_service_object_type obj;
  int64_t msg_id;
  std::string err = target(cmd, false, &obj, &msg_id), hex;
  if (err.empty()) err = sim_get_str(cmd, "hex", 1 << 16, &hex);
  if (!err.empty()) return err;
  Canned c{obj->name, static_cast<int>(msg_id), {}};
  if (!sim_unhex(hex.c_str(), &c.image)) return "hex: not hex";
  // The image may be shorter than the answer structure but not longer. It is checked now, so the
  // test gets the error on its own command and not in some later request.
  const qmi_idl_msg_desc* d = qmi_idl_find_msg(obj, static_cast<uint16_t>(msg_id));
  if (!d || c.image.size() > d->resp_size) return "no such message, or longer than its answer";
  g_canned.push_back(std::move(c));
  return "";
}

std::string cmd_ind(json_object* cmd, json_object*) {
  qmi_idl_service_object_type obj;
  int64_t msg_id;
  bool exact = false;
  std::string err = target(cmd, false, &obj, &msg_id), hex;
  if (err.empty()) err = sim_get_str(cmd, "hex", 1 << 16, &hex);
  if (err.empty()) err = sim_get_bool(cmd, "exact", &exact);
  if (!err.empty()) return err;
  Bytes image;
  if (!sim_unhex(hex.c_str(), &image)) return "hex: not hex";
  // With exact set the bytes go out at their given length, without a look at the service's
  // indication table, so a test can send a size or an id the table does not have.
  if (!exact) {
    // Short images are the structure's first bytes; the rest is zero.
    const qmi_idl_ind_desc* d = qmi_idl_find_ind(obj, static_cast<uint16_t>(msg_id));
    if (!d || image.size() > d->ind_size) return "no such indication, or longer than it";
    image.resize(d->ind_size);
  }
  qmi_fw_post_ind(obj->service_id, static_cast<uint16_t>(msg_id), image.data(),
                  static_cast<uint32_t>(image.size()));
  return "";
}

// This and the commands below run with g_mu already held by run_command, so they pass g_state
// straight on. Going through sim_with_state would lock the same mutex twice.
std::string cmd_ussd(json_object* cmd, json_object*) {
  return sim_voice_network_ussd(g_state, cmd);
}

std::string cmd_wwan(json_object* cmd, json_object*) {
  return sim_qcmap_network_wwan(g_state, cmd);
}

std::string cmd_ussd_release(json_object*, json_object*) {
  sim_voice_release(g_state);
  return "";
}

std::string cmd_sms_deliver(json_object* cmd, json_object* answer) {
  return sim_wms_deliver(g_state, cmd, answer);
}

std::string cmd_sms_send_reply(json_object* cmd, json_object*) {
  return sim_wms_send_reply(g_state, cmd);
}

std::string cmd_sms_release(json_object*, json_object*) { return sim_wms_release(g_state); }

// The held answer is kept by the framework and not in g_state, so it is released there; having
// none to release is an error.
std::string cmd_nas_release(json_object*, json_object*) {
  return qmi_fw_release_held(QMI_NAS_SERVICE_ID) ? "" : "no answer is held";
}

// Lists the logged requests, oldest first, with their raw bytes in hex, and empties the log: the
// next call shows only what came after this one.
std::string cmd_requests(json_object*, json_object* answer) {
  json_object* list = json_object_new_array();
  for (const Logged& l : g_log) {
    json_object* e = json_object_new_object();
    json_object_object_add(e, "service", json_object_new_string(l.service.c_str()));
    json_object_object_add(e, "msg_id", json_object_new_int(l.msg_id));
    json_object_object_add(e, "hex",
                           json_object_new_string(sim_hex(l.req.data(), l.req.size()).c_str()));
    json_object_array_add(list, e);
  }
  json_object_object_add(answer, "requests", list);
  g_log.clear();
  return "";
}

// The names run_command looks up. Each must occur once, since its loop does not stop at a match
// and would run both entries.
const struct {
  const char* name;
  Command run;
} kCommands[] = {
    {"get", cmd_get},
    {"set", cmd_set},
    {"fail", cmd_fail},
    {"unfail", cmd_unfail},
    {"fail_at", cmd_fail_at},
    {"counted", cmd_counted},
    {"answer", cmd_answer},
    {"ind", cmd_ind},
    {"ussd", cmd_ussd},
    {"ussd_release", cmd_ussd_release},
    {"wwan", cmd_wwan},
    {"requests", cmd_requests},
    {"sms_deliver", cmd_sms_deliver},
    {"sms_send_reply", cmd_sms_send_reply},
    {"sms_release", cmd_sms_release},
    {"nas_release", cmd_nas_release},
};

}  // namespace

int modem_sim_start() {
  std::lock_guard<std::mutex> lock(g_mu);
  return start_locked();
}

void modem_sim_stop() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // A second stop, or one without a start, ends here and stops no thread twice.
    if (!g_running) return;
    g_running = false;
    g_changed.notify_all();
  }
  // Without the lock: the control thread, the framework thread and the timer thread may be
  // waiting for it.
  sim_wds_report_stop();
  // A socket command still in progress gets the lock, finds g_running false and is answered with
  // "stopped", so the control thread can finish.
  sim_ctl_stop();
  qmi_fw_stop();
}

namespace {

// Runs one command line and always returns a JSON object with "ok", and with "error" when
// something went wrong. A line that is no object or has no cmd is refused before the lock is
// taken, and so never starts the simulator.
std::string run_command(const std::string& line, bool start) {
  json_tokener_error jerr;
  JsonPtr cmd(json_tokener_parse_verbose(line.c_str(), &jerr), json_object_put);
  JsonPtr answer(json_object_new_object(), json_object_put);
  json_object_object_add(answer.get(), "ok", json_object_new_boolean(true));  // first member
  std::string err, name;
  if (!cmd || !json_object_is_type(cmd.get(), json_type_object)) {
    err = "not a JSON object";
  } else if (!(err = sim_get_str(cmd.get(), "cmd", 32, &name)).empty() || name.empty()) {
    err = "no cmd";
  } else {
    std::lock_guard<std::mutex> lock(g_mu);
    if (start) (void)start_locked();  // said on standard error
    // The answer if no entry matches; a command that runs replaces it with its own result, which
    // is "" on success.
    err = g_running ? "unknown cmd " + name : "stopped";
    for (const auto& c : kCommands) {
      if (g_running && name == c.name) err = c.run(cmd.get(), answer.get());
    }
    g_changed.notify_all();
  }
  // Adding a key that exists replaces its value in place, so "ok" stays the first member.
  json_object_object_add(answer.get(), "ok", json_object_new_boolean(err.empty()));
  if (!err.empty())
    json_object_object_add(answer.get(), "error", json_object_new_string(err.c_str()));
  // The text belongs to the answer object; the returned std::string copies it before the object is
  // released.
  return json_object_to_json_string_ext(answer.get(), JSON_C_TO_STRING_PLAIN);
}

}  // namespace

std::string modem_sim_command(const std::string& line) { return run_command(line, true); }

// The control socket's commands never start a simulator that is being stopped.
std::string sim_ctl_command(const std::string& line) { return run_command(line, false); }

// Runs fn on the state under the lock, or not at all when the simulator is stopped. fn must not
// call back into a function that takes g_mu, such as modem_sim_command.
void sim_with_state(void (*fn)(SimState&)) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_running) fn(g_state);
}

bool modem_sim_service_listed(uint32_t service_id) {
  std::lock_guard<std::mutex> lock(g_mu);
  (void)start_locked();  // said on standard error
  // Asks after the start, so the very first query already sees the listing from the state file.
  return is_listed(service_id);
}

void modem_sim_client_released(qmi_idl_service_object_type obj) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_running) return;
  const SimService* m = model_of(obj->name);
  // The hook is optional: a model that keeps nothing for a client leaves it null.
  if (m && m->released) m->released(g_state);
}

bool modem_sim_count_request(qmi_idl_service_object_type obj, uint16_t msg_id) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Every call counts, whether or not a failure is armed. The count is at least 1 here, so a
  // g_fail_at of 0 never matches. This only decides; the response is left alone, and it is
  // modem_sim_request's refuse that writes an error answer.
  if (++g_counted != g_fail_at) return false;
  g_counted_failed++;
  g_counted_last = std::string(obj->name) + " " + std::to_string(msg_id);
  return true;
}

qmi_client_error_type modem_sim_request(qmi_idl_service_object_type obj, uint16_t msg_id,
                                        const void* req, uint32_t req_len, void* resp,
                                        uint32_t resp_len, bool refuse) {
  std::unique_lock<std::mutex> lock(g_mu);
  (void)start_locked();  // said on standard error
  // An unlisted service ends the request before it is logged, so it uses up no fault and no
  // prepared answer either. The checks after this go in order: refuse, faults, prepared answers,
  // the model.
  if (!is_listed(obj->service_id)) return QMI_SERVICE_ERR;
  const auto* p = static_cast<const uint8_t*>(req);
  g_log.push_back({obj->name, msg_id, Bytes(p, p + req_len)});
  if (g_log.size() > kLogMax) g_log.pop_front();
  // A refused request is in the log but leaves the armed faults and prepared answers for later
  // ones. The call itself succeeds; the error is in the response.
  if (refuse) {
    sim_result(resp, QMI_ERR_INTERNAL_V01);
    return QMI_NO_ERR;
  }

  auto matches = [&](const std::string& service, int id) {
    // A negative id stands for any message, as cmd_fail stores it when no msg_id is given.
    return service == obj->name && (id < 0 || id == msg_id);
  };
  for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
    if (!matches(it->service, it->msg_id)) continue;
    // Copied because erase destroys the entry, while transport and error are still needed below.
    // With count 2 the first match leaves 1 and keeps the entry; the second leaves 0 and removes
    // it.
    Fault f = *it;
    if (--it->count == 0) g_faults.erase(it);
    g_faults_served++;
    if (f.transport) return QMI_TIMEOUT_ERR;
    sim_result(resp, f.error);
    return QMI_NO_ERR;
  }
  for (auto it = g_canned.begin(); it != g_canned.end(); ++it) {
    if (!matches(it->service, it->msg_id)) continue;
    // Copies no more than the caller's buffer holds. A shorter image sets only the first bytes and
    // leaves the rest of resp as the caller passed it. Several answers for one message are used in
    // the order they were given.
    std::memcpy(resp, it->image.data(), std::min<size_t>(it->image.size(), resp_len));
    g_canned.erase(it);
    return QMI_NO_ERR;
  }
  if (const SimService* m = model_of(obj->name)) {
    // Cleared before the call so that only this handler can ask for its answer to be held, and
    // again after it so that nothing carries over to the next request.
    g_state.answer_held = 0;
    // The handler runs with g_mu held and works on g_state directly, so requests and commands
    // reach the models one at a time.
    m->handle(g_state, msg_id, req, req_len, resp);
    int held = g_state.answer_held;
    g_state.answer_held = 0;
    // 1 tells the framework that the answer will be released later; any other value but zero, that
    // it never comes. With 0 the response the handler wrote is returned.
    if (held) return held == 1 ? QMI_FW_ANSWER_HELD : QMI_FW_ANSWER_NEVER;
  } else {
    sim_result(resp, QMI_ERR_NOT_SUPPORTED_V01);  // modelled by a later step
  }
  return QMI_NO_ERR;
}
