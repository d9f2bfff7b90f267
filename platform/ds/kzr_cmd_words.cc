#include "kzr_cmd_words.h"

#include <cstring>

namespace {

// Characters that mean nothing to the shell outside quotes.
constexpr const char* kPlain =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./:,=+@%";
constexpr const char* kNameChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
// Builtins and keywords of sh: run by the shell itself, or meaning more than a program call.
constexpr std::string_view kShellWords[] = {
    ".",       ":",        "[",      "alias", "bg",      "break", "cd",     "chdir",
    "command", "continue", "echo",   "eval",  "exec",    "exit",  "export", "false",
    "fg",      "getopts",  "hash",   "jobs",  "kill",    "local", "printf", "pwd",
    "read",    "readonly", "return", "set",   "shift",   "test",  "times",  "trap",
    "true",    "type",     "ulimit", "umask", "unalias", "unset", "wait",   "!",
    "case",    "do",       "done",   "elif",  "else",    "esac",  "fi",     "for",
    "if",      "in",       "then",   "until", "while",   "{",     "}",
};

// Stands for the "&&" operator among the words; no word of a command holds a NUL.
constexpr std::string_view kAnd{"\0&&", 3};

// The words of a command of plain and single-quoted text, with kAnd for each "&&"; false when
// anything else would need the shell.
[[nodiscard]] bool split(std::string_view command, std::vector<std::string>* words) {
  std::string word;
  bool in_word = false;
  auto end_word = [&] {
    if (in_word) words->push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '\'') {
      size_t end = command.find('\'', i + 1);
      if (end == std::string_view::npos) return false;
      word.append(command.substr(i + 1, end - i - 1));
      in_word = true;
      i = end;
    } else if (c == '&' && !in_word && command.substr(i, 3) == "&& ") {
      words->emplace_back(kAnd);
      ++i;
    } else if (c != '\0' && strchr(kPlain, c)) {
      word += c;
      in_word = true;
    } else {
      return false;
    }
  }
  end_word();
  return true;
}

// "NAME=value" with a name the shell takes, PATH aside (it would change where the program is
// found).
[[nodiscard]] bool is_export(std::string_view w) {
  size_t eq = w.find('=');
  if (eq == 0 || eq == std::string_view::npos) return false;
  std::string_view name = w.substr(0, eq);
  return name.find_first_not_of(kNameChars) == std::string_view::npos &&
         !(name[0] >= '0' && name[0] <= '9') && name != "PATH";
}

}  // namespace

int kzr_cmd_words(std::string_view command, kzr_cmd_call* call) {
  call->env.clear();
  call->argv.clear();
  std::vector<std::string> words;
  if (!split(command, &words)) return -1;
  size_t first = 0;
  if (!words.empty() && words[0] == "export") {
    for (first = 1; first < words.size() && words[first] != kAnd; ++first) {
      if (!is_export(words[first])) return -1;
      call->env.push_back(words[first]);
    }
    if (first == 1 || first == words.size()) return -1;
    ++first;
  }
  for (size_t i = first; i < words.size(); ++i) {
    if (words[i] == kAnd) return -1;
    call->argv.push_back(words[i]);
  }
  if (call->argv.empty()) return -1;
  const std::string& program = call->argv.front();
  // "NAME=value program" sets a variable for the call; an unquoted '=' in the program word is that.
  if (program.find('=') != std::string::npos) return -1;
  for (std::string_view w : kShellWords)
    if (program == w) return -1;
  return 0;
}
