// Which commands the shell runner may start without a shell: one program called with words the
// shell would only split at blanks and unquote, after the variables an "export ... &&" sets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct kzr_cmd_call {
  std::vector<std::string> env;   // "NAME=value" the call adds to the environment
  std::vector<std::string> argv;  // the program first
};

// 0 with the call in *call when `command` is "PROGRAM WORD..." or "export NAME=VALUE... &&
// PROGRAM WORD...", every word made of plain characters and single-quoted text; -1 when it needs
// the shell: any other quoting, an expansion, a pattern, a redirection, any other pipeline or
// list, an assignment before the program, a comment, an export of PATH, or a program that is a
// shell builtin or keyword.
[[nodiscard]] int kzr_cmd_words(std::string_view command, kzr_cmd_call* call);
