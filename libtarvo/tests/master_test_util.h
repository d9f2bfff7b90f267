// Pieces shared by the update-master connection tests: a session-manager double, the stand-in
// server's request log, a running connection and waits for what it reports.
#ifndef LIBTARVO_TESTS_MASTER_TEST_UTIL_H
#define LIBTARVO_TESTS_MASTER_TEST_UTIL_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "amconnection.h"
#include "amreportserver.h"
#include "configfile.h"
#include "encryptinfo.h"
#include "fake_notifiable.h"
#include "fwxwaits.h"
#include "session_manager.h"
#include "standin_server.h"
#include "tarvo_test_util.h"

// Counts the sessions made and the records taken back; records are kept by the base class. Its
// repository does not exist, so it starts with no stored session.
class FakeSessionManager : public SessionManager {
 public:
  FakeSessionManager() : SessionManager("no-such-repository", nullptr, "reference.db") {}
  int create_new_session(session_info* info) override {
    std::lock_guard<std::mutex> hold(_lock);
    _sessions.push_back(info);
    return 1;
  }
  void remove_session_info(session_info* info) override {
    {
      std::lock_guard<std::mutex> hold(_lock);
      ++_removed;
    }
    SessionManager::remove_session_info(info);
  }
  std::vector<session_info*> sessions() {
    std::lock_guard<std::mutex> hold(_lock);
    return _sessions;
  }
  int removed() {
    std::lock_guard<std::mutex> hold(_lock);
    return _removed;
  }
  using SessionManager::session_info_count;

 protected:
  Session* create_new_session_instance(session_info* info) override {
    return new sessionGeneral(info, this, repository(), nullptr);
  }

 private:
  std::mutex _lock;
  std::vector<session_info*> _sessions;
  int _removed = 0;
};

// One request as the stand-in server logged it.
struct LoggedRequest {
  std::string client;
  std::string line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first == name) return h.second;
    }
    return "";
  }
};

// The JSON string literals of one log line, in order, unescaped (the server writes ASCII).
inline std::vector<std::string> JsonStrings(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    std::string text;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] != '\\') {
        text += line[i];
        continue;
      }
      char e = line[++i];
      if (e == 'u') {
        text += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
        i += 4;
      } else {
        const std::string from = "nrtbf", to = "\n\r\t\b\f";
        size_t at = from.find(e);
        text += at == std::string::npos ? e : to[at];
      }
    }
    out.push_back(text);
  }
  return out;
}

inline std::vector<LoggedRequest> ReadRequestLog(const std::string& path) {
  std::vector<LoggedRequest> requests;
  std::istringstream lines(ReadWholeFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> s = JsonStrings(line);
    // "client", C, "line", L, "headers", name, value, ... [, "body", B]
    if (s.size() < 5) continue;
    LoggedRequest r{s[1], s[3], {}, ""};
    size_t i = 5;
    for (; i + 1 < s.size() && !(s[i] == "body" && i + 2 == s.size()); i += 2) {
      r.headers.emplace_back(s[i], s[i + 1]);
    }
    if (i + 1 < s.size()) r.body = s[i + 1];
    requests.push_back(r);
  }
  return requests;
}

// True once `done` holds, polling for up to `seconds`.
inline bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    usleep(2000);
  }
  return done();
}

// The validation constant the library signs with by default, for the stand-in to check.
inline std::string DefaultValidationConstant() {
  ConfigFile config(nullptr);
  std::string value;
  config.GetValue("Validation_Constant", value);
  return value;
}

// The library's waits, shortened for one test and put back afterwards.
class ShortWaits {
 public:
  ShortWaits(uint32_t idle_ms, uint32_t connect_ms, uint32_t pause_ms) : _saved(fwx_waits()) {
    fwx_waits().master_idle_ms = idle_ms;
    fwx_waits().master_connect_ms = connect_ms;
    fwx_waits().master_retry_pause_ms = pause_ms;
  }
  ~ShortWaits() { fwx_waits() = _saved; }

 private:
  FwxWaits _saved;
};

// Device descriptions as the core builds them.
inline fwx_device_info MakeDevice(const std::string& id, fwx_report_info* report = nullptr) {
  fwx_device_info d{};
  snprintf(d.device_id, sizeof(d.device_id), "%s", id.c_str());
  snprintf(d.model, sizeof(d.model), "%s", "HX 40");
  snprintf(d.com_ref, sizeof(d.com_ref), "%s", "VX-12");
  snprintf(d.version, sizeof(d.version), "%s", "1.0.3");
  d.upgrade_mode = 2;
  d.client_type = 1006;
  d.report_info = report;
  return d;
}

