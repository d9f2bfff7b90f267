#include "utils/url_decode.h"

namespace {

[[nodiscard]] int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t kzr_url_decode(char* dst, const char* src, int32_t len) {
  int32_t n = 0;
  // The output never runs ahead of the input, so decoding in place is safe.
  while (*src && n < len) {
    int hi = -1, lo = -1;
    if (src[0] == '%' && (hi = hex_value(src[1])) >= 0 && (lo = hex_value(src[2])) >= 0) {
      dst[n++] = static_cast<char>(hi * 16 + lo);
      src += 3;
    } else {
      dst[n++] = *src == '+' ? ' ' : *src;
      src++;
    }
  }
  dst[n] = '\0';
  return n;
}
