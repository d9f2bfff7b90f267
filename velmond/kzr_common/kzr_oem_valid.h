// What one stored value may be, declared once beside the value as data: the setter, the restore
// and the start-up read all ask the same declaration, and a test derives the values it refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct kzr_valid {
  const char* name;  // the column or field
  // A number: within lo to hi and, when `set` is not empty, one of it. Unused for a text.
  int64_t lo = 0, hi = 0;
  std::span<const int64_t> set = {};
  // A text (max_len > 0): at most max_len characters, none a control character, and passing
  // text_ok when given.
  size_t max_len = 0;
  bool (*text_ok)(std::string_view) = nullptr;
  // What a start uses in place of a refused number.
  int64_t fallback = 0;
  // Set where no setter writes the value: a restore brings back only the device's own value.
  bool factory = false;
};

// A number or a text as the declaration takes it.
[[nodiscard]] bool kzr_valid_number(const kzr_valid& v, int64_t n);
[[nodiscard]] bool kzr_valid_text(const kzr_valid& v, std::string_view t);
// The declaration of that name in the list, or null.
const kzr_valid* kzr_valid_find(std::span<const kzr_valid> list, std::string_view name);
// A decimal field of a list file: digits only, its value as the declaration takes it.
[[nodiscard]] bool kzr_valid_decimal(const kzr_valid& v, std::string_view text, int64_t* out);
