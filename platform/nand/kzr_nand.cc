#include "kzr_nand.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// The pages of one image whose ECC no longer matches their data, kept in "<image>.ecc" (one page
// number a line) and shared by every handle this process has open on the image, as a device's
// out-of-band area is.
struct ecc_record {
  std::string path;
  std::vector<bool> failing;
  int handles = 0;
};
std::map<std::string, ecc_record> g_ecc;

}  // namespace

struct kzr_nand {
  uint32_t page_size = 2048;
  uint32_t pages_per_block = 64;
  uint32_t blocks = 0;
  std::vector<bool> bad;
  std::vector<bool> getbad_error;
  long cut_after = -1;    // programs and erases left before the power goes; -1: never
  long cut_partial = -1;  // bytes of the program stopped by the cut that land; -1: no tear
  long cut_garbage = -1;  // seed of the bits that program clears; -1: no tear
  long cut_late = -1;     // the bit that program leaves set; -1: no late cut
  ecc_record* ecc = nullptr;
  mtd_ecc_stats ecc_stats{};  // what reads through this handle found
  uint32_t block_size() const { return page_size * pages_per_block; }
  uint64_t size() const { return uint64_t{block_size()} * blocks; }
};

namespace {

kzr_nand_stats g_stats;

// Geometry and faults from the sidecar; a missing sidecar means defaults.
[[nodiscard]] bool load_sidecar(const char* path, off_t image_size, kzr_nand* n) {
  std::ifstream in(std::string(path) + ".nand");
  std::vector<uint32_t> bad, getbad;
  std::string line;
  while (in && std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    if (!(fields >> key) || key[0] == '#') continue;
    if (!(fields >> value) || value < 0) return false;
    if (key == "page_size") {
      n->page_size = static_cast<uint32_t>(value);
    } else if (key == "pages_per_block") {
      n->pages_per_block = static_cast<uint32_t>(value);
    } else if (key == "blocks") {
      n->blocks = static_cast<uint32_t>(value);
    } else if (key == "bad") {
      bad.push_back(static_cast<uint32_t>(value));
    } else if (key == "getbad_error") {
      getbad.push_back(static_cast<uint32_t>(value));
    } else if (key == "cut_after") {
      n->cut_after = value;
    } else if (key == "cut_partial") {
      n->cut_partial = value;
    } else if (key == "cut_garbage") {
      n->cut_garbage = value;
    } else if (key == "cut_late") {
      n->cut_late = value;
    } else {
      return false;
    }
  }
  if (n->page_size == 0 || n->pages_per_block == 0) return false;
  if (n->blocks == 0) n->blocks = static_cast<uint32_t>(image_size / n->block_size());
  if (n->blocks == 0 || static_cast<uint64_t>(image_size) < n->size()) return false;
  n->bad.assign(n->blocks, false);
  n->getbad_error.assign(n->blocks, false);
  for (uint32_t b : bad)
    if (b < n->blocks) n->bad[b] = true;
  for (uint32_t b : getbad)
    if (b < n->blocks) n->getbad_error[b] = true;
  return true;
}

[[nodiscard]] int fail(int err) {
  errno = err;
  return -1;
}

// Spends one program or erase of the power budget; false once the power is gone.
[[nodiscard]] bool power_left(kzr_nand* n) {
  if (n->cut_after == 0) {
    g_stats.power_cut = true;
    return false;
  }
  if (n->cut_after > 0) n->cut_after--;
  return true;
}

[[nodiscard]] bool save_ecc(const ecc_record& r) {
  std::ofstream out(r.path, std::ios::trunc);
  for (size_t p = 0; p < r.failing.size(); p++)
    if (r.failing[p]) out << p << "\n";
  out.close();
  return !out.fail();
}

// The pages of `first`..`last` the ECC no longer matches; with `set`, they are marked so.
void mark_ecc(kzr_nand* n, uint64_t first, uint64_t last, bool set, bool* changed) {
  for (uint64_t p = first; p <= last && p < n->ecc->failing.size(); p++) {
    if (n->ecc->failing[p] != set) *changed = true;
    n->ecc->failing[p] = set;
  }
}

// The bit a late cut leaves set: `from`, or the first bit after it (around the page) that the
// program clears; false when it clears none.
[[nodiscard]] bool late_bit(const std::vector<uint8_t>& page, const uint8_t* data, uint32_t size,
                            long from, long* bit) {
  const long bits = long(size) * 8;
  for (long k = 0; k < bits; k++) {
    long b = (from + k) % bits;
    uint8_t mask = uint8_t(1u << (b % 8));
    if ((page[size_t(b / 8)] & mask) && !(data[b / 8] & mask)) {
      *bit = b;
      return true;
    }
  }
  return false;
}

// The page the program stopped by the cut leaves: part of `data`, random bits cleared, or all of
// `data` but one bit, which the ECC then cannot correct. A program only clears bits, so whatever
// it leaves is ANDed into the page as it was. The programs after it find no power at all.
[[nodiscard]] bool tear_page(int fd, kzr_nand* n, off_t at, const uint8_t* data) {
  if (n->cut_partial < 0 && n->cut_garbage < 0 && n->cut_late < 0) return true;
  std::vector<uint8_t> page(n->page_size);
  if (pread(fd, page.data(), page.size(), at) != static_cast<ssize_t>(page.size())) return false;
  long left = -1;
  if (n->cut_late >= 0 && !late_bit(page, data, n->page_size, n->cut_late, &left)) left = -1;
  uint64_t state = static_cast<uint64_t>(n->cut_garbage) * 0x9E3779B97F4A7C15ull + 1;
  for (uint32_t i = 0; i < n->page_size; i++) {
    if (n->cut_garbage >= 0) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      page[i] &= static_cast<uint8_t>(state);
    } else if (n->cut_late >= 0 || i < static_cast<uint64_t>(n->cut_partial)) {
      page[i] &= data[i];
    }
  }
  if (left >= 0) page[size_t(left / 8)] |= uint8_t(1u << (left % 8));
  n->cut_partial = n->cut_garbage = n->cut_late = -1;
  if (pwrite(fd, page.data(), page.size(), at) != static_cast<ssize_t>(page.size())) return false;
  if (left < 0) return true;
  bool changed = false;
  const uint64_t p = static_cast<uint64_t>(at) / n->page_size;
  mark_ecc(n, p, p, true, &changed);
  return save_ecc(*n->ecc);
}

