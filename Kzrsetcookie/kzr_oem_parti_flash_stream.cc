// General MTD helpers: streaming reads and writes by erase blocks that step over bad blocks,
// erasing a run of blocks, and mounting a partition's block device.
#include <errno.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kzr_host.h"
#include "kzr_nand.h"
#include "kzr_oem_parti_flash.h"
#include "kzr_root.h"

namespace {

// MEMGETBADBLOCK: a driver without bad-block support counts as good.
[[nodiscard]] int block_is_bad(int fd, kzr_nand* nand, loff_t pos, int* ret) {
  // Cleared first so that a leftover EOPNOTSUPP from an earlier call cannot make a failed query
  // look like missing support.
  errno = 0;
  *ret = kzr_nand_ioctl(fd, nand, MEMGETBADBLOCK, &pos);
  // A positive answer means bad, and so does a query that fails for any other reason.
  return !(*ret == 0 || (*ret < 0 && errno == EOPNOTSUPP));
}

// A short read counts as a failure, so true means all len bytes arrived and the position stands
// just after them.
[[nodiscard]] bool read_at(int fd, kzr_nand* nand, off_t pos, uint8* buf, size_t len) {
  return lseek(fd, pos, SEEK_SET) == pos &&
         kzr_nand_read(fd, nand, buf, len) == static_cast<ssize_t>(len);
}

// Fills `block` with the next good block from the current position.
[[nodiscard]] int read_block(MtdReadContext* ctx, uint8* block) {
  const MtdPartition& part = ctx->partition;
  mtd_ecc_stats before{};
  if (kzr_nand_ioctl(ctx->fd, ctx->nand, ECCGETSTATS, &before) != 0) {
    fprintf(stderr, "mtd: ECCGETSTATS error (%s)\n", strerror(errno));
    return -1;
  }
  off_t pos = lseek(ctx->fd, 0, SEEK_CUR);
  // Takes only blocks that fit whole into the partition; a failed lseek gives a negative position
  // and skips the loop.
  for (; pos >= 0 && pos + off_t(part.erase_size) <= off_t(part.size); pos += part.erase_size) {
    if (!read_at(ctx->fd, ctx->nand, pos, block, part.erase_size)) {
      fprintf(stderr, "mtd: read error at 0x%08llx (%s)\n", (unsigned long long)pos,
              strerror(errno));
      continue;
    }
    mtd_ecc_stats after{};
    if (kzr_nand_ioctl(ctx->fd, ctx->nand, ECCGETSTATS, &after) == 0 &&
        after.failed > before.failed) {
      fprintf(stderr, "mtd: ECC errors (%d soft, %d hard) at 0x%08llx\n",
              int(after.corrected - before.corrected), int(after.failed - before.failed),
              (unsigned long long)pos);
      // Moves the baseline up so that this block's errors are not charged to the next one.
      before = after;
      continue;
    }
    int ret = 0;
    if (block_is_bad(ctx->fd, ctx->nand, pos, &ret)) {
      fprintf(stderr, "mtd: MEMGETBADBLOCK returned %d at 0x%08llx (errno=%d)\n", ret,
              (unsigned long long)pos, errno);
      continue;
    }
    lseek(ctx->fd, pos + part.erase_size, SEEK_SET);
    return 0;
  }
  // Running out of blocks is reported as an error, not as an end of data with a short count.
  errno = ENOSPC;
  return -1;
}

[[nodiscard]] bool erase_at(MtdWriteContext* ctx, off_t pos) {
  erase_info_user e{uint32_t(pos), ctx->partition.erase_size};
  return kzr_nand_ioctl(ctx->fd, ctx->nand, MEMERASE, &e) == 0;
}

// Erase, write and verify one block; false when any step fails.
[[nodiscard]] bool write_verified(MtdWriteContext* ctx, off_t pos, const uint8* data,
                                  std::vector<uint8>* check) {
  size_t n = ctx->partition.erase_size;
  if (!erase_at(ctx, pos)) {
    fprintf(stderr, "mtd: erase failure at 0x%08lx (%s)\n", (unsigned long)pos, strerror(errno));
    return false;
  }
  if (lseek(ctx->fd, pos, SEEK_SET) != pos ||
      kzr_nand_write(ctx->fd, ctx->nand, data, n) != static_cast<ssize_t>(n)) {
    fprintf(stderr, "mtd: write error at 0x%08lx (%s)\n", (unsigned long)pos, strerror(errno));
    return false;
  }
  if (!read_at(ctx->fd, ctx->nand, pos, check->data(), n)) {
    fprintf(stderr, "mtd: re-read error at 0x%08lx (%s)\n", (unsigned long)pos, strerror(errno));
    return false;
  }
  if (memcmp(data, check->data(), n) != 0) {
    fprintf(stderr, "mtd: verification error at 0x%08lx (%s)\n", (unsigned long)pos,
            strerror(errno));
    return false;
  }
  return true;
}

// Writes one block of data into the next good block from the current position.
[[nodiscard]] int write_block(MtdWriteContext* ctx, const uint8* data) {
  const MtdPartition& part = ctx->partition;
  std::vector<uint8> check(part.erase_size);
  off_t pos = lseek(ctx->fd, 0, SEEK_CUR);
  for (; pos >= 0 && pos + off_t(part.erase_size) <= off_t(part.size); pos += part.erase_size) {
    int ret = 0;
    if (block_is_bad(ctx->fd, ctx->nand, pos, &ret)) {
      add_bad_block_offset(ctx, pos);
      fprintf(stderr, "mtd: not writing bad block at 0x%08lx (ret %d errno %d)\n",
              (unsigned long)pos, ret, errno);
      continue;
    }
    // Each of the two attempts erases the block anew, so the second does not program over what the
    // first left.
    for (int attempt = 0; attempt < 2; attempt++) {
      if (!write_verified(ctx, pos, data, &check)) continue;
      if (attempt > 0) fprintf(stderr, "mtd: wrote block after %d retries\n", attempt);
      fprintf(stderr, "mtd: successfully wrote block at %llx\n", (unsigned long long)pos);
      lseek(ctx->fd, pos + part.erase_size, SEEK_SET);
      return 0;
    }
    add_bad_block_offset(ctx, pos);
    fprintf(stderr, "mtd: skipping write block at 0x%08lx\n", (unsigned long)pos);
    (void)erase_at(ctx, pos);  // the block is marked bad already; the erase only tidies it
  }
  errno = ENOSPC;
  return -1;
}

}  // namespace

