/*
 * Gives the record store page and block access to the "oem" MTD partition. Opening scans the
 * partition table, finds the partition by name and creates one read and one write context, kept in
 * file-level pointers that the page, erase and bad-block functions use; without the context they
 * need, these refuse the work. Closing frees both. The mtd_ functions here also serve other
 * callers, who own the contexts they are given and must hand them back to the matching close
 * function.
 */
#include "kzr_oem_parti_flash.h"

#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kzr_nand.h"
#include "kzr_root.h"

namespace {

// Filled by mtd_scan_partitions; the find functions return pointers into its vector, which the
// next scan invalidates.
MtdState g_mtd_state;
// Set only by a scan that succeeded, so a failed one is tried again at the next open.
bool kzr_mtd_partitions_scanned = false;
MtdReadContext* ctx_r = nullptr;
MtdWriteContext* ctx_w = nullptr;

const char kOemPartitionName[] = "oem";

// The boot partitions are known by other names to the tools that look them up.
std::string canonical_name(const char* name) {
  if (strcmp(name, "appsbl") == 0) return "aboot";
  if (strcmp(name, "apps") == 0) return "boot";
  return name;
}

// The whole of "/proc/mtd", however long the table grows.
[[nodiscard]] bool read_proc_mtd(std::string* text) {
  std::string path = kzr_root_path("/proc/mtd");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[1024];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text->append(chunk, static_cast<size_t>(n));
  close(fd);
  // The loop ends on 0 at the end of the file or on a negative value for an error; only the first
  // means the table is complete.
  return n == 0;
}

std::string device_path(const MtdPartition* partition) {
  char name[32];
  snprintf(name, sizeof name, "/dev/mtd%d", partition->device_index);
  return kzr_root_path(name);
}

// The block number is widened before the multiplication, since 65535 blocks of 0x20000 bytes need
// more than 32 bits. Block 3 of that size starts at 0x60000.
long long block_offset(const MtdPartition& partition, uint16 blk_addr) {
  return static_cast<long long>(blk_addr) * partition.erase_size;
}

// Pages are numbered from the start of the partition: page 65 lies at byte 133120. The caller's
// transfer then starts at the position set here.
[[nodiscard]] bool seek_page(int fd, uint32 page_addr) {
  off_t at = static_cast<off_t>(page_addr) * KZR_OEM_PARTI_PAGE_SIZE;
  return lseek(fd, at, SEEK_SET) == at;
}

}  // namespace

int mtd_scan_partitions() {
  g_mtd_state.partitions.clear();
  // The count stays -1 until the table has been read in full, which tells a failed scan from an
  // empty table.
  g_mtd_state.partition_count = -1;
  std::string text;
  if (!read_proc_mtd(&text)) return -1;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    int device = -1;
    unsigned size = 0, erase_size = 0;
    char name[64];
    // Sizes are hexadecimal without a prefix: 'mtd0: 00400000 00020000 "oem"' gives device 0 with
    // 32 blocks of 128 KiB. The heading line fails the match and is skipped. The width of 63
    // leaves room in name for the terminating zero.
    if (sscanf(line.c_str(), "mtd%d: %x %x \"%63[^\"]", &device, &size, &erase_size, name) != 4 ||
        device < 0)
      continue;
    MtdPartition part{device, size, erase_size, canonical_name(name)};
    bool replaced = false;
    // Keeps one entry per device number; a later line for the same device takes the place of the
    // earlier one.
    for (MtdPartition& p : g_mtd_state.partitions) {
      if (p.device_index == device) {
        p = part;
        replaced = true;
      }
    }
    if (!replaced) g_mtd_state.partitions.push_back(part);
  }
  g_mtd_state.partition_count = static_cast<int>(g_mtd_state.partitions.size());
  return g_mtd_state.partition_count;
}

const MtdPartition* mtd_find_partition_by_device_name(const char* name) {
  if (!name) return nullptr;
  for (const MtdPartition& p : g_mtd_state.partitions)
    if ("/dev/mtdblock" + std::to_string(p.device_index) == name) return &p;
  return nullptr;
}

// Names are compared after canonical_name has changed them, so "aboot" finds the partition listed
// as "appsbl", and "appsbl" itself finds nothing.
const MtdPartition* mtd_find_partition_by_name(const char* name) {
  if (!name) return nullptr;
  for (const MtdPartition& p : g_mtd_state.partitions)
    if (p.name == name) return &p;
  return nullptr;
}

MtdReadContext* mtd_read_partition(const MtdPartition* partition) {
  if (!partition) return nullptr;
  auto ctx = std::make_unique<MtdReadContext>();
  // The context keeps its own copy, so it outlives a new scan that empties the partition vector.
  ctx->partition = *partition;
  ctx->buffer.assign(partition->erase_size, 0);
  // Equal to the buffer size means nothing is buffered, so the first mtd_read_data goes to the
  // device.
  ctx->consumed = partition->erase_size;
  ctx->fd = kzr_nand_open(device_path(partition).c_str(), O_RDONLY, &ctx->nand);
  if (ctx->fd < 0) return nullptr;
  return ctx.release();
}

