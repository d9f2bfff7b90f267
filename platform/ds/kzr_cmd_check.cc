#include "kzr_cmd_check.h"

#include <glob.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Programs that read and write files and text only; everything else must be a stand-in. sh is
// followed into its -c text. Tools that run other programs (find, xargs, env, awk) are not here.
constexpr std::string_view kTools[] = {
    "sh",     "cat",    "cp",   "mv",   "rm",       "mkdir",   "rmdir", "ln",   "touch", "ls",
    "sed",    "grep",   "tar",  "head", "tail",     "cut",     "tr",    "sort", "uniq",  "wc",
    "echo",   "printf", "test", "[",    "true",     "false",   ":",     "exit", "chmod", "gzip",
    "gunzip", "md5sum", "tee",  "cmp",  "basename", "dirname", "sleep",
};
// Host files every command may name.
constexpr std::string_view kHostFiles[] = {"/dev/null"};
constexpr int kMaxDepth = 4;
// Links followed one after another before a path is taken as it stands.
constexpr int kMaxLinks = 40;

struct Command {
  std::vector<std::string> args;  // args[0] is the program
  std::vector<std::string> targets;
};

[[nodiscard]] bool refuse(std::string* why, std::string_view reason) {
  *why = reason;
  return false;
}

// Splits a command into simple commands. Refuses what would make a word's text unknown before
// the shell runs it.
[[nodiscard]] bool split(std::string_view s, std::vector<Command>* out, std::string* why) {
  out->assign(1, {});
  std::string word;
  bool in_word = false, target = false;
  auto end_word = [&] {
    if (!in_word) return;
    (target ? out->back().targets : out->back().args).push_back(word);
    word.clear();
    in_word = target = false;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'') {
      size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return refuse(why, "unterminated quote");
      word.append(s.substr(i + 1, end - i - 1));
      in_word = true;
      i = end;
    } else if (c == '"') {
      in_word = true;
      for (++i;; ++i) {
        if (i >= s.size()) return refuse(why, "unterminated quote");
        if (s[i] == '"') break;
        if (s[i] == '$' || s[i] == '`') return refuse(why, "expansion");
        if (s[i] == '\\' && i + 1 < s.size() && strchr("\"\\\n", s[i + 1])) ++i;
        word += s[i];
      }
    } else if (c == '\\') {
      if (++i >= s.size()) return refuse(why, "trailing backslash");
      if (s[i] != '\n') word += s[i];
      in_word = true;
    } else if (strchr("$`()", c)) {
      return refuse(why, "expansion or sub-shell");
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (strchr(";&|\n", c)) {
      end_word();
      if (!out->back().args.empty() || !out->back().targets.empty()) out->push_back({});
    } else if (c == '<' || c == '>') {
      // "2>" names a descriptor, not a word.
      if (in_word && word.find_first_not_of("0123456789") == std::string::npos) {
        word.clear();
        in_word = false;
      }
      end_word();
      if (c == '<' && i + 1 < s.size() && s[i + 1] == '<') return refuse(why, "here document");
      while (i + 1 < s.size() && strchr("<>&|", s[i + 1])) ++i;
      target = true;
    } else if (c == '~' && !in_word) {
      return refuse(why, "home directory");
    } else {
      word += c;
      in_word = true;
    }
  }
  end_word();
  if (target) return refuse(why, "redirection without a target");
  if (out->back().args.empty() && out->back().targets.empty()) out->pop_back();
  return true;
}

[[nodiscard]] bool under_root(std::string_view path, const std::string& root) {
  for (std::string_view f : kHostFiles)
    if (path == f) return true;
  return !root.empty() && path.starts_with(root) &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// Where a path leads once its links are followed, a link to what does not exist yet included
// (writing through it would make its target): the deepest part that exists, resolved, with the
// rest as written.
std::string resolve(std::string path) {
  std::string rest;
  for (int links = 0; !path.empty() && links < kMaxLinks;) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::string r = real;
      free(real);
      return r == "/" && !rest.empty() ? rest : r + rest;
    }
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n > 0 && static_cast<size_t>(n) < sizeof target) {
      std::string t(target, static_cast<size_t>(n));
      path = t[0] == '/' ? t : path.substr(0, path.rfind('/') + 1) + t;
      links++;
      continue;
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    rest = path.substr(slash) + rest;
    path.resize(slash);
  }
  return path + rest;
}

