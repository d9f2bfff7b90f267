// The record store's path to the raw "oem" NAND partition: the MTD partition table, one read and
// one write handle on the partition's character device, 2048-byte page reads and writes, block
// erase and the bad-block test; and general MTD helpers (streaming by erase blocks with bad-block
// skipping, mounting). Diagnostics go to standard error ("mtd: ...").
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kzr_oem_comdef.h"

struct kzr_nand;

#define KZR_OEM_PARTI_PAGE_SIZE 2048

struct MtdPartition {
  int device_index = -1;  // N of "mtdN"
  unsigned size = 0;
  unsigned erase_size = 0;
  std::string name;
};

struct MtdState {
  std::vector<MtdPartition> partitions;  // one per "/proc/mtd" line, any device number
  int partition_count = -1;              // -1 after a failed scan
};

struct MtdReadContext {
  MtdPartition partition;
  std::vector<uint8> buffer;  // one erase block
  size_t consumed = 0;        // of the buffer; equal to its size while it is empty
  int fd = -1;
  kzr_nand* nand = nullptr;
};

struct MtdWriteContext {
  MtdPartition partition;
  std::vector<uint8> buffer;  // one erase block
  size_t stored = 0;
  int fd = -1;
  kzr_nand* nand = nullptr;
  std::vector<long long> bad_blocks;  // byte offsets of blocks found bad while open
};

[[nodiscard]] int mtd_scan_partitions();
const MtdPartition* mtd_find_partition_by_name(const char* name);
MtdReadContext* mtd_read_partition(const MtdPartition* partition);
MtdWriteContext* mtd_write_partition(const MtdPartition* partition);
[[nodiscard]] int mtd_read_close(MtdReadContext* ctx);
[[nodiscard]] int mtd_write_close(MtdWriteContext* ctx);
[[nodiscard]] int mtd_partition_info(const MtdPartition* partition, size_t* total, size_t* erase,
                                     size_t* write);
void add_bad_block_offset(MtdWriteContext* ctx, long long pos);
const MtdPartition* mtd_find_partition_by_device_name(const char* name);
[[nodiscard]] int mtd_mount_partition(const MtdPartition* partition, const char* mount_point,
                                      const char* filesystem, int read_only);
long long mtd_read_skip_to(MtdReadContext* ctx, long long offset);
ssize_t mtd_read_data(MtdReadContext* ctx, char* data, size_t len);
ssize_t mtd_write_data(MtdWriteContext* ctx, const char* data, size_t len);
long long mtd_erase_blocks(MtdWriteContext* ctx, int blocks);
long long mtd_find_write_start(MtdWriteContext* ctx, long long pos);
// Writes the buffered block (zero-padded) through the block writer: 0, or -1.
[[nodiscard]] int mtd_write_flush(MtdWriteContext* ctx);

boolean kzr_oem_parti_flash_open();
void kzr_oem_parti_flash_close();
boolean kzr_oem_parti_flash_bad_block_check(uint16 blk_addr);
// True when the driver calls the block bad, or without a write handle. A query that fails says
// nothing about the block: it is no bad block here, as it is none to the erase.
[[nodiscard]] bool kzr_oem_parti_flash_block_said_bad(uint16 blk_addr);
boolean kzr_oem_parti_flash_mark_block_bad(uint16 blk_addr);
boolean kzr_oem_parti_flash_block_erase(uint16 blk_addr);
[[nodiscard]] int kzr_oem_parti_flash_read_page(uint32 page_addr, uint8* p_data);  // 0 ok, 1 failed
// What a page read brought back: the data; data the ECC could not correct, which holds nothing
// (the page as a program cut late left it); or nothing at all.
enum kzr_page_read { KZR_PAGE_READ, KZR_PAGE_UNCORRECTABLE, KZR_PAGE_UNREADABLE };
[[nodiscard]] kzr_page_read kzr_oem_parti_flash_read_page_ecc(uint32 page_addr, uint8* p_data);
[[nodiscard]] int kzr_oem_parti_flash_write_page(uint32 page_addr,
                                                 uint8* p_data);  // 1 ok, 0 failed