MtdWriteContext* mtd_write_partition(const MtdPartition* partition) {
  if (!partition) return nullptr;
  auto ctx = std::make_unique<MtdWriteContext>();
  ctx->partition = *partition;
  ctx->buffer.assign(partition->erase_size, 0);
  // Opened for reading too, because the block writer reads each block back to verify it.
  ctx->fd = kzr_nand_open(device_path(partition).c_str(), O_RDWR, &ctx->nand);
  if (ctx->fd < 0) return nullptr;
  return ctx.release();
}

// The context is freed even when the device's close fails, so the pointer must not be used again
// after either result.
int mtd_read_close(MtdReadContext* ctx) {
  if (!ctx) return -1;
  int r = kzr_nand_close(ctx->fd, ctx->nand);
  delete ctx;
  return r == 0 ? 0 : -1;
}

int mtd_write_close(MtdWriteContext* ctx) {
  if (!ctx) return -1;
  // The flush has to come first: it writes through the descriptor closed on the next line. A
  // failed flush does not stop the release, it only turns the result into -1.
  int flushed = mtd_write_flush(ctx);
  int r = kzr_nand_close(ctx->fd, ctx->nand);
  delete ctx;
  return flushed == 0 && r == 0 ? 0 : -1;
}

// Uses a descriptor of its own, so no open context is needed or disturbed. Each output may be
// null, and none is touched on failure.
int mtd_partition_info(const MtdPartition* partition, size_t* total, size_t* erase, size_t* write) {
  if (!partition) return -1;
  kzr_nand* nand = nullptr;
  int fd = kzr_nand_open(device_path(partition).c_str(), O_RDONLY, &nand);
  if (fd < 0) return -1;
  mtd_info_user info{};
  int r = kzr_nand_ioctl(fd, nand, MEMGETINFO, &info);
  (void)kzr_nand_close(fd, nand);  // only read from: nothing of it is left to lose
  if (r != 0) return -1;
  if (total) *total = info.size;
  if (erase) *erase = info.erasesize;
  if (write) *write = info.writesize;
  return 0;
}

void add_bad_block_offset(MtdWriteContext* ctx, long long pos) {
  if (ctx) ctx->bad_blocks.push_back(pos);
}

boolean kzr_oem_parti_flash_open() {
  if (ctx_r != nullptr && ctx_w != nullptr) {
    printf("kzr_oem_parti_flash_open: ctx_r != NULL || ctx_w != NULL\n");
    return 1;
  }
  // A scan that fails finds no partition below, and the open says so.
  if (!kzr_mtd_partitions_scanned) kzr_mtd_partitions_scanned = mtd_scan_partitions() >= 0;
  const MtdPartition* partition = mtd_find_partition_by_name(kOemPartitionName);
  if (!partition) {
    printf("mtd partition \"%s\" not found!\n", kOemPartitionName);
    return 0;
  }
  // Only the missing context is created. If one of the two fails, the other stays open for the
  // next attempt or for kzr_oem_parti_flash_close.
  if (!ctx_r) ctx_r = mtd_read_partition(partition);
  if (!ctx_w) ctx_w = mtd_write_partition(partition);
  if (!ctx_r || !ctx_w) {
    printf("failed to initialize read of mtd partition \"%s\"\n", kOemPartitionName);
    return 0;
  }
  return 1;
}

void kzr_oem_parti_flash_close() {
  // A close that cannot flush or release the device is said; the store has nothing to take back.
  if (ctx_w && mtd_write_close(ctx_w) != 0) fprintf(stderr, "mtd: closing the writer failed\n");
  if (ctx_r && mtd_read_close(ctx_r) != 0) fprintf(stderr, "mtd: closing the reader failed\n");
  // Cleared so that a second close does nothing and a later open creates fresh contexts.
  ctx_w = nullptr;
  ctx_r = nullptr;
}

// Returns 1 for a usable block and 0 for a bad one. A driver without bad-block support counts as
// usable; other query errors count as bad, unlike in kzr_oem_parti_flash_block_said_bad.
boolean kzr_oem_parti_flash_bad_block_check(uint16 blk_addr) {
  if (!ctx_w) return 0;
  loff_t offset = block_offset(ctx_w->partition, blk_addr);
  errno = 0;
  int ret = kzr_nand_ioctl(ctx_w->fd, ctx_w->nand, MEMGETBADBLOCK, &offset);
  if (ret == 0 || (ret < 0 && errno == EOPNOTSUPP)) return 1;
  fprintf(stderr, "mtd: not writing bad block at 0x%08lx (ret %d errno %d)\n",
          static_cast<unsigned long>(offset), ret, errno);
  return 0;
}

bool kzr_oem_parti_flash_block_said_bad(uint16 blk_addr) {
  if (!ctx_w) return true;
  loff_t offset = block_offset(ctx_w->partition, blk_addr);
  return kzr_nand_ioctl(ctx_w->fd, ctx_w->nand, MEMGETBADBLOCK, &offset) > 0;
}

