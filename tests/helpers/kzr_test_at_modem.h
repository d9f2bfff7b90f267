// The stand-in modem card of tests/servers/at_modem.py, run for one test: AT answers on
// pseudo-terminals, driven through the peer's standard input.
//
//   KzrTestAtModem modem;
//   ASSERT_TRUE(modem.Start(dir, 1, R"({"answers": {"AT+CPIN?": ["+CPIN: READY", "OK"]}})"));
//   int fd = open(modem.Slave(0).c_str(), O_RDWR | O_NOCTTY);
//   modem.Send(0, "\r\nRING\r\n");
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kzr_test_child.h"
#include "kzr_test_dirs.h"

class KzrTestAtModem {
 public:
  ~KzrTestAtModem() { Stop(); }

  // Starts the peer with `ports` ports and the script (JSON text), linking the slaves to `links`
  // when given; its command log is dir/at_modem.log. False when it did not come up.
  bool Start(const std::string& dir, int ports, const std::string& script,
             const std::vector<std::string>& links = {}) {
    slaves_.clear();
    log_ = dir + "/at_modem.log";
    std::string script_file = dir + "/at_modem.json";
    std::ofstream(script_file) << script;
    std::vector<std::string> args = {"/usr/bin/python3",
                                     kzr_test_source_dir() + "/tests/servers/at_modem.py",
                                     "--ports",
                                     std::to_string(ports),
                                     "--script",
                                     script_file,
                                     "--log",
                                     log_};
    for (const auto& l : links) args.insert(args.end(), {"--link", l});
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      kzr_test_die_with_parent(parent);
      dup2(in[0], 0);
      dup2(out[1], 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    std::string ready = ReadLine();
    if (ready.rfind("ready ", 0) != 0) return false;
    std::istringstream words(ready.substr(6));
    for (std::string s; words >> s;) slaves_.push_back(s);
    return static_cast<int>(slaves_.size()) == ports;
  }

  void Stop() {
    if (pid_ <= 0) return;
    close(to_);
    close(from_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  const std::string& Slave(int port) const { return slaves_.at(port); }

  // Writes text to the port as it stands; returns once the peer has written it.
  bool Send(int port, const std::string& text) {
    return Control("{\"port\": " + std::to_string(port) + ", \"send\": " + Json(text) + "}");
  }
  // Closes the port's master end: whoever has its tty open sees a hang-up.
  bool Hangup(int port) {
    return Control("{\"port\": " + std::to_string(port) + ", \"hangup\": true}");
  }
  bool Script(const std::string& script) { return Control("{\"script\": " + script + "}"); }

  // The commands (and "PDU:" lines) the modem received so far, in order.
  std::vector<std::string> Received() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  int Count(const std::string& command) const {
    int n = 0;
    for (const auto& l : Received()) n += l == command;
    return n;
  }

  static std::string Json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c >= 0x7f) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }

 private:
  bool Control(const std::string& line) {
    std::string text = line + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    return ReadLine() == "done";
  }
  // One line of the peer's output; "" after about 30 s without one.
  std::string ReadLine() {
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      struct pollfd p = {from_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(from_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string log_;
  std::vector<std::string> slaves_;
};
