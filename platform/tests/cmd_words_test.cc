/*
 * Checks kzr_cmd_words, which splits a command into arguments and exported variables if it can be
 * started without a shell, and otherwise returns -1. One table holds the commands with the
 * expected split, and a single test walks through it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kzr_cmd_words.h"

namespace {

struct Case {
  const char* command;
  bool direct;  // a plain program call, started without the shell
  // Left empty, like env, for commands that need the shell, where neither is compared.
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

// Single quotes are accepted but double quotes are not, even around plain text. "&&" is accepted
// only as an unquoted word of its own after an export with values, and only once. Builtins such as
// echo and exit are left to the shell although their words are plain.
const Case kCases[] = {
    {"iptables -A INPUT -p ICMP -j DROP",
     true,
     {"iptables", "-A", "INPUT", "-p", "ICMP", "-j", "DROP"},
     {}},
    {"args a 'b c' ''", true, {"args", "a", "b c", ""}, {}},
    {"args x'y z'w  \t v", true, {"args", "xy zw", "v"}, {}},
    {"'args' --dport=80,443 a@b:c%d+e", true, {"args", "--dport=80,443", "a@b:c%d+e"}, {}},
    {"args 'a \"$HOME\" |;&&'", true, {"args", "a \"$HOME\" |;&&"}, {}},
    {"export ACTION=remove MDEV=mmcblk0 && '/r/etc/mdev/automountsdcard.sh'",
     true,
     {"/r/etc/mdev/automountsdcard.sh"},
     {"ACTION=remove", "MDEV=mmcblk0"}},
    {"export A='x y' && args", true, {"args"}, {"A=x y"}},
    {"args \"b c\"", false, {}, {}},
    {"args a\\ b", false, {}, {}},
    {"args a*", false, {}, {}},
    {"args 2>/dev/null", false, {}, {}},
    {"args a | args b", false, {}, {}},
    {"args a; args b", false, {}, {}},
    {"args a && args b", false, {}, {}},
    {"args a &", false, {}, {}},
    {"export A=1 && args && args", false, {}, {}},
    {"export A=1 &&args", false, {}, {}},
    {"export A=1 '&&' args", false, {}, {}},
    {"export A=1", false, {}, {}},
    {"export && args", false, {}, {}},
    {"export A && args", false, {}, {}},
    {"export 1A=2 && args", false, {}, {}},
    {"export PATH=/x && args", false, {}, {}},
    {"args $HOME", false, {}, {}},
    {"args `id`", false, {}, {}},
    {"args a # note", false, {}, {}},
    {"args ~", false, {}, {}},
    {"A=1 args", false, {}, {}},
    {"echo 1", false, {}, {}},
    {"exit 3", false, {}, {}},
    {"[ -e x ]", false, {}, {}},
    {". script", false, {}, {}},
    {"if args; then args; fi", false, {}, {}},
    {"args 'open", false, {}, {}},
    {"", false, {}, {}},
    {"   ", false, {}, {}},
};

TEST(CmdWords, APlainProgramCallIsSplitAsTheShellWould) {
  for (const Case& c : kCases) {
    // A new object for each case keeps words of an earlier command from hiding a missing result.
    kzr_cmd_call call;
    EXPECT_EQ(kzr_cmd_words(c.command, &call), c.direct ? 0 : -1) << c.command;
    if (c.direct) {
      EXPECT_EQ(call.argv, c.argv) << c.command;
      EXPECT_EQ(call.env, c.env) << c.command;
    }
  }
}

}  // namespace
