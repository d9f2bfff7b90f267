// Any bytes laid over a record store's image: the start-up search, element reads of every session
// and a write read back never read or write past a buffer, whatever the index copies, session
// headers and element headers claim. The image underneath is one the store wrote itself (records
// of one page and of several blocks, one deleted), so the input's bytes change a store that
// otherwise holds. The seed in image_fuzz_seeds/ makes the newest copy claim a session of 1300
// pages whose first block chains to itself, with a session and an element header claiming more
// than the longest element: every field in range but the count, the runs start from there.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kzr_fuzz_scratch.h"
#include "kzr_oem_parti_flash.h"
#include "kzr_oem_parti_op_if.h"

namespace {

constexpr uint32_t kPage = 2048, kPages = 32 * 64;

std::string g_image;
std::vector<uint8_t> g_base;
std::vector<uint32_t> g_written;  // the base image's pages that are not erased
std::vector<uint8_t> g_buf;       // holds the longest element, as every reader's buffer does

[[nodiscard]] bool put(uint16_t session, uint32_t element, std::vector<uint8_t> data) {
  s_kzr_oem_element_info q = {session,    element, 0, uint32_t(data.size()), uint32_t(data.size()),
                              data.data()};
  return kzr_oem_parti_rc_element_write(&q) == E_KZR_OEM_ERROR_NONE;
}

void read_all() {
  const struct {
    uint16_t session;
    uint32_t element;
  } reads[] = {{7, 5}, {7, 8}, {7, 9}, {0, 1}, {3, 2}, {10, 13}};
  for (const auto& r : reads) {
    s_kzr_oem_element_info q = {
        r.session, r.element, 0, KZR_OEM_PARTI_READ_ALL, KZR_OEM_PARTI_READ_ALL, g_buf.data()};
    (void)kzr_oem_parti_rc_element_read(&q);  // any result: only what it touches is judged
  }
}

// Makes the image file hold `image`, writing only the pages that differ from what it holds: most
// of the store's image stays as the last run left it.
void write_image(const std::vector<uint8_t>& image) {
  static std::vector<uint8_t> held(image.size());
  int fd = open(g_image.c_str(), O_RDWR);
  if (fd < 0 || pread(fd, held.data(), held.size(), 0) != ssize_t(held.size())) abort();
  for (size_t at = 0; at < image.size(); at += kPage) {
    if (memcmp(held.data() + at, image.data() + at, kPage) != 0 &&
        pwrite(fd, image.data() + at, kPage, off_t(at)) != ssize_t(kPage))
      abort();
  }
  close(fd);
}

// A device root with an erased "oem" partition of 32 blocks, and the store's records on it.
void make_base() {
  const std::string root = kzr_fuzz_scratch_dir("kzrsetcookie_image_fuzz");
  setenv("KZR_ROOT", root.c_str(), 1);
  mkdir((root + "/proc").c_str(), 0755);
  mkdir((root + "/dev").c_str(), 0755);
  std::ofstream(root + "/proc/mtd") << "dev:    size   erasesize  name\n"
                                    << "mtd0: 00400000 00020000 \"oem\"\n";
  g_image = root + "/dev/mtd0";
  std::ofstream(g_image + ".nand") << "page_size 2048\npages_per_block 64\nblocks 32\n";
  { std::ofstream(g_image) << std::string(size_t{kPages} * kPage, '\xff'); }
  kzr_oem_parti_idx_init(nullptr);
  bool ok = put(7, 8, {'v', '1'}) && put(7, 9, {0}) && put(0, 1, std::vector<uint8_t>(140000, 7)) &&
            put(3, 2, std::vector<uint8_t>(3000, 9)) && put(7, 5, std::vector<uint8_t>(2048, 5)) &&
            kzr_oem_parti_rc_delete_element(3, 2) == E_KZR_OEM_ERROR_NONE && put(7, 8, {'v', '2'});
  kzr_oem_parti_idx_deinit(nullptr);
  if (!ok) abort();
  g_base.resize(size_t{kPages} * kPage);
  std::ifstream(g_image, std::ios::binary)
      .read(reinterpret_cast<char*>(g_base.data()), std::streamsize(g_base.size()));
  for (uint32_t p = 0; p < kPages; p++) {
    for (uint32_t i = 0; i < kPage; i++) {
      if (g_base[size_t{p} * kPage + i] != 0xFF) {
        g_written.push_back(p);
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!freopen("/dev/null", "w", stdout)) return 0;  // the store traces every step
  g_buf.assign(KZR_OEM_PARTI_MAX_ELEMENT_LEN + 1, 0);
  make_base();
  return 0;
}

// The input is a list of patches, each a page choice (one byte: among the written pages, or any
// page from 0xF0 on, with the next byte), an offset (two bytes), a length (one byte) and the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The base image with the last input's patches undone.
  static std::vector<uint8_t> image = g_base;
  static std::vector<uint32_t> patched;
  for (uint32_t p : patched)
    memcpy(image.data() + size_t{p} * kPage, g_base.data() + size_t{p} * kPage, kPage);
  patched.clear();
  size_t at = 0;
  while (at + 4 <= size) {
    uint32_t page = data[at] < 0xF0 ? g_written[data[at] % g_written.size()]
                                    : (uint32_t(data[at] - 0xF0) << 8 | data[at + 1]) % kPages;
    uint32_t offset = (uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8) % kPage;
    size_t len = data[at + 3];
    at += 4;
    len = std::min({len, size - at, size_t{kPage - offset}});
    memcpy(image.data() + size_t{page} * kPage + offset, data + at, len);
    patched.push_back(page);
    at += len;
  }
  write_image(image);
  kzr_oem_parti_idx_init(nullptr);
  read_all();
  if (put(7, 8, {'f', 'z'})) read_all();
  kzr_oem_parti_idx_deinit(nullptr);
  kzr_oem_parti_idx_init(nullptr);
  read_all();
  kzr_oem_parti_idx_deinit(nullptr);
  return 0;
}