// What the shell would make of a word with a pattern: its matches, or the word itself.
std::vector<std::string> expand(const std::string& word) {
  if (word.find_first_of("*?[") == std::string::npos) return {word};
  glob_t g = {};
  std::vector<std::string> out;
  if (glob(word.c_str(), GLOB_NOCHECK, nullptr, &g) == 0)
    out.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
  else
    out.push_back(word);
  globfree(&g);
  return out;
}

// A path under the root that is a link out of it (a device node of the machine, say) reaches
// the machine as surely as the machine's own path.
[[nodiscard]] bool leads_under_root(const std::string& path, const std::string& root,
                                    std::string* why) {
  const std::string real_root = resolve(root);
  for (const std::string& match : expand(path)) {
    std::string real = resolve(match);
    if (!under_root(real, real_root))
      return refuse(why, "path leads out of the device root: " + match + " -> " + real);
  }
  return true;
}

// Where a path glued to an option begins ("-C/etc": 2); npos when the word is no such option.
size_t glued_path(const std::string& w) {
  if (w.size() < 2 || w[0] != '-') return std::string::npos;
  size_t slash = w.find('/');
  if (slash == std::string::npos) return slash;
  for (size_t i = 1; i < slash; ++i)
    if (!isalnum(static_cast<unsigned char>(w[i])) && w[i] != '-') return std::string::npos;
  return slash;
}

// Every absolute path in a word (at its start, glued to an option, or after a blank, '=', ',' or
// ':') lies under the root, also once its pattern is expanded and its links followed, and no word
// steps up with "..".
[[nodiscard]] bool check_paths(const std::string& w, const std::string& root, std::string* why) {
  const size_t glued = glued_path(w);
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] != '/') continue;
    if (i > 0 && i != glued && !strchr(" \t\n=,:", w[i - 1])) continue;
    if (i > 0 && w[i - 1] == ':' && i + 1 < w.size() && w[i + 1] == '/') continue;  // a URL
    size_t end = w.find_first_of(" \t\n,:", i);
    std::string_view path = std::string_view(w).substr(i, end == std::string::npos ? end : end - i);
    if (!under_root(path, root))
      return refuse(why, "path outside the device root: " + std::string(path));
    if (!leads_under_root(std::string(path), root, why)) return false;
  }
  for (size_t at = w.find(".."); at != std::string::npos; at = w.find("..", at + 1)) {
    bool starts = at == 0 || strchr("/ \t\n=,:", w[at - 1]);
    bool ends = at + 2 == w.size() || strchr("/ \t\n,:", w[at + 2]);
    if (starts && ends) return refuse(why, "\"..\" in a path");
  }
  return true;
}

// The commands run in the root, so a relative path may name a file there, and must not lead out
// through a link either, wherever it stands in a word: the word itself, glued to a short option
// ("-Cout": any tail, as option letters may run into it), or after an '=' ("--directory=out").
// The text of "sh -c" is checked as commands instead.
[[nodiscard]] bool check_relative(const std::string& w, const std::string& root, std::string* why) {
  if (w.empty() || w.find_first_of(" \t\n") != std::string::npos) return true;
  const std::string_view v(w);
  std::vector<std::string_view> parts;
  const std::string_view head = v.substr(0, v.find('='));
  if (!v.starts_with('-')) {
    parts.push_back(v);
    parts.push_back(head);
  } else if (!v.starts_with("--")) {
    for (size_t i = 1; i < head.size(); ++i) parts.push_back(head.substr(i));
  }
  for (size_t eq = v.find('='); eq != std::string_view::npos; eq = v.find('=', eq + 1))
    parts.push_back(v.substr(eq + 1));
  for (std::string_view part : parts) {
    if (part.empty() || part[0] == '/') continue;  // absolute paths are held by check_paths
    if (!leads_under_root(root + "/" + std::string(part), root, why)) return false;
  }
  return true;
}

