// The fault injector's test program: under $KZR_ROOT it makes one counted call per step, through
// each door the injector stands at, and stops at the first step that fails, printing
// "<step> failed <errno>"; it prints "done" when all passed. Calls outside the root, on a path
// left out, and those of a command it runs are made between the steps and must not count; starting
// a command is a step.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Runs `call` on a copy of a descriptor, then closes the copy; false when either failed.
template <typename Call>
bool at_copy(int copy, Call call) {
  if (copy < 0) return false;
  const int rc = call(copy);
  const int e = errno;
  close(copy);
  errno = e;
  return rc == 0;
}

int main() {
  const std::string root = getenv("KZR_ROOT");
  const std::string outside = getenv("KZR_OUTSIDE");
  const std::string f = root + "/data/f", g = root + "/data/g";
  int fd = -1, dir = -1;
  FILE* stream = nullptr;
  std::string temp = root + "/data/tmp.XXXXXX";
  char line[64];
  struct Step {
    const char* name;
    std::function<bool()> run;  // false: the step's call failed
  };
  const std::vector<Step> steps = {
      {"open", [&] { return (fd = open(f.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644)) >= 0; }},
      {"write", [&] { return write(fd, "hello\n", 6) == 6; }},
      {"pwrite", [&] { return pwrite(fd, "HELLO\n", 6, 6) == 6; }},
      {"fsync", [&] { return fsync(fd) == 0; }},
      {"fdatasync", [&] { return fdatasync(fd) == 0 && close(fd) == 0; }},
      {"rename", [&] { return rename(f.c_str(), g.c_str()) == 0; }},
      {"open folder", [&] { return (dir = open((root + "/data").c_str(), O_RDONLY)) >= 0; }},
      {"openat", [&] { return (fd = openat(dir, "g", O_RDWR)) >= 0; }},
      {"read", [&] { return read(fd, line, 6) == 6; }},
      {"pread", [&] { return pread(fd, line, 6, 6) == 6; }},
      {"ftruncate", [&] { return ftruncate(fd, 6) == 0 && close(fd) == 0; }},
      // A copy of a counted descriptor counts as its original does.
      {"mkdirat through dup",
       [&] { return at_copy(dup(dir), [](int c) { return mkdirat(c, "e", 0755); }); }},
      {"openat through dup3",
       [&] {
         return at_copy(dup3(dir, 200, O_CLOEXEC), [](int c) {
           const int g_fd = openat(c, "g", O_RDONLY | O_CLOEXEC);
           return g_fd < 0 ? -1 : close(g_fd);
         });
       }},
      {"unlinkat through fcntl",
       [&] {
         return at_copy(fcntl(dir, F_DUPFD_CLOEXEC, 0),
                        [](int c) { return unlinkat(c, "e", AT_REMOVEDIR); });
       }},
      {"renameat", [&] { return renameat(dir, "g", dir, "f") == 0 && close(dir) == 0; }},
      {"symlink", [&] { return symlink(outside.c_str(), (root + "/data/l").c_str()) == 0; }},
      {"symlinkat", [&] { return symlinkat("l", AT_FDCWD, (root + "/data/m").c_str()) == 0; }},
      {"mkdir", [&] { return mkdir((root + "/data/d").c_str(), 0755) == 0; }},
      {"mkstemp", [&] { return (fd = mkstemp(temp.data())) >= 0 && close(fd) == 0; }},
      {"unlink", [&] { return unlink(temp.c_str()) == 0; }},
      {"fopen", [&] { return (stream = fopen(g.c_str(), "we")) != nullptr; }},
      // A stream's text reaches the file when it is flushed, in one write.
      {"stream write", [&] { return fputs("stream\n", stream) >= 0 && fflush(stream) == 0; }},
      {"fsync of fileno", [&] { return fsync(fileno(stream)) == 0 && fclose(stream) == 0; }},
      {"fopen to read", [&] { return (stream = fopen(g.c_str(), "r")) != nullptr; }},
      {"stream read",
       [&] {
         const bool ok = fgets(line, sizeof line, stream) && strcmp(line, "stream\n") == 0;
         return fclose(stream) == 0 && ok;
       }},
      {"ofstream", [&] { return std::ofstream(f, std::ios::app).good(); }},
      {"remove", [&] { return remove(f.c_str()) == 0; }},
      {"filesystem remove",
       [&] {
         std::error_code ec;
         return std::filesystem::remove(root + "/data/d", ec);
       }},
      {"spawn",
       [&] {
         const char* argv[] = {"sh", "-c", "true", nullptr};
         pid_t pid;
         errno = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
         int status;
         return errno == 0 && waitpid(pid, &status, 0) == pid;
       }},
  };
  for (const Step& s : steps) {
    if (!s.run()) {
      printf("%s failed %d\n", s.name, errno);
      return 1;
    }
    // None of these count: a file outside the root, the path left out, another program.
    const int other = open(outside.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644);
    if (other < 0 || write(other, "x", 1) != 1 || close(other) != 0) return 2;
    if (FILE* log = fopen((root + "/data/log").c_str(), "a")) {
      fputs("x\n", log);
      fclose(log);
    }
  }
  if (system(("cat '" + g + "' > '" + root + "/data/copy'").c_str()) != 0) return 3;
  puts("done");
  return 0;
}
