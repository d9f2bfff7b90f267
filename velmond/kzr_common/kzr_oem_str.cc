#include "kzr_common/kzr_oem_str.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

int kzr_str_copy(char* dst, size_t size, std::string_view src) {
  if (!dst || size == 0) return -1;
  size_t n = src.size() < size ? src.size() : size - 1;
  memcpy(dst, src.data(), n);
  dst[n] = '\0';
  return n == src.size() ? 0 : -1;
}

int kzr_str_format(char* dst, size_t size, const char* fmt, ...) {
  if (!dst || size == 0) return -1;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(dst, size, fmt, ap);
  va_end(ap);
  return (n >= 0 && static_cast<size_t>(n) < size) ? 0 : -1;
}

std::string kzr_shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

bool kzr_str_is_clean(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

size_t kzr_utf8_prefix(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) n--;
  return n;
}
