// Runs tests/servers/update_server.py on a loopback port for the duration of a test.
#ifndef LIBTARVO_TESTS_STANDIN_SERVER_H
#define LIBTARVO_TESTS_STANDIN_SERVER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kzr_test_child.h"
#include "tarvo_test_util.h"

class StandInServer {
 public:
  StandInServer(const ScratchDir& dir, std::vector<std::string> extra = {}) {
    const char* source = getenv("KZR_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/tests/servers/update_server.py";
    // One port file per server: several may run from one directory (masters on 127.0.0.1-3).
    static int count = 0;
    std::string port_file = dir.file("port" + std::to_string(++count));
    // A file left by an earlier run in the same directory would name its dead port.
    unlink(port_file.c_str());
    // Debian's interpreter, named in full: a version manager's shim found first on PATH costs
    // seconds per start, and a test may start four servers.
    std::vector<std::string> args = {kPython, script, "--port-file", port_file};
    args.insert(args.end(), extra.begin(), extra.end());
    // The server's output goes to a file of its own: a child left behind must not hold the test's
    // output open.
    std::string output = dir.file("server" + std::to_string(count) + ".out");
    const pid_t parent = getpid();
    _pid = fork();
    if (_pid == 0) {
      kzr_test_die_with_parent(parent);
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kPython, argv.data());
      _exit(127);
    }
    // Python can take many seconds to start on a busy machine: wait for the port it writes once
    // listening, or for its end when it cannot serve. The cap only keeps a hung start from
    // holding the test for good.
    for (int i = 0; i < kStartPolls && _port == 0; ++i) {
      std::string text = ReadWholeFile(port_file);
      if (!text.empty()) _port = std::atoi(text.c_str());
      if (_port != 0) break;
      if (waitpid(_pid, nullptr, WNOHANG) == _pid) {
        _pid = -1;
        break;
      }
      usleep(10000);
    }
  }
  ~StandInServer() {
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
  }
  int port() const { return _port; }

 private:
  static constexpr const char* kPython = "/usr/bin/python3";
  static constexpr int kStartPolls = 30000;  // of 10 ms
  pid_t _pid = -1;
  int _port = 0;
};

#endif  // LIBTARVO_TESTS_STANDIN_SERVER_H
