#include "ds.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_root.h"

extern char** environ;

int ds_system_call(const char* command, int command_len) {
  if (!command || command_len <= 0) return -1;
  std::string cmd(command, strnlen(command, static_cast<size_t>(command_len)));
  const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int ds_get_epid(const char* dev_name, int* ep_type, int* epid) {
  if (!dev_name || !ep_type || !epid) return -1;
  std::string path = kzr_root_path("/etc/ds_epid.conf");
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return -1;
  char name[64];
  int type, id, rc = -1;
  while (fscanf(f, "%63s %d %d", name, &type, &id) == 3) {
    if (strcmp(name, dev_name) == 0) {
      *ep_type = type;
      *epid = id;
      rc = 0;
      break;
    }
  }
  fclose(f);
  return rc;
}