long long mtd_read_skip_to(MtdReadContext* ctx, long long offset) {
  if (!ctx) return -1;
  // Drops the buffered block, which belongs to the old position. The offset is physical, with bad
  // blocks counted, and reads go on in whole erase blocks from there, so it should lie on a block
  // boundary.
  ctx->consumed = ctx->buffer.size();
  return lseek(ctx->fd, offset, SEEK_SET);
}

// Serves buffered bytes first, reads whole blocks straight into data, and sends a last partial
// block through the buffer. With blocks of 131072, a request for 200000 reads one block directly,
// copies 68928 bytes from a second and keeps 62144 for the next call. A failure gives -1 even if
// some bytes were already copied.
ssize_t mtd_read_data(MtdReadContext* ctx, char* data, size_t len) {
  if (!ctx || (!data && len)) return -1;
  size_t block = ctx->buffer.size(), done = 0;
  while (done < len) {
    if (ctx->consumed < block) {
      size_t n = std::min(block - ctx->consumed, len - done);
      memcpy(data + done, ctx->buffer.data() + ctx->consumed, n);
      ctx->consumed += n;
      done += n;
    } else if (len - done >= block) {
      if (read_block(ctx, reinterpret_cast<uint8*>(data + done)) != 0) return -1;
      done += block;
    } else {
      if (read_block(ctx, ctx->buffer.data()) != 0) return -1;
      // Reset only after the block arrived, so a failed read leaves the buffer marked as empty.
      ctx->consumed = 0;
    }
  }
  return ssize_t(done);
}

ssize_t mtd_write_data(MtdWriteContext* ctx, const char* data, size_t len) {
  if (!ctx || (!data && len)) return -1;
  size_t block = ctx->buffer.size(), done = 0;
  while (done < len) {
    // The direct path needs an empty buffer; otherwise these bytes would reach the flash ahead of
    // those stored earlier.
    if (ctx->stored == 0 && len - done >= block) {
      if (write_block(ctx, reinterpret_cast<const uint8*>(data + done)) != 0) return -1;
      done += block;
      continue;
    }
    size_t n = std::min(block - ctx->stored, len - done);
    memcpy(ctx->buffer.data() + ctx->stored, data + done, n);
    ctx->stored += n;
    done += n;
    if (ctx->stored == block) {
      if (write_block(ctx, ctx->buffer.data()) != 0) return -1;
      // After a failed write the buffer stays full, so the next call with data, or a flush, tries
      // the same block again.
      ctx->stored = 0;
    }
  }
  return ssize_t(done);
}