// Adds the block's offset to the open writer's list in memory; nothing is sent to the driver, so
// the note is gone once the writer closes.
boolean kzr_oem_parti_flash_mark_block_bad(uint16 blk_addr) {
  if (!ctx_w) return 0;
  add_bad_block_offset(ctx_w, block_offset(ctx_w->partition, blk_addr));
  return 1;
}

boolean kzr_oem_parti_flash_block_erase(uint16 blk_addr) {
  printf("kzr_oem_parti_flash_block_erase: blk_addr = %d\n", blk_addr);
  if (!ctx_w) return 0;
  const MtdPartition& partition = ctx_w->partition;
  // An erase size of 0 gives 0 blocks, so every number is refused instead of dividing by zero.
  // With 32 blocks, 0 to 31 pass.
  unsigned blocks = partition.erase_size ? partition.size / partition.erase_size : 0;
  if (blk_addr >= blocks) {
    printf("mtd: blk_addr < 0 || blk_addr > total ");
    return 0;
  }
  loff_t offset = block_offset(partition, blk_addr);
  // A query that fails does not stop the erase: the driver itself refuses to erase a block its
  // table calls bad, so no factory marker is lost, and a block whose query fails for a while is
  // still erased before the index log takes it.
  if (kzr_oem_parti_flash_block_said_bad(blk_addr)) {
    fprintf(stderr, "mtd: not erasing bad block at 0x%08lx\n", static_cast<unsigned long>(offset));
    return 0;
  }
  // The range test above keeps the offset below the partition's 32-bit size, so the narrowing
  // loses nothing.
  erase_info_user erase{static_cast<uint32_t>(offset), partition.erase_size};
  if (kzr_nand_ioctl(ctx_w->fd, ctx_w->nand, MEMERASE, &erase) != 0) {
    fprintf(stderr, "mtd: erase failure at 0x%08lx\n", static_cast<unsigned long>(offset));
    return 0;
  }
  return 1;
}

// An uncorrectable page counts as failed here even though p_data was filled. Callers who must tell
// the two apart use kzr_oem_parti_flash_read_page_ecc.
int kzr_oem_parti_flash_read_page(uint32 page_addr, uint8* p_data) {
  return kzr_oem_parti_flash_read_page_ecc(page_addr, p_data) == KZR_PAGE_READ ? 0 : 1;
}

// The character device hands back a page the ECC could not correct as if it read; only the
// failure count of the ECC statistics tells. Without statistics the read stands as it came.
kzr_page_read kzr_oem_parti_flash_read_page_ecc(uint32 page_addr, uint8* p_data) {
  if (!p_data) {
    printf("kzr_parti : read page, NULL input data pointer");
    return KZR_PAGE_UNREADABLE;
  }
  if (!ctx_r) return KZR_PAGE_UNREADABLE;
  mtd_ecc_stats before{}, after{};
  // The failure count is a running total, so only a rise across this read matters: 3 before and 4
  // after condemns the page, 3 and 3 does not.
  bool counted = kzr_nand_ioctl(ctx_r->fd, ctx_r->nand, ECCGETSTATS, &before) == 0;
  if (!seek_page(ctx_r->fd, page_addr) ||
      kzr_nand_read(ctx_r->fd, ctx_r->nand, p_data, KZR_OEM_PARTI_PAGE_SIZE) !=
          KZR_OEM_PARTI_PAGE_SIZE) {
    fprintf(stderr, "mtd: read error at 0x%08llx (%s)\n",
            static_cast<unsigned long long>(page_addr), strerror(errno));
    return KZR_PAGE_UNREADABLE;
  }
  if (counted && kzr_nand_ioctl(ctx_r->fd, ctx_r->nand, ECCGETSTATS, &after) == 0 &&
      after.failed > before.failed) {
    fprintf(stderr, "mtd: uncorrectable ECC error at page 0x%08llx\n",
            static_cast<unsigned long long>(page_addr));
    return KZR_PAGE_UNCORRECTABLE;
  }
  return KZR_PAGE_READ;
}

// Success is 1 here, the reverse of kzr_oem_parti_flash_read_page. It neither erases nor asks
// about bad blocks; on NAND the page must have been erased before.
int kzr_oem_parti_flash_write_page(uint32 page_addr, uint8* p_data) {
  if (!p_data) {
    printf("kzr_parti : write page, NULL input data pointer");
    return 0;
  }
  if (!ctx_w) return 0;
  if (!seek_page(ctx_w->fd, page_addr) ||
      kzr_nand_write(ctx_w->fd, ctx_w->nand, p_data, KZR_OEM_PARTI_PAGE_SIZE) !=
          KZR_OEM_PARTI_PAGE_SIZE) {
    fprintf(stderr, "mtd: write error at 0x%08lx (%s)\n",
            static_cast<unsigned long>(page_addr) * KZR_OEM_PARTI_PAGE_SIZE, strerror(errno));
    return 0;
  }
  return 1;
}
