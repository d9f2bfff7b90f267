// Scanner and parser of the configuration file's line grammar:
//   config_list: config | config_list config | error '\n'
//   config: ID '=' STRING '\n' | ID '=' DECIMAL '\n' | '\n'
#ifndef LIBTARVO_CONFIGSCANNER_H
#define LIBTARVO_CONFIGSCANNER_H

#include <cstdio>
#include <functional>
#include <string>

enum ConfigToken {
  kTokEnd = 0,
  kTokLineFeed = '\n',
  kTokDecimal = 258,
  kTokEqual = 259,
  kTokId = 260,
  kTokString = 261,
  kTokReadError = -1,
  kTokTooLong = -2,
};

class ConfigScanner {
 public:
  static constexpr size_t kMaxToken = 1023;
  static constexpr size_t kBlockSize = 2048;

  ConfigScanner(FILE* in, bool debug) : _in(in), _debug(debug) {}

  // Next token code; the text of an ID, STRING or DECIMAL token goes to *text.
  int Next(std::string* text);
  unsigned line() const { return _line; }
  unsigned column() const { return _column; }
  // The input ended on a read error or an overlong token, not at the end of the file.
  bool failed() const { return _failed; }

 private:
  // Next byte of input, -1 at end of file, -2 on a read error.
  int Get();
  void Unget(int c) { _pending = c; }

  FILE* _in;
  bool _debug;
  unsigned char _block[kBlockSize];
  size_t _block_len = 0;
  size_t _block_pos = 0;
  int _pending = -3;
  bool _final_line_feed_given = false;
  unsigned _line = 0;
  unsigned _column = 0;
  bool _failed = false;
};

struct ConfigParseResult {
  unsigned discarded_lines = 0;
  bool aborted = false;
};

// Parses the whole input, calling `set` for each key = value line in file order.
ConfigParseResult ParseConfig(
    ConfigScanner& scanner, bool debug,
    const std::function<void(const std::string&, const std::string&)>& set);

#endif  // LIBTARVO_CONFIGSCANNER_H
