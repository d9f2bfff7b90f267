/*
 * Turns configuration text into key and value pairs: ConfigScanner cuts the input into tokens, and
 * ParseConfig runs a shift-reduce parser over them and calls set for each complete line. The
 * parser's stack holds state numbers only; the latest key and value are kept beside it, which is
 * enough because a line is reduced before the next is read. After a syntax error the tokens up to
 * the next line feed are dropped and parsing goes on, so one bad line does not cost the others.
 */
#include "configscanner.h"

#include <cctype>
#include <iostream>
#include <vector>

int ConfigScanner::Get() {
  // -3 marks an empty push-back slot, because -1 and -2 are results of Get that Next also pushes
  // back.
  if (_pending != -3) {
    int c = _pending;
    _pending = -3;
    return c;
  }
  if (_block_pos == _block_len) {
    _block_len = fread(_block, 1, kBlockSize, _in);
    _block_pos = 0;
    // Reached only when no byte at all came in; bytes read ahead of an error are delivered first.
    if (_block_len == 0) return ferror(_in) ? -2 : -1;
  }
  ++_column;
  return _block[_block_pos++];
}

int ConfigScanner::Next(std::string* text) {
  text->clear();
  for (;;) {
    int c = Get();
    // A comment stops at its line feed without swallowing it, so the line before the comment still
    // gets its end token.
    if (c == '#') {
      do c = Get();
      while (c >= 0 && c != '\n');
    }
    if (c == -2) {
      _failed = true;
      return kTokReadError;
    }
    if (c == -1) {
      // A last line without a line feed is complete; a token still being collected is lost.
      if (_final_line_feed_given) return kTokEnd;
      // The line feed is supplied just once; the next end of file yields kTokEnd. A file that
      // already ends in a line feed merely gets one more empty line.
      _final_line_feed_given = true;
      c = '\n';
    }
    if (c == ' ' || c == '\t' || c == '\v' || c == '\r') continue;
    if (c == '\n') {
      ++_line;
      _column = 0;
      if (_debug) std::cerr << "config scanner: line feed, line " << _line << "\n";
      return kTokLineFeed;
    }
    if (c == '=') return kTokEqual;
    if (std::isalpha(c) || c == '_' || std::isdigit(c)) {
      // The first character decides the kind: 12ab is scanned as the number 12 and then the
      // identifier ab, which the grammar rejects after a value.
      bool id = !std::isdigit(c);
      auto continues = [id](int ch) {
        return id ? (std::isalnum(ch) || ch == '_') : std::isdigit(ch) != 0;
      };
      while (c >= 0 && continues(c)) {
        // Tested before appending, so 1023 characters are accepted and the next one fails.
        if (text->size() == kMaxToken) {
          _failed = true;
          return kTokTooLong;
        }
        text->push_back(static_cast<char>(c));
        c = Get();
      }
      if (c < 0) {
        Unget(c);
        continue;  // end of input or read error inside the token: the token is dropped
      }
      Unget(c);
      if (_debug)
        std::cerr << "config scanner: " << (id ? "identifier " : "number ") << *text << "\n";
      return id ? kTokId : kTokDecimal;
    }
    if (c == '"') {
      for (;;) {
        c = Get();
        if (c < 0) break;
        // A quote after a backslash does not end the string, and the backslash stays in the text:
        // a\"b is stored as four characters.
        if (c == '"' && (text->empty() || text->back() != '\\')) {
          if (_debug) std::cerr << "config scanner: string \"" << *text << "\"\n";
          return kTokString;
        }
        // The opening quote counts towards the token length.
        if (text->size() + 1 == kMaxToken) {
          _failed = true;
          return kTokTooLong;
        }
        text->push_back(static_cast<char>(c));
      }
      // An unterminated string is dropped, and the pushed-back code makes the next round report
      // the end or the read error.
      Unget(c);
      text->clear();
      continue;
    }
    return c;
  }
}

