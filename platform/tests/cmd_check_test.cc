/*
 * Checks which shell commands may run against a scratch device root, and that the runner and the
 * pipe obey that decision. The first part feeds a table of commands to kzr_cmd_check over one
 * directory tree shared by the cases. The second makes a new root for each test, names it in
 * KZR_ROOT and starts real processes through ds_system_call and kzr_popen, with small scripts in
 * the root's bin standing in for system programs. The last test reads the product sources to
 * confirm that programs are not started by another way.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "ds.h"
#include "kzr_cmd_check.h"
#include "kzr_test_dirs.h"
#include "kzr_test_scratch.h"

namespace {

struct Case {
  // Also becomes the test's name, so it has to stay unique once punctuation is replaced.
  const char* what;
  const char* command;  // "@" stands for the root
  bool allowed;
};

// Each "@" is replaced, inside quotes too, and there is no escape for a literal one. Text right
// after it is glued to the root: with root /tmp/r, "@2/x" becomes /tmp/r2/x, a neighbouring
// directory that merely shares the prefix.
std::string with_root(const char* text, const std::string& root) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '@')
      out += root;
    else
      out += *p;
  }
  return out;
}

const Case kCases[] = {
    {"plain tool on a root file", "cat @/etc/x", true},
    {"stand-in program", "iptables -F", true},
    {"pipeline of tools", "grep 'a b' '@/etc/x' | sed -e 's/^[^>]*>//' -e 's/[[:blank:]]*$//'",
     true},
    {"list and redirections", "mkdir -p @/var && echo 1 >@/var/x 2>/dev/null; rm -rf '@/tmp/y'",
     true},
    {"quoted with an escaped quote", "printf '%s' 'it'\\''s' > '@/tmp/q'", true},
    {"descriptor duplication", "cat @/etc/x 2>&1 | tail -n 1", true},
    {"sh -c text is checked too", "sh -c 'iptables -L; cat @/etc/x'", true},
    {"URL argument", "iptables -m comment --comment http://example.com/a", true},
    {"redirection alone", ">@/tmp/empty", true},
    {"the root itself", "ls @", true},
    {"stand-in sourced by name", ". iptables a b", true},
    {"exported variables for a script", "export ACTION=add MDEV=mmcblk0 && @/etc/x", true},
    {"script under the root sourced", ". @/etc/x", true},

    {"host program", "reboot", false},
    {"host program later in a pipeline", "cat @/etc/x | shutdown -h now", false},
    {"host program after &&", "true && ifdown eth0", false},
    {"host program after a redirection", ">@/tmp/x hwclock -w", false},
    {"program by absolute host path", "/sbin/reboot", false},
    {"program by relative path", "./evil", false},
    {"shell builtin that signals", "kill -9 1", false},
    {"program that runs others", "find @ -exec reboot ;", false},
    {"env wrapper", "env iptables -F", false},
    {"assignment before a program", "PATH=/usr/sbin iptables -F", false},
    {"path outside the root", "rm -rf /cache/downloaded", false},
    {"redirect target outside the root", "echo 1 > /sys/class/leds/x/brightness", false},
    {"redirect target glued to the operator", "echo 1 >/proc/sys/net/ipv4/ip_forward", false},
    {"path after an equals sign", "tar -x --file=/etc/shadow", false},
    {"path after a colon", "cp @/a host:/etc/x", false},
    {"root prefix of another directory", "rm -rf @2/x", false},
    {"step out of the root", "rm -rf @/../etc", false},
    {"relative step up", "rm -rf ../..", false},
    {"home directory", "rm -rf ~/x", false},
    {"quoted host path", "cat '/etc/passwd'", false},
    {"host path inside sh -c", "sh -c 'cat /etc/passwd'", false},
    {"host program inside sh -c", "sh -c 'reboot'", false},
    {"sh reading its input", "echo reboot | sh", false},
    {"command substitution", "echo $(reboot)", false},
    {"backquotes", "echo `reboot`", false},
    {"variable", "rm -rf $HOME", false},
    {"variable in double quotes", "rm -rf \"$HOME\"", false},
    {"sub-shell", "(reboot)", false},
    {"here document", "cat <<EOF", false},
    {"unterminated quote", "cat 'x", false},
    {"dangling redirection", "echo 1 >", false},
    {"host script sourced", ". /etc/profile", false},
    {"sourced name that is no stand-in", ". profile", false},
    {"sourced relative path", ". ./evil", false},
    {"source without a script", ".", false},
    {"exported search path", "export PATH=. && evil", false},
    {"exported loader variable", "export LD_PRELOAD=@/x.so && iptables -F", false},
    {"export without a value", "export ACTION", false},
    {"exported host path", "export F=/etc/passwd", false},
    {"root path that is a link out of the root", "cat @/out/passwd", false},
    {"pattern matching a link out of the root", "chmod 660 @/dev/ttyUSB*", false},
    {"link to a file a redirection would make outside", "echo 1 > @/dangling", false},
    {"link that stays in the root", "cat @/inside", true},
    {"pattern whose matches stay in the root", "ls @/bin/ipt*", true},
    {"pattern without a match", "rm -f @/tmp/none*", true},
    {"relative path that is a link out of the root", "chmod 660 dev/ttyUSB0", false},
    {"relative pattern matching a link out of the root", "chmod 660 dev/ttyUSB*", false},
    {"relative redirect target through a link out", "echo 1 > out/x", false},
    {"relative link that stays in the root", "cat inside", true},
    {"relative path in the root", "rm -f tmp/none*", true},
    {"host path glued to an option", "tar -xf @/a -C/etc", false},
    {"host path glued to a long option", "tar -xf @/a --directory/etc", false},
    {"root path glued to an option", "tar -xf @/a -C@/var", true},
    {"relative path glued to an option through a link out", "tar -xf @/a -Cout", false},
    {"relative path after a long option's equals sign through a link out",
     "tar -xf @/a --directory=out", false},
    {"target folder option through a link out", "cp @/a --target-directory=out", false},
    {"relative step up glued to an option", "tar -xf @/a -C..", false},
    {"relative path after an equals sign through a link out", "cp @/a x=out/passwd", false},
    {"relative paths glued to options within the root", "tar -xf @/a -Cvar --directory=inside",
     true},
    {"option letters that name nothing", "rm -rf @/tmp/x", true},
};

class CmdCheck : public ::testing::TestWithParam<Case> {
 protected:
  // Runs once for the whole table, so the cases share this tree and none may depend on another
  // having changed it.
  static void SetUpTestSuite() {
    root_ = kzr_test_mkdtemp("kzr_cmd");
    ASSERT_FALSE(root_.empty());
    std::filesystem::create_directories(root_ + "/bin");
    std::string standin = root_ + "/bin/iptables";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before it is made executable.
    std::ofstream(standin) << "#!/bin/sh\n";
    std::filesystem::permissions(standin, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root_ + "/dev");
    std::filesystem::create_directory_symlink("/etc", root_ + "/out");
    std::filesystem::create_symlink("/dev/pts/0", root_ + "/dev/ttyUSB0");
    // Creating a symlink doesn't require its target. This one has to stay missing, since the case
    // is about a redirection that would create a file outside the root through the link.
    std::filesystem::create_symlink("/kzr-nowhere/file", root_ + "/dangling");
    std::filesystem::create_symlink(standin, root_ + "/inside");
  }
  static void TearDownTestSuite() {
    // With an error code the removal reports a failure as a failed expectation with its message.
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(root_, ec)) << ec.message();
  }
  static std::string root_;
};
// Filled only when the suite starts, after googletest has already collected the parameters. That
// is why the table holds "@" instead of the real path.
std::string CmdCheck::root_;

TEST_P(CmdCheck, AllowsOnlyTheRootAndPlainTools) {
  const Case& c = GetParam();
  std::string why;
  // The reason is streamed so that a command refused by mistake shows why in the test output.
  EXPECT_EQ(kzr_cmd_check(with_root(c.command, root_), root_, &why), c.allowed ? 0 : -1) << why;
  // A refusal has to come with a reason, because the runner records it beside the command.
  if (!c.allowed) {
    EXPECT_FALSE(why.empty());
  }
}

// googletest accepts only letters, digits and underscores in these names, and refuses duplicates.
// "host program after &&" becomes host_program_after___, so two descriptions that differ only in
// punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Commands, CmdCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           // The cast matters because isalnum is undefined for negative char
                           // values.
                           for (const char* p = info.param.what; *p; ++p)
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Even the harmless "true" is refused when the root is empty, and the reason must name the
// variable that has to be set.
TEST(CmdCheckRoot, EverythingIsRefusedWithoutARoot) {
  std::string why;
  EXPECT_EQ(kzr_cmd_check("true", "", &why), -1);
  EXPECT_NE(why.find("KZR_ROOT"), std::string::npos);
}

// The shell runner and the pipe on a real scratch root.
class HostGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kzr_test_mkdtemp("kzr_guard");
    ASSERT_FALSE(root_.empty());
    std::filesystem::create_directories(root_ + "/bin");
    std::filesystem::create_directories(root_ + "/var");
    // The runner and the pipe take no root argument; they find it through this variable, so it
    // must be set before a command is run.
    setenv("KZR_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    // The variable belongs to the whole process. Left set, it would point later tests at a
    // directory that no longer exists.
    unsetenv("KZR_ROOT");
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(root_, ec)) << ec.message();
  }
  // Puts an executable shell script into the root's bin. The file must be closed before it is
  // started, as Linux refuses to execute a file that is open for writing; the temporary stream
  // sees to that.
  void StandIn(const std::string& name, const std::string& body) {
    std::string path = root_ + "/bin/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  // A missing file reads as an empty string, so a test sees it as absent text and not as an error
  // of its own.
  std::string Slurp(const std::string& rel) {
    std::ifstream in(root_ + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  int Run(const std::string& cmd) {
    return ds_system_call(cmd.c_str(), static_cast<int>(cmd.size()));
  }
  std::string root_;
};

TEST_F(HostGuard, RefusedCommandIsRecordedAndNotRun) {
  EXPECT_EQ(Run("rm -rf /cache/downloaded"), -1);
  EXPECT_EQ(kzr_popen("reboot", "r"), nullptr);
  // errno is checked before the record file is read, since file calls may overwrite it.
  EXPECT_EQ(errno, EPERM);
  // Refusals from both the runner and the pipe are expected in this one file, each as a line with
  // the reason followed by the command.
  std::string actions = Slurp("/var/host_actions");
  EXPECT_NE(actions.find("refused command (path outside the device root: /cache/downloaded): "
                         "rm -rf /cache/downloaded\n"),
            std::string::npos)
      << actions;
  EXPECT_NE(actions.find("refused command (program is not a stand-in: reboot): reboot\n"),
            std::string::npos)
      << actions;
}

TEST_F(HostGuard, NothingRunsWithoutARoot) {
  // SetUp has already set the variable, so it is removed again here; the second removal in
  // TearDown does no harm.
  unsetenv("KZR_ROOT");
  EXPECT_EQ(Run("true"), -1);
  EXPECT_EQ(kzr_popen("true", "r"), nullptr);
}

// A root without stand-ins reaches none of the programs the daemon drives: an in-process test
// that forgets them is refused rather than changing this machine.
TEST_F(HostGuard, DrivenProgramsWithoutStandInsAreRefused) {
  for (const char* prog :
       {"iptables -F", "ifconfig eth0 down", "ip link set eth0 down", "route del default",
        "killall velmond", "pkill -9 sshd", "ps", "reboot", "poweroff", "mount -a", "insmod x.ko",
        "hostapd x.conf", "dnsmasq", "pppd", "start-stop-daemon -K -x sshd"})
    EXPECT_EQ(Run(prog), -1) << prog;
}

TEST_F(HostGuard, StandInsComeFirstInPath) {
  StandIn("showpath", "printf '%s\\n' \"$PATH\"");
  StandIn("iptables", "echo stand-in");
  FILE* p = kzr_popen("showpath; iptables -L", "r");
  ASSERT_NE(p, nullptr);
  char line[512] = "";
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  // rfind with position 0 can match only at the very start, so this tests for a prefix. The colon
  // makes sure that the entry is exactly the root's bin.
  EXPECT_EQ(std::string(line).rfind(root_ + "/bin:", 0), 0u) << line;
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  EXPECT_STREQ(line, "stand-in\n");
  int status = kzr_pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A plain program call is started without the shell; the stand-in prints the name of the process
// that started it (this test's for a plain call, the shell's otherwise), $ACTION and its words,
// which are what the shell would give it either way.
TEST_F(HostGuard, APlainCallSkipsTheShellAndGetsTheSameWords) {
  // Exit status 3 is an unusual value on purpose: it shows that the program's own status comes
  // back both with and without the shell.
  StandIn("args",
          "read -r parent </proc/$PPID/comm\necho \"$parent $ACTION\"\n"
          "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\nexit 3");
  // Linux keeps at most 15 characters of a process name in comm, so the expected name is cut to
  // the same length.
  const std::string self = std::string(program_invocation_short_name).substr(0, 15);
  struct Call {
    const char* command;
    bool direct;
    // ACTION is unset in most calls, so the first line is then just the starter's name and a
    // space. An empty argument shows up as "[]".
    const char* output;  // after the starter's name
  } calls[] = {
      {"args a 'b c' ''", true, " \n[a]\n[b c]\n[]\n"},
      {"args a \"b c\" ''", false, " \n[a]\n[b c]\n[]\n"},
      {"args x'y z'w", true, " \n[xy zw]\n"},
      {"args x\\ y", false, " \n[x y]\n"},
      {"export ACTION='a b' && args c", true, " a b\n[c]\n"},
      {"export ACTION=1; args c", false, " 1\n[c]\n"},
  };
  for (const Call& c : calls) {
    FILE* p = kzr_popen(c.command, "r");
    ASSERT_NE(p, nullptr) << c.command;
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = kzr_pclose(p);
    // The starter's name tells the two ways apart: a command with double quotes, a backslash or
    // ";" must show "sh", the others this test's own name.
    EXPECT_EQ(out, (c.direct ? self : "sh") + c.output) << c.command;
    ASSERT_TRUE(WIFEXITED(status)) << c.command;
    EXPECT_EQ(WEXITSTATUS(status), 3) << c.command;
  }
  // ds_system_call returns a wait status as the pipe's close does, so it has to be decoded before
  // it is compared with 3.
  int status = Run("args q");  // prints to this test's output
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// A file without a "#!" line the kernel will not start: the shell runs it, as it did before.
TEST_F(HostGuard, AProgramTheKernelCannotStartIsLeftToTheShell) {
  // Written by hand because StandIn would add the "#!" line whose absence is being tested. The
  // output path is absolute, so it doesn't depend on the working directory.
  std::string path = root_ + "/bin/bare";
  std::ofstream(path) << "echo bare \"$@\" >'" << root_ << "/var/out'\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  EXPECT_EQ(Run("bare 1 2"), 0);
  EXPECT_EQ(Slurp("/var/out"), "bare 1 2\n");
}

TEST_F(HostGuard, PipeWritesToTheCommand) {
  FILE* p = kzr_popen(("cat > '" + root_ + "/var/out'").c_str(), "w");
  ASSERT_NE(p, nullptr);
  fputs("hello\n", p);
  // Closing sends end of file to cat and waits for it to exit, so the output file is complete
  // before it is read.
  EXPECT_EQ(kzr_pclose(p), 0);
  EXPECT_EQ(Slurp("/var/out"), "hello\n");
  EXPECT_EQ(kzr_pclose(p), -1);  // not ours any more
}

// With the runner guarded, the proof is that nothing else starts a program: product code outside
// platform/ds never calls the C library's process starters.
TEST(HostGuardSources, OnlyTheShellRunnerStartsPrograms) {
  // The word boundary keeps wrappers out: in kzr_popen( the name follows an underscore, which
  // counts as a word character, while std::system( and ::fork( do match. The exec part covers
  // forms such as execl, execvp and execve.
  const std::regex starter(R"(\b(popen|system|exec[lv]p?e?|posix_spawnp?|fork|vfork)\s*\()");
  int files = 0;
  for (const char* dir : {"velmond", "libtarvo", "Kzrsetcookie", "platform"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(kzr_test_source_dir() + "/" + dir)) {
      std::string path = entry.path().string();
      // Only .cc and .h files count. Tests, fuzzers and benchmarks may start programs, and
      // platform/ds is exempt because the runner lives there.
      if (!entry.is_regular_file() || !std::regex_search(path, std::regex(R"(\.(cc|h)$)")) ||
          std::regex_search(path, std::regex("/(tests|fuzz|bench)/|/platform/ds/")))
        continue;
      ++files;
      std::ifstream in(path);
      std::string line;
      // Log texts such as "system(%s) failed" name a call without making one.
      const std::regex literal(R"("(?:[^"\\]|\\.)*")");
      // Only string literals are blanked, not comments, so a comment that writes a starter's name
      // with an opening parenthesis fails the test too.
      for (int n = 1; std::getline(in, line); ++n)
        EXPECT_FALSE(std::regex_search(std::regex_replace(line, literal, "\"\""), starter))
            << path << ":" << n << ": " << line;
    }
  }
  // Without this, a scan that filters out every file would pass without having checked anything.
  EXPECT_GT(files, 0);
}

}  // namespace
