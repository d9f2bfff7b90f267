// The profile file format: the key table, the line search, the parser, the reader and the writer.
#include "kzr_modules/profile/kzr_profile_file.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"

namespace {

struct key_row {
  const char* key;  // with its colon
  bool text;
  size_t offset;      // of the record field
  size_t size;        // bytes of the field
  int32_t missing;    // integer: the value when no line holds the key
  int32_t write_max;  // integer: written when 0 to write_max (type and id never are)
};

#define TEXT_KEY(key, field) \
  key_row { key, true, offsetof(kzr_profile_info, field), sizeof(kzr_profile_info::field), 0, 0 }
#define INT_KEY(key, field, missing, write_max) \
  key_row { key, false, offsetof(kzr_profile_info, field), sizeof(int32_t), missing, write_max }

// Rows in kzr_profile_key order, which is also the order of writing.
constexpr key_row kKeys[KZR_PROFILE_KEY_COUNT] = {
    INT_KEY("type:", type, -1, -1),
    INT_KEY("id:", id, 0, -1),
    TEXT_KEY("name:", name),
    TEXT_KEY("apn:", apn),
    TEXT_KEY("user:", user),
    TEXT_KEY("psw:", psw),
    TEXT_KEY("dial:", dial),
    INT_KEY("protocol:", protocol, -1, 3),
    INT_KEY("ip:", ip, -1, 3),
    TEXT_KEY("addr:", addr),
    INT_KEY("v4_mode:", v4_mode, -1, 1),
    TEXT_KEY("pri_v4_dns:", pri_v4_dns),
    TEXT_KEY("sec_v4_dns:", sec_v4_dns),
    INT_KEY("v6_mode:", v6_mode, -1, 1),
    TEXT_KEY("pri_v6_dns:", pri_v6_dns),
    TEXT_KEY("sec_v6_dns:", sec_v6_dns),
};

[[nodiscard]] bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// The first key that starts the line takes the rest of it as its value.
void match_line(const char* line, const char* values[KZR_PROFILE_KEY_COUNT], int* rc) {
  for (int k = 0; k < KZR_PROFILE_KEY_COUNT; k++) {
    size_t n = strlen(kKeys[k].key);
    if (strncmp(line, kKeys[k].key, n) == 0) {
      values[k] = line + n;
      *rc = 0;
      return;
    }
  }
}

// Decimal text as atoi reads it (blanks, a sign, digits up to the first other character), but
// held to the range of int32_t instead of overflowing.
[[nodiscard]] int32_t parse_int(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + (*s - '0');
    if (v > INT64_C(1) << 31) v = INT64_C(1) << 31;
  }
  v = negative ? -v : v;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

std::string_view field_text(const kzr_profile_info* p, const key_row& row) {
  const char* f = reinterpret_cast<const char*>(p) + row.offset;
  return std::string_view(f, strnlen(f, row.size));
}

[[nodiscard]] int32_t field_int(const kzr_profile_info* p, const key_row& row) {
  int32_t v;
  memcpy(&v, reinterpret_cast<const char*>(p) + row.offset, sizeof v);
  return v;
}

// The row whose key starts the line, or null.
const key_row* row_of(std::string_view line) {
  for (const key_row& row : kKeys)
    if (line.starts_with(row.key)) return &row;
  return nullptr;
}

// A decimal from 0 to max, digits only.
[[nodiscard]] bool decimal_upto(std::string_view text, int32_t max) {
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v <= max;
}

}  // namespace

bool kzr_profile_text_valid(std::string_view text) {
  if (text.size() > static_cast<size_t>(KZR_PROFILE_FILE_MAX)) return false;
  bool any = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const key_row* row = row_of(line);
    // Type and id come from the list, never from the file.
    if (!row || (!row->text && row->write_max < 0)) return false;
    std::string_view value = line.substr(strlen(row->key));
    if (row->text ? value.size() >= row->size || !kzr_str_is_clean(value)
                  : !decimal_upto(value, row->write_max))
      return false;
    any = true;
  }
  return any;
}