[[nodiscard]] bool check(std::string_view command, const std::string& root, int depth,
                         std::string* why);

// "export NAME=VALUE …" only sets variables for the commands after it: allowed unless a name
// changes where or how the shell finds and runs programs.
[[nodiscard]] bool check_export(const Command& cmd, std::string* why) {
  for (size_t i = 1; i < cmd.args.size(); ++i) {
    const std::string& a = cmd.args[i];
    size_t eq = a.find('=');
    std::string_view name = std::string_view(a).substr(0, eq);
    if (eq == std::string::npos || name.empty() || isdigit(static_cast<unsigned char>(name[0])) ||
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
            std::string_view::npos)
      return refuse(why, "export without an assignment: " + a);
    if (name == "PATH" || name == "IFS" || name == "ENV" || name == "BASH_ENV" ||
        name == "CDPATH" || name.starts_with("LD_"))
      return refuse(why, "export of " + std::string(name));
  }
  return true;
}

[[nodiscard]] bool check_program(const Command& cmd, const std::string& root, int depth,
                                 std::string* why) {
  if (cmd.args.empty()) return true;  // redirections alone create or empty a file
  const std::string& prog = cmd.args[0];
  if (prog.find('/') != std::string::npos) {
    if (prog[0] != '/') return refuse(why, "relative program path: " + prog);
    return true;  // absolute: check_paths holds it to the root
  }
  if (prog == "sh") {
    // sh without -c or a script would run whatever its standard input says.
    if (cmd.args.size() >= 3 && cmd.args[1] == "-c")
      return check(cmd.args[2], root, depth + 1, why);
    if (cmd.args.size() >= 2 && cmd.args[1][0] == '/') return true;
    return refuse(why, "sh without -c or a script");
  }
  if (prog == "export") return check_export(cmd, why);
  if (prog == ".") {
    // A sourced script runs in this shell: only a stand-in by name, or a file under the root.
    if (cmd.args.size() < 2) return refuse(why, ". without a script");
    const std::string& script = cmd.args[1];
    if (script[0] == '/') return true;
    if (script.find('/') == std::string::npos &&
        access((root + "/bin/" + script).c_str(), R_OK) == 0)
      return true;
    return refuse(why, "sourced script is not a stand-in: " + script);
  }
  for (std::string_view t : kTools)
    if (prog == t) return true;
  // A stand-in is an executable file; "." or ".." would name a directory.
  std::string standin = root + "/bin/" + prog;
  struct stat st;
  if (!prog.empty() && stat(standin.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      access(standin.c_str(), X_OK) == 0)
    return true;
  return refuse(why, "program is not a stand-in: " + prog);
}

[[nodiscard]] bool check(std::string_view command, const std::string& root, int depth,
                         std::string* why) {
  if (depth > kMaxDepth) return refuse(why, "nested too deep");
  std::vector<Command> cmds;
  if (!split(command, &cmds, why)) return false;
  for (const Command& cmd : cmds) {
    for (const auto* words : {&cmd.args, &cmd.targets})
      for (const std::string& w : *words)
        if (!check_paths(w, root, why) || !check_relative(w, root, why)) return false;
    if (!check_program(cmd, root, depth, why)) return false;
  }
  return true;
}

}  // namespace

int kzr_cmd_check(std::string_view command, const std::string& root, std::string* why) {
  std::string unused;
  if (!why) why = &unused;
  if (root.empty()) {
    *why = "no device root (KZR_ROOT)";
    return -1;
  }
  return check(command, root, 0, why) ? 0 : -1;
}
