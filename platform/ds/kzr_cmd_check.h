// Which shell commands a PC build lets run. The daemon's commands drive the device (firewall,
// interfaces, processes, flash); on a PC they must reach only the device root's bin/ stand-ins,
// plain text and file tools, and files under the root.
#pragma once

#include <string>
#include <string_view>

// 0 when the command may run under the device root `root` (no trailing slash), else -1 with the
// reason in *why. The check reads the command as sh would: words, quotes, pipelines, lists and
// redirections. It refuses what it cannot follow (substitutions, variables, sub-shells, here
// documents), a program that is neither a stand-in in <root>/bin, a file named by its path under
// the root, nor a plain tool (sh only with -c TEXT, checked in turn, or a script under the root),
// and an absolute path outside the root (bar /dev/null) or a ".." step anywhere in a word. A path
// under the root is also refused when it, or any match of its pattern, leads out of the root
// through a symbolic link.
[[nodiscard]] int kzr_cmd_check(std::string_view command, const std::string& root,
                                std::string* why);
