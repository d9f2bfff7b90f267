// The profile file: one text file of "key:value" lines per profile, read into and written from a
// kzr_profile_info. "type" and "id" are never written: the profile list supplies both.
#pragma once

#include "kzr_modules/profile/kzr_profile_api.h"

// The keys in table order (the order of writing, less the first two).
enum kzr_profile_key : int32_t {
  KZR_PROFILE_KEY_TYPE = 0,
  KZR_PROFILE_KEY_ID,
  KZR_PROFILE_KEY_NAME,
  KZR_PROFILE_KEY_APN,
  KZR_PROFILE_KEY_USER,
  KZR_PROFILE_KEY_PSW,
  KZR_PROFILE_KEY_DIAL,
  KZR_PROFILE_KEY_PROTOCOL,
  KZR_PROFILE_KEY_IP,
  KZR_PROFILE_KEY_ADDR,
  KZR_PROFILE_KEY_V4_MODE,
  KZR_PROFILE_KEY_PRI_V4_DNS,
  KZR_PROFILE_KEY_SEC_V4_DNS,
  KZR_PROFILE_KEY_V6_MODE,
  KZR_PROFILE_KEY_PRI_V6_DNS,
  KZR_PROFILE_KEY_SEC_V6_DNS,
  KZR_PROFILE_KEY_COUNT
};

// The largest profile file read; a longer one is not read at all.
constexpr int KZR_PROFILE_FILE_MAX = 1023;

// Splits the first len bytes of buffer into lines in place (every line end becomes NUL) and sets
// values[k] to the start of key k's value, or NULL when no line holds it; a later line wins. A
// NUL ends the text; a last line with neither a line end nor a NUL within len bytes is not
// looked at. 0 when a key was found, else -1.
[[nodiscard]] int kzr_profile_common_search_key_in_buffer(
    char* buffer, int len, const char* values[KZR_PROFILE_KEY_COUNT]);
// Fills the record from the text (changed in place as above). -1 with the record untouched when
// the text holds no known key or a text value longer than its field (a cut value would be another
// APN or name); else every field is set: missing integers -1 (id 0), missing texts empty.
[[nodiscard]] int kzr_profile_common_parse_profile(char* buffer, int len,
                                                   kzr_profile_info* profile);
// Reads the profile file at a device path: 0, or -1 (record untouched) for a file that is
// missing, empty, longer than KZR_PROFILE_FILE_MAX bytes, without a known key or with a text
// value longer than its field.
[[nodiscard]] int kzr_profile_common_read_profile(const char* path, kzr_profile_info* profile);
// Replaces the file with the record's set fields, one LF-ended line each, whole or not at all; a
// new file is readable by its owner alone (it holds the APN password). -1 when a text holds a
// line break or other control character (it would end the line and add keys) or the file cannot
// be written.
[[nodiscard]] int kzr_profile_common_write_profile(const char* path,
                                                   const kzr_profile_info* profile);
