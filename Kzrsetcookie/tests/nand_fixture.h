// A scratch device root with an emulated "oem" NAND made by tools/mknand, and helpers to drive
// the record store on it and to look at the raw image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kzr_oem_parti_op_if.h"

using Bytes = std::vector<uint8_t>;

// Sends standard output to /dev/null while alive: the store traces every step.
class Quiet {
 public:
  Quiet();
  ~Quiet();

 private:
  int saved_;
};

class NandRoot : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string image() const { return root_ + "/dev/mtd0"; }
  void AddSidecar(const std::string& line);  // appends "key value" to the image's sidecar
  Bytes ReadImage(uint64_t offset, size_t len) const;
  Bytes Page(uint32_t page) const { return ReadImage(uint64_t{page} * 2048, 2048); }
  void Poke(uint64_t offset, const Bytes& bytes);

  void Open();    // kzr_oem_parti_idx_init, quietly
  void Close();   // kzr_oem_parti_idx_deinit
  void Reopen();  // a new run on the same flash
  int Write(uint16_t session, uint32_t element, const Bytes& data);
  int Delete(uint16_t session, uint32_t element);
  // Whole-element read; the result code in *rc.
  Bytes Read(uint16_t session, uint32_t element, int* rc = nullptr);

  // Runs build/bin/Kzrsetcookie on this root; standard output in *out, the exit status back.
  int Tool(const std::vector<std::string>& args, std::string* out);

  std::string root_;
  bool open_ = false;
};

std::string ToolPath();
Bytes Pattern(size_t len, uint8_t seed);
uint32_t Word(const Bytes& b, size_t at);
uint16_t Half(const Bytes& b, size_t at);
