// Debian's tinyproxy on a loopback port for the duration of a test, with a generated
// configuration (never the system service). available() is false when it is not installed.
#ifndef LIBTARVO_TESTS_TINYPROXY_H
#define LIBTARVO_TESTS_TINYPROXY_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "kzr_test_child.h"
#include "socket_test_util.h"
#include "tarvo_test_util.h"

class TinyProxy {
 public:
  explicit TinyProxy(const ScratchDir& dir) {
    for (const char* path : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
      if (access(path, X_OK) == 0) _binary = path;
    }
    if (_binary.empty()) return;
    _port = LoopbackListener().port();
    // Without ConnectPort lines every port may be tunnelled, as the tests' servers need.
    std::string conf = dir.file("tinyproxy.conf");
    WriteWholeFile(conf, "Port " + std::to_string(_port) +
                             "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\nAllow 127.0.0.1\n"
                             "LogLevel Critical\nDisableViaHeader Yes\n");
    const pid_t parent = getpid();
    _pid = fork();
    if (_pid == 0) {
      kzr_test_die_with_parent(parent);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execl(_binary.c_str(), "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    _ready = WaitListening(_port, false);
  }
  ~TinyProxy() {
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
  }
  bool available() const { return !_binary.empty(); }
  bool ready() const { return _ready; }
  int port() const { return _port; }

 private:
  std::string _binary;
  pid_t _pid = -1;
  int _port = 0;
  bool _ready = false;
};

#endif  // LIBTARVO_TESTS_TINYPROXY_H
