// The real daemon with requests over its web socket: JSON-RPC and form-style calls, members of
// the answers, and the command lines its stand-ins noted, the root's prefix dropped.
#pragma once

#include <json-c/json.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon.h"
#include "web_client.h"
#include "web_json.h"

class WebDaemon : public DaemonRoot {
 protected:
  // Starts the daemon with extra JSON methods (method file records) and environment entries, and
  // waits for its socket.
  void StartDaemon(const std::string& extra_methods = "",
                   const std::vector<std::string>& env = {}) {
    const std::string methods = "/kzr-resource/resource/kzrcfg/json_req_config_file";
    if (!extra_methods.empty()) Write(methods, Slurp(methods) + extra_methods);
    Start({}, env);
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }
  void Restart() {
    Stop();
    StartDaemon();
  }
  std::string Json(const std::string& method, const std::string& params = "{}") {
    return kzr_test_json(root_, method, params);
  }
  // "method&key=value&…"
  std::string Form(const std::string& text) { return Call(E_TN_MSG_REQ, text); }
  std::string Call(uint32_t msg_type, const std::string& text) {
    return kzr_test_call(root_, msg_type, text);
  }
  // A getter served by the router's thread, which runs no command: it is answered only once the
  // work queued there before it (a firewall redo after a call change) is done. Other modules'
  // getters run commands of their own, which a caller waiting for quiet would then wait out.
  void RouterCaughtUp() { Form("getDMZInfo"); }
  // A member of a JSON text by a dotted path, as text; "<missing>" when absent.
  static std::string Get(const std::string& text, const std::string& path) {
    return kzr_test_get(text, path);
  }
  // The lines of var/cmdlog with the root's prefix dropped from every path.
  std::vector<std::string> CmdLines() const {
    std::vector<std::string> lines;
    std::string text = Slurp("/var/cmdlog");
    for (size_t at; (at = text.find(root_)) != std::string::npos;) text.erase(at, root_.size());
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    return lines;
  }
  // The daemon's output lines written since `from` bytes, but the time client's, which are its
  // server's whatever the requests do.
  std::string LinesSince(size_t from) const {
    const std::string added = Slurp("/velmond.out").substr(from);
    std::string lines;
    for (size_t at = 0, nl; (nl = added.find('\n', at)) != std::string::npos; at = nl + 1) {
      const std::string line = added.substr(at, nl + 1 - at);
      if (line.rfind("primary_loop(", 0) != 0 && line.rfind("ntp_send_request(", 0) != 0)
        lines += line;
    }
    return lines;
  }
  bool Ran(const std::string& line) const {
    for (const std::string& l : CmdLines())
      if (l == line) return true;
    return false;
  }
};
