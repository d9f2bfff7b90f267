/*
 * Writes a buffer to a new file named after a prefix and a counter, probing upwards from 0 until
 * stat finds no such file.
 */
#include "mydebug.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

int debug_save_buf(const char* prefix, const void* data, tUInt32 size) {
  constexpr unsigned long long kMaxCounter = 4000000000ULL;
  char name[1000];
  // The 13 covers the dash, eleven digits and the terminator, so a prefix of up to 987 characters
  // fits without truncation.
  if (std::strlen(prefix) > sizeof(name) - 13) return -1;
  bool found = false;
  for (unsigned long long i = 0; i < kMaxCounter && !found; ++i) {
    snprintf(name, sizeof(name), "%s-%11.11llu", prefix, i);
    struct stat st;
    found = stat(name, &st) != 0;
  }
  if (!found) return -1;
  FILE* f = fopen(name, "w");
  if (!f) return -1;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  tUInt32 written = 0;
  while (written < size) {
    size_t n = fwrite(p + written, 1, size - written, f);
    if (n == 0 && ferror(f)) {
      fclose(f);
      return -2;
    }
    written += static_cast<tUInt32>(n);
  }
  fclose(f);
  return 0;
}
