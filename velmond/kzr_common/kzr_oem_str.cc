/*
 * Copies, formats and quotes text, and checks it as UTF-8. Validation and repair share one helper
 * that measures the sequence at the start of a view and answers 0 for a malformed one: validation
 * stops there, while repair replaces a byte and goes on.
 */
#include "kzr_common/kzr_oem_str.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

int kzr_str_copy(char* dst, size_t size, std::string_view src) {
  if (!dst || size == 0) return -1;
  // One byte is kept for the NUL: with size 4, "abc" fits and gives 0, while "abcd" is stored as
  // "abc" and gives -1.
  size_t n = src.size() < size ? src.size() : size - 1;
  memcpy(dst, src.data(), n);
  dst[n] = '\0';
  return n == src.size() ? 0 : -1;
}

void kzr_str_copy_cut(char* dst, size_t size, std::string_view src) {
  (void)kzr_str_copy(dst, size, src);  // the cut is the caller's choice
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
    // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of text, 0 when there is none.
size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so callers must pass a non-empty view.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // Each lead byte's length and the range its second byte may take (no overlong form, no
  // surrogate, nothing above U+10FFFF).
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    len = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    len = 3;
    if (lead == 0xe0) lo = 0xa0;
    if (lead == 0xed) hi = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    len = 4;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  // The length is tested first, so a truncated sequence is refused before its missing bytes are
  // read.
  if (text.size() < len || byte(1) < lo || byte(1) > hi) return 0;
  for (size_t i = 2; i < len; i++)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return len;
}

}  // namespace

bool kzr_utf8_valid(std::string_view text) {
  while (!text.empty()) {
    size_t n = utf8_sequence(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string kzr_utf8_repair(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t n = utf8_sequence(text);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so bytes E2 82 41 become two U+FFFD and then "A".
      n = 1;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

bool kzr_str_is_clean(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return kzr_utf8_valid(text);
}

size_t kzr_utf8_prefix(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  // Here text is longer than max, so text[max] exists. For bytes 61 C3 A9 and max 2, A9 is a
  // continuation byte, so n steps back to 1 and the whole character is left out.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) n--;
  return n;
}