[[nodiscard]] bool block_of(const kzr_nand* n, uint64_t offset, uint32_t* block) {
  if (offset >= n->size()) return false;
  *block = static_cast<uint32_t>(offset / n->block_size());
  return true;
}

[[nodiscard]] int nand_erase(int fd, kzr_nand* n, const erase_info_user* e) {
  if (!e) return fail(EFAULT);
  uint32_t block = 0;
  if (e->start % n->block_size() != 0 || e->length % n->block_size() != 0 || e->length == 0 ||
      uint64_t{e->start} + e->length > n->size() || !block_of(n, e->start, &block))
    return fail(EINVAL);
  std::vector<uint8_t> ones(n->block_size(), 0xFF);
  for (uint32_t b = block; b < block + e->length / n->block_size(); b++) {
    if (n->bad[b]) return fail(EIO);
    if (!power_left(n)) return fail(EIO);
    off_t at = static_cast<off_t>(uint64_t{b} * n->block_size());
    if (pwrite(fd, ones.data(), ones.size(), at) != static_cast<ssize_t>(ones.size())) return -1;
    bool changed = false;
    mark_ecc(n, uint64_t{b} * n->pages_per_block, uint64_t{b + 1} * n->pages_per_block - 1, false,
             &changed);
    if (changed && !save_ecc(*n->ecc)) return -1;
    g_stats.blocks_erased++;
    if (g_stats.erase_count.size() <= b) g_stats.erase_count.resize(b + 1, 0);
    g_stats.erase_count[b]++;
  }
  return 0;
}

