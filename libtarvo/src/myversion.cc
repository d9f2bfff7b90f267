/*
 * Hands out the version, build id and protocol id as C strings and integers. Each text is copied
 * once into a static buffer that callers must not free.
 */
#include "myversion.h"

#include <cstdio>

namespace {
constexpr char kVersion[] = "1.2.7";
constexpr char kBuildId[] = "2015032714";
constexpr char kProtocolId[] = "20140122";

// Filled once (thread-safe static initialisation); the address stays valid for the library's life.
bool Publish(char (&buffer)[100], const char* text) {
  // Cuts the text at 99 characters and always ends it with a zero.
  snprintf(buffer, sizeof(buffer), "%s", text);
  return true;
}
}  // namespace

const char* internal_fwx_str_version() {
  static char buffer[100];
  static const bool filled = Publish(buffer, kVersion);
  (void)filled;
  return buffer;
}

const char* internal_fwx_str_build_id() {
  static char buffer[100];
  static const bool filled = Publish(buffer, kBuildId);
  (void)filled;
  return buffer;
}

const char* internal_fwx_str_protocol_id() {
  static char buffer[100];
  static const bool filled = Publish(buffer, kProtocolId);
  (void)filled;
  return buffer;
}

// Must be changed together with kVersion: its upper bytes 01, 02, 07 repeat 1.2.7.
int internal_fwx_int32_version() { return 0x010207FF; }
// Close to the limit of a 32-bit int, 2147483647.
int internal_fwx_int32_build_id() { return 2015032714; }
int internal_fwx_int32_protocol_id() { return 20140122; }