int mtd_write_flush(MtdWriteContext* ctx) {
  if (!ctx) return -1;
  if (ctx->stored == 0) return 0;
  memset(ctx->buffer.data() + ctx->stored, 0, ctx->buffer.size() - ctx->stored);
  // Emptied before the write, so a flush that fails drops the data, and the one in mtd_write_close
  // does not repeat it. The padding fills the block, so data written later starts in a new one.
  ctx->stored = 0;
  return write_block(ctx, ctx->buffer.data());
}

long long mtd_erase_blocks(MtdWriteContext* ctx, int blocks) {
  // Buffered data is written first so that it takes its place ahead of the erased run.
  if (!ctx || mtd_write_flush(ctx) != 0) return -1;
  const MtdPartition& part = ctx->partition;
  off_t pos = lseek(ctx->fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  long long left = (off_t(part.size) - pos) / part.erase_size;
  // A negative count means everything up to the end of the partition.
  if (blocks < 0) blocks = int(left);
  if (blocks > left) {
    errno = ENOSPC;
    return -1;
  }
  // Bad blocks use up the count: asking for three with the second one bad erases two. An erase
  // that fails is only reported, and the run goes on.
  for (int i = 0; i < blocks; i++, pos += part.erase_size) {
    int ret = 0;
    if (block_is_bad(ctx->fd, ctx->nand, pos, &ret)) {
      fprintf(stderr, "mtd: not erasing bad block at 0x%08lx\n", (unsigned long)pos);
      continue;
    }
    if (!erase_at(ctx, pos)) fprintf(stderr, "mtd: erase failure at 0x%08lx\n", (unsigned long)pos);
  }
  return lseek(ctx->fd, pos, SEEK_SET);
}

long long mtd_find_write_start(MtdWriteContext* ctx, long long pos) {
  if (!ctx) return pos;
  // The list is in no set order, so passes repeat until one finds no match. With blocks of 0x20000
  // and the list 0x40000, 0x20000, a start at 0x20000 moves to 0x40000 in the first pass and to
  // 0x60000 in the second. The result is not checked against the partition's end.
  for (bool moved = true; moved;) {
    moved = false;
    for (long long bad : ctx->bad_blocks) {
      if (bad == pos) {
        pos += ctx->partition.erase_size;
        moved = true;
      }
    }
  }
  return pos;
}

int mtd_mount_partition(const MtdPartition* partition, const char* mount_point,
                        const char* filesystem, int read_only) {
  if (!partition || !mount_point || !filesystem) return -1;
  std::string device = "/dev/mtdblock" + std::to_string(partition->device_index);
  const unsigned long flags = MS_NOATIME | MS_NODEV | MS_NODIRATIME;
  int rc = -1;
  if (!read_only) rc = kzr_host_mount(device.c_str(), mount_point, filesystem, flags);
  // Read-only is both a request and the fallback when the read-write mount fails.
  if (read_only || rc < 0) {
    rc = kzr_host_mount(device.c_str(), mount_point, filesystem, flags | MS_RDONLY);
    if (rc >= 0) printf("Mount %s on %s read-only\n", device.c_str(), mount_point);
  }
  if (rc < 0) {
    printf("Failed to mount %s on %s: %s\n", device.c_str(), mount_point, strerror(errno));
    return rc;
  }
  std::string dir = kzr_root_path(mount_point);
  struct stat st;
  // A directory can be entered only with execute permission, so the missing bits are added: 0644
  // becomes 0755. A failure here is only printed, and the mount's result stands.
  if (stat(dir.c_str(), &st) == 0 && (st.st_mode & 0111) != 0111) {
    printf("Fixing execute permissions for %s\n", mount_point);
    if (chmod(dir.c_str(), st.st_mode | 0111) != 0)
      printf("Couldn't fix permissions for %s: %s\n", mount_point, strerror(errno));
  }
  return rc;
}
