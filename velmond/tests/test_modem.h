// A scratch device root with the modem simulator behind the QMI framework: control commands, the
// requests the simulator took, and its state.
#pragma once

#include <json-c/json.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "modem_sim.h"
#include "test_root.h"

class ModemTest : public TestRoot {
 protected:
  void TearDown() override {
    modem_sim_stop();
    TestRoot::TearDown();
  }
  static void Sim(const std::string& cmd) {
    ASSERT_EQ(modem_sim_command(cmd), R"({"ok":true})") << cmd;
  }
  // One command through the control socket, as a test tool sends it; the answer line.
  static std::string SimSocket(const std::string& cmd) {
    std::string path = kzr_root_path("/run/modem-sim.sock");
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return "";
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        write(fd, (cmd + "\n").data(), cmd.size() + 1) == static_cast<ssize_t>(cmd.size() + 1)) {
      char c;
      while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
    }
    close(fd);
    return answer;
  }
  struct SimRequest {
    std::string service;
    int msg_id;
    std::string hex;  // the request structure's image
  };
  // Requests the simulator took since the last call.
  static std::vector<SimRequest> Requests() {
    std::vector<SimRequest> out;
    json_object* o = json_tokener_parse(modem_sim_command(R"({"cmd":"requests"})").c_str());
    json_object* list = nullptr;
    json_object_object_get_ex(o, "requests", &list);
    for (size_t i = 0; i < json_object_array_length(list); i++) {
      json_object* e = json_object_array_get_idx(list, i);
      json_object *service, *msg_id, *hex;
      json_object_object_get_ex(e, "service", &service);
      json_object_object_get_ex(e, "msg_id", &msg_id);
      json_object_object_get_ex(e, "hex", &hex);
      out.push_back({json_object_get_string(service), json_object_get_int(msg_id),
                     json_object_get_string(hex)});
    }
    json_object_put(o);
    return out;
  }
  // A member of one service's state, as text ("" when missing).
  static std::string State(const char* service, const char* member) {
    json_object* o = json_tokener_parse(modem_sim_command(R"({"cmd":"get"})").c_str());
    json_object *state, *svc, *m;
    std::string out;
    if (json_object_object_get_ex(o, "state", &state) &&
        json_object_object_get_ex(state, service, &svc) &&
        json_object_object_get_ex(svc, member, &m)) {
      out = json_object_get_string(m);
    }
    json_object_put(o);
    return out;
  }
};
