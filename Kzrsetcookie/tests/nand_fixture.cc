/*
 * Builds a scratch device root for each test, drives the store on it and gives raw access to the
 * image file behind the emulated flash. SetUp creates the root, exports KZR_ROOT, runs mknand and
 * scans the partitions, in that order, as each step needs the one before. Open and Close track the
 * store's state in open_, so TearDown can close whatever a test left open before deleting the
 * tree.
 */
#include "nand_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "kzr_oem_parti_flash.h"
#include "kzr_test_scratch.h"

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v ? v : fallback;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

// The program is built next to the test binary.
std::string ToolPath() {
  char self[4096];
  // readlink does not end the text with a zero byte, so the string is built from the returned
  // length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "Kzrsetcookie";
  std::string dir(self, size_t(n));
  return dir.substr(0, dir.rfind('/')) + "/Kzrsetcookie";
}

Quiet::Quiet() {
  // Flushes text buffered so far to the real output before descriptor 1 is swapped; the destructor
  // flushes likewise, so muted text does not surface later.
  fflush(stdout);
  saved_ = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
}

Quiet::~Quiet() {
  fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
}

void NandRoot::SetUp() {
  root_ = kzr_test_mkdtemp("kzr_nand");
  ASSERT_FALSE(root_.empty());
  setenv("KZR_ROOT", root_.c_str(), 1);
  std::string mknand = env_or("KZR_SOURCE_DIR", ".") + "/tools/mknand";
  ASSERT_EQ(system((quote(mknand) + " " + quote(root_) + " >/dev/null").c_str()), 0);
  ASSERT_EQ(mtd_scan_partitions(), 1);
}

void NandRoot::TearDown() {
  Close();
  unsetenv("KZR_ROOT");
  std::error_code ec;
  EXPECT_TRUE(kzr_test_remove_tree(root_, ec)) << ec.message();
}

void NandRoot::AddSidecar(const std::string& line) {
  std::ofstream(image() + ".nand", std::ios::app) << line << "\n";
}

Bytes NandRoot::ReadImage(uint64_t offset, size_t len) const {
  std::ifstream in(image(), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  Bytes b(len);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(len));
  return b;
}

void NandRoot::Poke(uint64_t offset, const Bytes& bytes) {
  // Opening for both input and output keeps the rest of the image; output alone would truncate it.
  // Bytes are replaced directly, without an erase.
  std::fstream f(image(), std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void NandRoot::Open() {
  Quiet q;
  kzr_oem_parti_idx_init(nullptr);
  open_ = true;
}

void NandRoot::Close() {
  if (!open_) return;
  Quiet q;
  kzr_oem_parti_idx_deinit(nullptr);
  open_ = false;
}

void NandRoot::Reopen() {
  Close();
  Open();
}

Bytes NandRoot::Read(uint16_t session, uint32_t element, int* rc) {
  Bytes buf(KZR_OEM_PARTI_MAX_ELEMENT_LEN, 0);
  s_kzr_oem_element_info q = {session,   element, 0, KZR_OEM_PARTI_READ_ALL, KZR_OEM_PARTI_READ_ALL,
                              buf.data()};
  int r;
  {
    Quiet quiet;
    r = kzr_oem_parti_rc_element_read(&q);
  }
  if (rc) *rc = r;
  // A failed read and an empty element both give an empty result; only rc tells them apart.
  if (r != 0) return {};
  buf.resize(q.data_len);
  return buf;
}

int NandRoot::Tool(const std::vector<std::string>& args, std::string* out) {
  std::string cmd = "KZR_ROOT=" + quote(root_) + " " + quote(ToolPath());
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  out->clear();
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out->append(chunk, n);
  int status = pclose(p);
  // Gives -1 if the shell could not be started or did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes Pattern(size_t len, uint8_t seed) {
  Bytes b(len);
  // The i >> 8 term shifts the sequence every 256 bytes, so neighbouring pages differ: byte 0 is
  // seed, byte 2048 is seed + 8.
  for (size_t i = 0; i < len; i++) b[i] = uint8_t(seed + i * 7 + (i >> 8));
  return b;
}

uint32_t Word(const Bytes& b, size_t at) {
  // Widening before the shift keeps a top byte of 0x80 or more out of a signed int's sign bit.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

uint16_t Half(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
