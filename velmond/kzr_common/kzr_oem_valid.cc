/*
 * Tests numbers, texts and decimal strings against a kzr_valid declaration.
 */
#include "kzr_common/kzr_oem_valid.h"

#include <algorithm>

#include "kzr_common/kzr_oem_str.h"

bool kzr_valid_number(const kzr_valid& v, int64_t n) {
  // The range holds even with a set: a listed value outside lo to hi is refused.
  if (n < v.lo || n > v.hi) return false;
  return v.set.empty() || std::find(v.set.begin(), v.set.end(), n) != v.set.end();
}

bool kzr_valid_text(const kzr_valid& v, std::string_view t) {
  // The order matters: text_ok sees only text that passed the length and character tests.
  return t.size() <= v.max_len && kzr_str_is_clean(t) && (!v.text_ok || v.text_ok(t));
}

const kzr_valid* kzr_valid_find(std::span<const kzr_valid> list, std::string_view name) {
  for (const kzr_valid& v : list)
    if (name == v.name) return &v;
  return nullptr;
}

bool kzr_valid_decimal(const kzr_valid& v, std::string_view text, int64_t* out) {
  // Ten digits hold every value a field declares, with no overflow on the way.
  if (text.empty() || text.size() > 10) return false;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  // The parsed value is already in out even when the declaration refuses it, so callers must go by
  // the result.
  return kzr_valid_number(v, n);
}
