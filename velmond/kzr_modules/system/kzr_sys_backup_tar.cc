#include "kzr_modules/system/kzr_sys_backup_tar.h"

#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kSizeAt = 124, kSizeLen = 12, kTypeAt = 156;
// A pax record list or GNU long name longer than this is not one our backup writes.
constexpr uint64_t kExtendedMax = 64u << 10;

struct file_close {
  void operator()(FILE* f) const { fclose(f); }
};

// The size field in octal; the base-256 form only says the member is larger than 8 GiB.
bool header_size(const char* h, uint64_t* size) {
  if (static_cast<unsigned char>(h[kSizeAt]) & 0x80) return false;
  uint64_t v = 0;
  size_t i = kSizeAt, end = kSizeAt + kSizeLen;
  while (i < end && h[i] == ' ') i++;
  for (; i < end && h[i] >= '0' && h[i] <= '7'; i++) v = v * 8 + static_cast<uint64_t>(h[i] - '0');
  if (i < end && h[i] != '\0' && h[i] != ' ') return false;
  *size = v;
  return true;
}

// Pax records ("<length> <key>=<value>\n"): a size record replaces the next header's size; any
// record of GNU's sparse formats marks a sparse member.
bool read_pax(std::string_view rec, uint64_t* size, bool* has_size) {
  while (!rec.empty()) {
    size_t sp = rec.find(' ');
    if (sp == std::string_view::npos || sp == 0) return false;
    uint64_t len = 0;
    for (char c : rec.substr(0, sp)) {
      if (c < '0' || c > '9' || len > kExtendedMax) return false;
      len = len * 10 + static_cast<uint64_t>(c - '0');
    }
    if (len <= sp + 1 || len > rec.size() || rec[len - 1] != '\n') return false;
    std::string_view kv = rec.substr(sp + 1, len - sp - 2);
    rec.remove_prefix(len);
    if (kv.starts_with("GNU.sparse.")) return false;
    if (!kv.starts_with("size=")) continue;
    uint64_t v = 0;
    kv.remove_prefix(5);
    if (kv.empty() || kv.size() > 19) return false;
    for (char c : kv) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *size = v;
    *has_size = true;
  }
  return true;
}

bool all_zero(const char* h) {
  return std::all_of(h, h + kBlock, [](char c) { return c == '\0'; });
}

}  // namespace

int kzr_sys_tar_declared_size(const std::string& tar_file, uint64_t max, uint64_t* total) {
  std::unique_ptr<FILE, file_close> f(fopen(tar_file.c_str(), "rbe"));
  if (!f) return -1;
  *total = 0;
  uint64_t pax_size = 0;
  bool has_pax_size = false;
  char h[kBlock];
  while (fread(h, 1, kBlock, f.get()) == kBlock) {
    if (all_zero(h)) return 0;
    uint64_t size = 0;
    const char type = h[kTypeAt];
    if (!header_size(h, &size)) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive member of unreadable size.");
      return -1;
    }
    if (type == 'x' || type == 'L') {
      if (size > kExtendedMax) return -1;
      std::string data((size + kBlock - 1) / kBlock * kBlock, '\0');
      if (fread(data.data(), 1, data.size(), f.get()) != data.size()) return -1;
      if (type != 'L' &&
          !read_pax(std::string_view(data).substr(0, size), &pax_size, &has_pax_size)) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive holds a sparse or unknown record.");
        return -1;
      }
      continue;
    }
    if (type != '0' && type != '\0' && type != '5') {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive member of kind '%c' refused.", type);
      return -1;
    }
    // A pax size replaces the header's, for the data that follows as for what is unpacked.
    uint64_t declared = has_pax_size ? pax_size : size;
    has_pax_size = false;
    if (declared > max || *total + declared > max) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive unpacks to more than %llu bytes.",
                  static_cast<unsigned long long>(max));
      return -1;
    }
    *total += declared;
    uint64_t skip = (declared + kBlock - 1) / kBlock * kBlock;
    if (fseeko(f.get(), static_cast<off_t>(skip), SEEK_CUR) != 0) return -1;
  }
  // An archive ends with zero blocks; one that ends before them was cut short.
  return -1;
}
