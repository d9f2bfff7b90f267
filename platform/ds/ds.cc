#include "ds.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kzr_cmd_check.h"
#include "kzr_cmd_words.h"
#include "kzr_host.h"
#include "kzr_root.h"

extern char** environ;

namespace {

#ifdef KZR_HOST
constexpr const char* kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
#endif

// A started command: its process, and whether that is the program itself rather than a shell.
struct child {
  pid_t pid = -1;
  bool direct = false;
};

// Never destroyed: a module thread may still open or close a pipe while the process exits.
std::mutex pipes_lock;
std::map<FILE*, child>& pipes = *new std::map<FILE*, child>;

// The environment a command runs with; false when it must not run on this machine.
[[nodiscard]] bool prepare(const std::string& command, std::vector<std::string>* env) {
#ifdef KZR_HOST
  std::string root = kzr_root_dir();
  std::string why;
  if (kzr_cmd_check(command, root, &why) != 0) {
    std::string line = command.substr(0, 160);
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    fprintf(stderr, "kzr: refused command (%s): %s\n", why.c_str(), line.c_str());
    if (!root.empty()) kzr_host_record("refused command (%s): %s", why.c_str(), line.c_str());
    return false;
  }
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "PATH=", 5) != 0) env->push_back(*e);
  env->push_back("PATH=" + root + "/bin:" + kSystemPath);
#else
  (void)command;
  (void)env;
#endif
  return true;
}

// Where the shell would find `program` on `path` (the PATH the command runs with): the first
// executable regular file; false when there is none or the name is not a plain file name.
[[nodiscard]] bool find_program(const std::string& program, std::string_view path,
                                std::string* found) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) {
    *found = program;
    return true;
  }
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find(':', at);
    if (end == std::string_view::npos) end = path.size();
    std::string dir(path.substr(at, end - at));
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      *found = std::move(candidate);
      return true;
    }
    at = end + 1;
  }
  return false;
}

// The PATH a command runs with; NULL without one (the shell would search its own default).
const char* search_path(char* const* envp) {
  for (char* const* e = envp; *e; ++e)
    if (strncmp(*e, "PATH=", 5) == 0) return *e + 5;
  return nullptr;
}

// A plain program call skips the shell: the program is started from where the shell would find
// it, with the words and the variables the shell would give it. Starting a shell costs as much
// as the program. 0, or -1 when the shell must run the command (it then reports a failure as it
// would).
[[nodiscard]] int spawn_direct(const std::string& command,
                               const posix_spawn_file_actions_t* actions, char* const* envp,
                               pid_t* pid) {
  kzr_cmd_call call;
  std::string program;
  const char* path = search_path(envp);
  if (!path || kzr_cmd_words(command, &call) != 0 || !find_program(call.argv[0], path, &program))
    return -1;
  std::vector<char*> argv, env;
  for (std::string& w : call.argv) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The exported variables replace those of the same name.
  auto exported = [&call](std::string_view entry) {
    size_t eq = entry.find('=');
    return eq != std::string_view::npos &&
           std::any_of(call.env.begin(), call.env.end(), [&](const std::string& set) {
             return set.starts_with(entry.substr(0, eq + 1));
           });
  };
  for (char* const* e = envp; *e; ++e)
    if (!exported(*e)) env.push_back(*e);
  for (std::string& set : call.env) env.push_back(set.data());
  env.push_back(nullptr);
  return posix_spawn(pid, program.c_str(), actions, nullptr, argv.data(), env.data()) == 0 ? 0 : -1;
}

// Starts the command, through "sh -c" unless it is a plain program call; the child's
// descriptors as actions say. 0, or -1 with errno set.
[[nodiscard]] int spawn(const std::string& command, const posix_spawn_file_actions_t* actions,
                        child* c) {
  std::vector<std::string> env;
  if (!prepare(command, &env)) {
    errno = EPERM;
    return -1;
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* const* use_env = env.empty() ? environ : envp.data();
  c->direct = spawn_direct(command, actions, use_env, &c->pid) == 0;
  if (c->direct) return 0;
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  int rc = posix_spawn(&c->pid, "/bin/sh", actions, nullptr, const_cast<char**>(argv), use_env);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return 0;
}

// The command's wait status, as sh -c gives it: a program started without the shell and ended by
// a signal reads as the shell's exit 128 + the signal number.
[[nodiscard]] int wait_for(const child& c) {
  int status = 0;
  while (waitpid(c.pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (c.direct && WIFSIGNALED(status)) return (128 + WTERMSIG(status)) << 8;
  return status;
}

}  // namespace

int ds_system_call(const char* command, int command_len) {
  if (!command || command_len <= 0) return -1;
  child c;
  if (spawn(std::string(command, strnlen(command, static_cast<size_t>(command_len))), nullptr,
            &c) != 0)
    return -1;
  return wait_for(c);
}

FILE* kzr_popen(const char* command, const char* mode) {
  if (!command || !mode || (mode[0] != 'r' && mode[0] != 'w')) {
    errno = EINVAL;
    return nullptr;
  }
  bool reading = mode[0] == 'r';
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  int ours = reading ? fds[0] : fds[1], theirs = reading ? fds[1] : fds[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, reading ? 1 : 0);
  child c;
  int rc = spawn(command, &actions, &c);
  int saved = errno;
  posix_spawn_file_actions_destroy(&actions);
  close(theirs);
  FILE* f = rc == 0 ? fdopen(ours, reading ? "r" : "w") : nullptr;
  if (!f) {
    close(ours);
    if (rc == 0) (void)wait_for(c);  // only reaped: the caller is told the pipe failed
    errno = saved;
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(pipes_lock);
  pipes[f] = c;
  return f;
}

int kzr_pclose(FILE* stream) {
  child c;
  {
    std::lock_guard<std::mutex> guard(pipes_lock);
    auto it = pipes.find(stream);
    if (it == pipes.end()) return -1;
    c = it->second;
    pipes.erase(it);
  }
  fclose(stream);
  return wait_for(c);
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
