// The one modem fixture: a scratch device root with the modem simulator behind the clients;
// control commands (in process, or over the control socket as a test tool sends them), the
// requests the modem took, and its state.
#pragma once

#include <json-c/json.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kzr_root.h"
#include "modem_client.h"
#include "modem_sim.h"
#include "test_root.h"

struct SimRequest {
  std::string service;
  int msg_id;
  std::vector<uint8_t> bytes;  // the request structure's image
  std::string hex;             // the same, as the simulator lists it
};

class ModemTest : public TestRoot {
 protected:
  void TearDown() override {
    modem_sim_stop();
    TestRoot::TearDown();
  }
  // A command the simulator takes (some answer more beside "ok").
  static void Sim(const std::string& cmd) {
    const std::string answer = modem_sim_command(cmd);
    ASSERT_EQ(answer.rfind(R"({"ok":true)", 0), 0u) << cmd << ": " << answer;
  }
  // One command through the control socket; the answer line ("" without one).
  static std::string SimSocket(const std::string& cmd) {
    std::string answer;
    if (kzr_modem_ctl(kzr_root_path("/run/modem-sim.sock"), cmd, &answer) != 0) return "";
    return answer;
  }
  // The requests the modem took since the last call, of one service ("": of every service).
  static std::vector<SimRequest> Requests(const std::string& service = "") {
    std::string answer = modem_sim_command(R"({"cmd":"requests"})");
    json_object* o = json_tokener_parse(answer.c_str());
    json_object* list = nullptr;
    json_object_object_get_ex(o, "requests", &list);
    std::vector<SimRequest> out;
    for (size_t i = 0; list && i < json_object_array_length(list); i++) {
      json_object* e = json_object_array_get_idx(list, i);
      json_object *s, *id, *hex;
      json_object_object_get_ex(e, "service", &s);
      json_object_object_get_ex(e, "msg_id", &id);
      json_object_object_get_ex(e, "hex", &hex);
      if (!service.empty() && service != json_object_get_string(s)) continue;
      std::string h = json_object_get_string(hex);
      SimRequest r{json_object_get_string(s), json_object_get_int(id), {}, h};
      for (size_t k = 0; k + 1 < h.size(); k += 2) {
        r.bytes.push_back(static_cast<uint8_t>(std::stoi(h.substr(k, 2), nullptr, 16)));
      }
      out.push_back(std::move(r));
    }
    json_object_put(o);
    return out;
  }
  static std::vector<int> RequestIds(const std::string& service) {
    std::vector<int> ids;
    for (const auto& r : Requests(service)) ids.push_back(r.msg_id);
    return ids;
  }
  // One value of the simulator's state, by a path of member names, as JSON text.
  static std::string State(const std::vector<std::string>& path) {
    std::string answer = modem_sim_command(R"({"cmd":"get"})");
    json_object* o = json_tokener_parse(answer.c_str());
    json_object* v = nullptr;
    json_object_object_get_ex(o, "state", &v);
    for (const auto& key : path) {
      json_object* next = nullptr;
      if (!v || !json_object_object_get_ex(v, key.c_str(), &next)) {
        v = nullptr;
        break;
      }
      v = next;
    }
    std::string text = v ? json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN) : "absent";
    json_object_put(o);
    return text;
  }
  // A member of one service's state as plain text ("" when missing).
  static std::string State(const char* service, const char* member) {
    json_object* o = json_tokener_parse(modem_sim_command(R"({"cmd":"get"})").c_str());
    json_object *state, *svc, *m;
    std::string out;
    if (json_object_object_get_ex(o, "state", &state) &&
        json_object_object_get_ex(state, service, &svc) &&
        json_object_object_get_ex(svc, member, &m))
      out = json_object_get_string(m);
    json_object_put(o);
    return out;
  }
};

// Things a callback on another thread saw, and a wait for them.
template <typename T>
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<T> items;

  void Add(T item) {
    std::lock_guard<std::mutex> lock(mu);
    items.push_back(std::move(item));
    cv.notify_all();
  }
  // Waits (at most a few seconds) until one item matches; a copy of it, or false.
  bool WaitFor(const std::function<bool(const T&)>& match, T* out = nullptr) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const T& t : items) {
        if (match(t)) {
          if (out) *out = t;
          return true;
        }
      }
      return false;
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    items.clear();
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return items.size();
  }
};
