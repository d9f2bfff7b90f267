// Whether a secret (a PIN, a PUK) stands in a log as a value of its own. Logs print addresses,
// sizes and times whose digits may hold a short secret's by chance; a value written out stands
// between characters that are neither letters nor digits.
#pragma once

#include <ctype.h>

#include <string>

inline bool kzr_test_logs_value(const std::string& text, const std::string& value) {
  const auto word = [&](size_t at) { return isalnum(static_cast<unsigned char>(text[at])) != 0; };
  for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 1)) {
    const size_t end = at + value.size();
    if ((at == 0 || !word(at - 1)) && (end == text.size() || !word(end))) return true;
  }
  return false;
}