// A report-server connection whose processing state a test can read once a request has ended.
class TestReportServer : public AMreportServer {
 public:
  using AMreportServer::AMreportServer;
  int am_status() { return _am_status; }
};

// A started update-master connection over the fakes, stopped as the core stops it.
class RunningMaster {
 public:
  RunningMaster(const std::vector<std::string>& masters, int port, tProtoclType protocol,
                FileLog* log = nullptr, std::vector<std::string> proxies = {}, int proxy_port = 0,
                bool report_server = false)
      : notifiable(&manager) {
    std::map<std::string, std::string> names = {{"root_flag", "rtd"},
                                                {"connect_type", "chnl"},
                                                {"check_type", "cktp"},
                                                {"sdcard_upgrade", "sdtd"},
                                                {"test_device", "cktd"}};
    std::string key;
    SmartPointer<tFWXDllEncryptInfo> info;
    info = new tFWXDllEncryptInfo{};
    if (report_server) {
      connection =
          std::make_unique<TestReportServer>(masters, port, proxies, proxy_port, names, key,
                                             &notifiable, info, log, protocol, !proxies.empty());
    } else {
      connection =
          std::make_unique<AMConnection>(masters, port, proxies, proxy_port, names, key,
                                         &notifiable, info, log, protocol, !proxies.empty());
    }
    connection->start(nullptr);
  }
  ~RunningMaster() { Stop(); }

  void Stop() {
    if (_stopped) return;
    _stopped = true;
    connection->Shutdown(1000);
    for (int i = 0; i < 500 && connection->state() != eTS_Terminated; ++i) usleep(10000);
    connection->join();
  }

  // Runs one version check to its end signal; false when it never ended.
  bool Check(fwx_device_info* device, int seconds = 20) {
    int before = notifiable.terminations();
    if (connection->SWVersionRequest(device) != eOS_Ok) return false;
    return WaitFor([&] { return notifiable.terminations() > before; }, seconds);
  }

  // Runs one download authorisation until it is granted or has ended; false when neither.
  bool Authorize(fwx_device_info* device, int seconds = 20) {
    int before = notifiable.terminations();
    if (connection->DownloadAuthorizationRequest(device) != eOS_Ok) return false;
    return WaitFor(
        [&] {
          return connection->Status() == eOS_Authorized || notifiable.terminations() > before;
        },
        seconds);
  }

  TestReportServer& report() { return static_cast<TestReportServer&>(*connection); }

  // Queues one notification as the core does and waits until it has ended.
  bool Notify(tFWXOperation op, tFWXStatus status, unsigned value, session_info* session,
              unsigned size, const void* data, fwx_device_info* device, int seconds = 20) {
    report().setRequestStatus(eOS_Paused);
    if (connection->NotifyServer(op, status, value, session, size, const_cast<void*>(data),
                                 device) != eOS_Ok) {
      return false;
    }
    return WaitFor([&] { return report().getRequestStatus() == eOS_Ok; }, seconds);
  }

  FakeSessionManager manager;
  FakeNotifiable notifiable;
  std::unique_ptr<AMConnection> connection;

 private:
  bool _stopped = false;
};

// Stand-in masters on 127.0.0.1, 127.0.0.2, ... sharing one port, each logging its requests to
// "requests.<n>" (n from 1).
class StandInMasters {
 public:
  StandInMasters(const ScratchDir& dir, int count, const std::vector<std::string>& extra = {})
      : _dir(dir) {
    for (int n = 1; n <= count; ++n) {
      std::vector<std::string> args = extra;
      args.insert(args.end(), {"--bind", Address(n), "--request-log", log(n)});
      if (n > 1) args.insert(args.end(), {"--port", std::to_string(port())});
      _servers.push_back(std::make_unique<StandInServer>(dir, args));
    }
  }
  static std::string Address(int n) { return "127.0.0." + std::to_string(n); }
  static std::vector<std::string> Addresses(int count) {
    std::vector<std::string> out;
    for (int n = 1; n <= count; ++n) out.push_back(Address(n));
    return out;
  }
  int port() const { return _servers.front()->port(); }
  bool ready() const {
    for (const auto& s : _servers) {
      if (s->port() != port()) return false;
    }
    return port() > 0;
  }
  std::string log(int n) const { return _dir.file("requests." + std::to_string(n)); }
  std::vector<LoggedRequest> requests(int n) const { return ReadRequestLog(log(n)); }
  void Stop(int n) { _servers[n - 1].reset(); }

 private:
  const ScratchDir& _dir;
  std::vector<std::unique_ptr<StandInServer>> _servers;
};

#endif  // LIBTARVO_TESTS_MASTER_TEST_UTIL_H
