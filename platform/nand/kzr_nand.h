// The flash device behind "/dev/mtdN". On the device it is an MTD character device and every call
// goes to the kernel. On a PC the same path under the device root is a regular image file, and
// these calls run an emulated NAND over it with the kernel's rules: erase sets a block to 0xFF, a
// program is page-aligned and can only clear bits, blocks listed bad refuse every access.
//
// The sidecar "<image>.nand" holds the emulated geometry and faults, one "key value" per line:
//   page_size 2048 | pages_per_block 64 | blocks N   (defaults: 2048, 64, image size / block size)
//   bad B           block B is bad (repeatable)
//   getbad_error B  MEMGETBADBLOCK on block B fails with EIO (repeatable)
//   cut_after N     power is lost after N programs or erases through this handle: every later
//                   program or erase fails with EIO and leaves the image as it was, but for a tear
//   cut_partial N   the program the power loss stops tears its page: the first N bytes of the
//                   data land, the rest of the page stays as it was
//   cut_garbage S   the program the power loss stops tears its page: bits drawn from seed S are
//                   cleared, as a program cut at any moment leaves them
//   cut_late B      the program the power loss stops lands but for one bit left set (bit B of the
//                   page, byte B / 8 from its least significant bit, or the next bit the program
//                   clears), as a program cut near its end leaves it; the ECC cannot correct it
//
// "<image>.ecc" lists the pages whose ECC cannot correct them, one page number a line: a late cut
// adds its page, an erase drops its block's. A read still returns their data, as the MTD
// character device does, and counts each such page in ECCGETSTATS's `failed` of its handle.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct kzr_nand;

// open(2) for an MTD device; *nand is set when the path is an image file (null for a real device).
// A PC build opens image files only: anything else fails with ENODEV.
[[nodiscard]] int kzr_nand_open(const char* path, int flags, kzr_nand** nand);
[[nodiscard]] int kzr_nand_close(int fd, kzr_nand* nand);
// ioctl(2) for MEMGETINFO, MEMGETBADBLOCK, MEMERASE and ECCGETSTATS.
[[nodiscard]] int kzr_nand_ioctl(int fd, kzr_nand* nand, unsigned long request, void* arg);
// read(2)/write(2) at the descriptor's position; lseek(2) works on the descriptor as usual.
ssize_t kzr_nand_read(int fd, kzr_nand* nand, void* buf, size_t len);
ssize_t kzr_nand_write(int fd, kzr_nand* nand, const void* buf, size_t len);

// What the emulated devices of this process have done: for benchmarks and crash tests.
struct kzr_nand_stats {
  uint64_t pages_programmed = 0;
  uint64_t blocks_erased = 0;
  std::vector<uint32_t> erase_count;  // per block
  bool power_cut = false;             // a program or erase was refused by cut_after
};
const kzr_nand_stats& kzr_nand_stats_get();
void kzr_nand_stats_reset();