[[nodiscard]] int nand_ioctl(int fd, kzr_nand* n, unsigned long request, void* arg) {
  switch (request) {
    case MEMGETINFO: {
      auto* info = static_cast<mtd_info_user*>(arg);
      if (!info) return fail(EFAULT);
      *info = {};
      info->type = MTD_NANDFLASH;
      info->flags = MTD_CAP_NANDFLASH;
      info->size = static_cast<uint32_t>(n->size());
      info->erasesize = n->block_size();
      info->writesize = n->page_size;
      info->oobsize = 64;
      return 0;
    }
    case MEMGETBADBLOCK: {
      auto* offset = static_cast<const loff_t*>(arg);
      uint32_t block = 0;
      if (!offset || *offset < 0 || !block_of(n, static_cast<uint64_t>(*offset), &block))
        return fail(EINVAL);
      if (n->getbad_error[block]) return fail(EIO);
      return n->bad[block] ? 1 : 0;
    }
    case MEMERASE:
      return nand_erase(fd, n, static_cast<const erase_info_user*>(arg));
    case ECCGETSTATS: {
      auto* stats = static_cast<mtd_ecc_stats*>(arg);
      if (!stats) return fail(EFAULT);
      *stats = n->ecc_stats;
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

// Every block touched by [offset, offset + len) must be good.
[[nodiscard]] bool range_good(const kzr_nand* n, uint64_t offset, size_t len) {
  if (len == 0) return true;
  uint32_t first = 0, last = 0;
  if (!block_of(n, offset, &first) || !block_of(n, offset + len - 1, &last)) return false;
  for (uint32_t b = first; b <= last; b++)
    if (n->bad[b]) return false;
  return true;
}

// Joins the image's record of failing pages, read from its file by the first handle.
[[nodiscard]] bool attach_ecc(const char* path, kzr_nand* n) {
  const std::string file = std::string(path) + ".ecc";
  ecc_record& r = g_ecc[file];
  n->ecc = &r;
  if (r.handles++ > 0) return true;
  r.path = file;
  r.failing.assign(n->size() / n->page_size, false);
  std::ifstream in(r.path);
  uint64_t page = 0;
  while (in >> page)
    if (page < r.failing.size()) r.failing[page] = true;
  return in.eof() || !in.is_open();
}

void detach_ecc(kzr_nand* n) {
  if (n->ecc && --n->ecc->handles == 0) g_ecc.erase(n->ecc->path);
}

// A read returns the data whatever the ECC found, as the MTD character device does; each page
// whose ECC cannot correct it counts in the handle's statistics.
void count_ecc(kzr_nand* n, uint64_t at, size_t len) {
  if (len == 0) return;
  for (uint64_t p = at / n->page_size; p <= (at + len - 1) / n->page_size; p++)
    if (p < n->ecc->failing.size() && n->ecc->failing[p]) n->ecc_stats.failed++;
}

}  // namespace

int kzr_nand_open(const char* path, int flags, kzr_nand** nand) {
  if (!path || !nand) return fail(EINVAL);
  *nand = nullptr;
  int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
#ifdef KZR_HOST
    // A PC only ever has image files: a device node or a link to one would get real erases.
    close(fd);
    return fail(ENODEV);
#else
    return fd;
#endif
  }
  auto* n = new kzr_nand;
  if (!load_sidecar(path, st.st_size, n) || !attach_ecc(path, n)) {
    detach_ecc(n);
    delete n;
    close(fd);
    return fail(ENODEV);
  }
  *nand = n;
  return fd;
}

int kzr_nand_close(int fd, kzr_nand* nand) {
  if (nand) detach_ecc(nand);
  delete nand;
  return close(fd);
}

int kzr_nand_ioctl(int fd, kzr_nand* nand, unsigned long request, void* arg) {
  if (!nand) return ioctl(fd, request, arg);
  return nand_ioctl(fd, nand, request, arg);
}

ssize_t kzr_nand_read(int fd, kzr_nand* nand, void* buf, size_t len) {
  if (!nand) return read(fd, buf, len);
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  if (static_cast<uint64_t>(at) >= nand->size()) return 0;
  len = static_cast<size_t>(std::min<uint64_t>(len, nand->size() - at));
  if (!range_good(nand, at, len)) return fail(EIO);
  ssize_t got = read(fd, buf, len);
  if (got > 0) count_ecc(nand, static_cast<uint64_t>(at), static_cast<size_t>(got));
  return got;
}

ssize_t kzr_nand_write(int fd, kzr_nand* nand, const void* buf, size_t len) {
  if (!nand) return write(fd, buf, len);
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  if (!buf) return fail(EFAULT);
  if (at % nand->page_size != 0 || len % nand->page_size != 0 ||
      static_cast<uint64_t>(at) + len > nand->size())
    return fail(EINVAL);
  if (!range_good(nand, at, len)) return fail(EIO);
  // A program only pulls bits from 1 to 0; asking for a 1 over a 0 means the page was not erased.
  std::vector<uint8_t> old(len);
  if (pread(fd, old.data(), len, at) != static_cast<ssize_t>(len)) return -1;
  const auto* data = static_cast<const uint8_t*>(buf);
  for (size_t i = 0; i < len; i++)
    if (data[i] & ~old[i]) return fail(EIO);
  for (size_t done = 0; done < len; done += nand->page_size) {
    if (!power_left(nand)) {
      if (!tear_page(fd, nand, at + static_cast<off_t>(done), data + done)) return -1;
      return done ? static_cast<ssize_t>(done) : fail(EIO);
    }
    if (pwrite(fd, data + done, nand->page_size, at + static_cast<off_t>(done)) !=
        static_cast<ssize_t>(nand->page_size))
      return -1;
    g_stats.pages_programmed++;
    if (lseek(fd, at + static_cast<off_t>(done + nand->page_size), SEEK_SET) < 0) return -1;
  }
  return static_cast<ssize_t>(len);
}

const kzr_nand_stats& kzr_nand_stats_get() { return g_stats; }

void kzr_nand_stats_reset() { g_stats = kzr_nand_stats{}; }