int kzr_profile_common_search_key_in_buffer(char* buffer, int len,
                                            const char* values[KZR_PROFILE_KEY_COUNT]) {
  if (!buffer || len <= 0 || !values) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!");
    return -1;
  }
  for (int k = 0; k < KZR_PROFILE_KEY_COUNT; k++) values[k] = nullptr;
  int rc = -1;
  int start = 0;
  for (int i = 0; i < len && buffer[i] != '\0'; i++) {
    if (is_line_end(buffer[i])) {
      // CR LF, LF CR, LF LF and CR CR are one line end.
      buffer[i] = '\0';
      if (i + 1 < len && is_line_end(buffer[i + 1])) buffer[++i] = '\0';
      match_line(buffer + start, values, &rc);
      start = i + 1;
    } else if (i + 1 < len && buffer[i + 1] == '\0') {
      match_line(buffer + start, values, &rc);  // the last line needs no line end
    }
  }
  return rc;
}

int kzr_profile_common_parse_profile(char* buffer, int len, kzr_profile_info* profile) {
  if (!buffer || len <= 0 || !profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!");
    return -1;
  }
  const char* values[KZR_PROFILE_KEY_COUNT];
  int rc = kzr_profile_common_search_key_in_buffer(buffer, len, values);
  if (rc != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to search key-value in string buffer!");
    return rc;
  }
  // Filled aside, so a refused file leaves the caller's record as it was.
  kzr_profile_info read = {};
  for (int k = 0; k < KZR_PROFILE_KEY_COUNT; k++) {
    const key_row& row = kKeys[k];
    char* field = reinterpret_cast<char*>(&read) + row.offset;
    if (row.text) {
      // A value cut to fit would be another APN or name: the file is refused instead.
      if (values[k] && kzr_str_copy(field, row.size, values[k]) != 0) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "profile value of key %d too long", k);
        return -1;
      }
      continue;
    }
    int32_t v = values[k] ? parse_int(values[k]) : row.missing;
    memcpy(field, &v, sizeof v);
  }
  *profile = read;
  return 0;
}

int kzr_profile_common_read_profile(const char* path, kzr_profile_info* profile) {
  if (!path || !profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid!");
    return -1;
  }
  auto buffer = std::make_unique<char[]>(KZR_PROFILE_FILE_MAX + 1);  // zeroed
  int n = kzr_system_read_file(path, buffer.get(), KZR_PROFILE_FILE_MAX);
  if (n < 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to read profile content from %s", path);
    return -1;
  }
  // The terminator after the text counts, so a last line without a line end is read too.
  int rc = kzr_profile_common_parse_profile(buffer.get(), n + 1, profile);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to parse profile content!");
  return rc;
}

int kzr_profile_common_write_profile(const char* path, const kzr_profile_info* profile) {
  if (!path || !profile) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Input parameters are invalid(profile_path=%p, profile=%p)!",
                static_cast<const void*>(path), static_cast<const void*>(profile));
    return -1;
  }
  std::string text;
  for (int k = KZR_PROFILE_KEY_NAME; k < KZR_PROFILE_KEY_COUNT; k++) {
    const key_row& row = kKeys[k];
    if (row.text) {
      std::string_view v = field_text(profile, row);
      if (v.empty()) continue;
      if (!kzr_str_is_clean(v)) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Value of %s holds a control character!", row.key);
        return -1;
      }
      text.append(row.key).append(v).push_back('\n');
      continue;
    }
    int32_t v = field_int(profile, row);
    if (static_cast<uint32_t>(v) > static_cast<uint32_t>(row.write_max)) continue;
    text.append(row.key).append(std::to_string(v)).push_back('\n');
  }
  if (kzr_system_replace_file(path, text.data(), text.size(), 0600) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Failed to open %s", path);
    return -1;
  }
  return 0;
}