namespace {

enum { kAccept = -1, kError = -2 };

// Shift targets of the states that read a token; reductions are handled apart.
int Action(int state, int token) {
  // States 3, 5, 6, 8, 11 and 12 are missing because ParseConfig reduces them before it looks at a
  // token. The end of input is accepted only in state 4, that is between lines.
  switch (state) {
    case 0:
      return token == kTokId ? 2 : token == kTokLineFeed ? 3 : kError;
    case 1:
      return token == kTokLineFeed ? 6 : kError;
    case 2:
      return token == kTokEqual ? 7 : kError;
    case 4:
      if (token == kTokEnd) return kAccept;
      return token == kTokId ? 2 : token == kTokLineFeed ? 3 : kError;
    case 7:
      return token == kTokString ? 9 : token == kTokDecimal ? 10 : kError;
    case 9:
      return token == kTokLineFeed ? 11 : kError;
    case 10:
      return token == kTokLineFeed ? 12 : kError;
    default:
      return kError;
  }
}

void TraceStack(const std::vector<int>& states) {
  std::cerr << "Stack now";
  for (int s : states) std::cerr << ' ' << s;
  std::cerr << '\n';
}

}  // namespace

ConfigParseResult ParseConfig(
    ConfigScanner& scanner, bool debug,
    const std::function<void(const std::string&, const std::string&)>& set) {
  ConfigParseResult result;
  std::vector<int> states{0};
  std::string key, value, text;
  int errstatus = 0;  // tokens still to shift before errors are reported again
  bool have_token = false;
  int token = kTokEnd;
  if (debug) std::cerr << "Starting parse\n";
  for (;;) {
    int state = states.back();
    if (debug) std::cerr << "Entering state " << state << '\n';
    // Reductions: pop the rule's right side, then go to the state for its left side.
    int pop = 0;
    bool to_list = false;
    // For a first line a=1 the stack grows to 0 2 7 10 12; popping 4 uncovers 0 and pushes 5,
    // which is then reduced to 4, a list. A later line is pushed on top of 4, becomes 8 and
    // reduces to 4 again.
    switch (state) {
      case 3:
        pop = 1;
        break;  // config: '\n'
      case 5:
        pop = 1;
        to_list = true;
        break;  // config_list: config
      case 6:   // config_list: error '\n'
        pop = 2;
        to_list = true;
        ++result.discarded_lines;
        break;
      case 8:
        pop = 2;
        to_list = true;
        break;  // config_list: config_list config
      case 11:
      case 12:  // config: ID '=' value '\n'
        set(key, value);
        pop = 4;
        break;
    }
    if (pop) {
      if (debug) std::cerr << "Reducing stack in state " << state << '\n';
      states.resize(states.size() - pop);
      int top = states.back();
      states.push_back(to_list ? 4 : (top == 0 ? 5 : 8));
      continue;
    }
    if (!have_token) {
      token = scanner.Next(&text);
      // Read errors and overlong tokens end the parse like an end of file; the caller tells them
      // apart through scanner.failed().
      if (token < 0) token = kTokEnd;
      have_token = true;
      if (debug) std::cerr << "Next token is " << token << '\n';
    }
    int action = Action(state, token);
    if (action == kAccept) {
      if (debug) std::cerr << "Parse accepted\n";
      return result;
    }
    if (action != kError) {
      if (token == kTokId) key = text;
      if (token == kTokString || token == kTokDecimal) value = text;
      if (errstatus > 0) --errstatus;
      have_token = false;
      states.push_back(action);
      if (debug) std::cerr << "Shifting token " << token << '\n';
      continue;
    }
    // While errstatus is above 0 the message is held back, but the line is still dropped and
    // counted. Three shifted tokens bring it back to 0.
    if (errstatus == 0) {
      std::cerr << "Syntax error encountered while parsing Config File at line "
                << scanner.line() + 1 << ", column " << scanner.column() << ".\n";
    }
    // A value of 3 means nothing was shifted since the last error, so the same token failed again
    // and must go, or the loop would never advance.
    if (errstatus == 3) {
      if (token == kTokEnd) {
        if (debug) std::cerr << "Error: aborting at end of input\n";
        result.aborted = true;
        return result;
      }
      if (debug) std::cerr << "Error: discarding token " << token << '\n';
      have_token = false;
    }
    errstatus = 3;
    // Unwinding to state 0 loses nothing, as finished lines have already been passed to set.
    states.resize(1);
    states.push_back(1);  // shift the error token
    if (debug) TraceStack(states);
  }
}
