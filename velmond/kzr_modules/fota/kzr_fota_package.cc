// The record of the complete package: the version the download fetched, the package's size and
// its SHA-256, written only once "/cache/update.zip" is whole. A package counts as downloaded only
// while its record parses and matches the file on disk.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/fota/kzr_fota.h"
#include "kzr_root.h"

namespace {

constexpr size_t kDigestHex = 64;  // SHA-256 in lower-case hex
constexpr size_t kReadBlock = 64 * 1024;

struct md_ctx_free {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The package's size and SHA-256 (lower-case hex); false when it cannot be read whole.
[[nodiscard]] bool measure_package(uint64_t* size, std::string* hex) {
  int fd = open(kzr_root_path(KZR_FOTA_UPDATE_PACKAGE).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::unique_ptr<EVP_MD_CTX, md_ctx_free> ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kReadBlock]);
  uint64_t total = 0;
  while (ok) {
    ssize_t n = read(fd, block.get(), kReadBlock);
    if (n == 0) break;
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    total += static_cast<uint64_t>(n);
    ok = EVP_DigestUpdate(ctx.get(), block.get(), static_cast<size_t>(n)) == 1;
  }
  close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1 || len * 2 != kDigestHex) return false;
  static const char kHex[] = "0123456789abcdef";
  hex->clear();
  for (unsigned i = 0; i < len; i++) hex->append({kHex[md[i] >> 4], kHex[md[i] & 15]});
  *size = total;
  return true;
}

[[nodiscard]] bool is_digest(const std::string& s) {
  return s.size() == kDigestHex && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "<version> <size> <digest>\n", each field checked; false for anything else.
[[nodiscard]] bool read_record(std::string* version, uint64_t* size, std::string* digest) {
  std::string text;
  if (kzr_system_read_text(KZR_FOTA_PACKAGE_RECORD, &text, 256) != 0) return false;
  char v[KZR_FOTA_VERSION_SIZE + 1] = {};
  char d[kDigestHex + 2] = {};
  unsigned long long n = 0;
  int used = 0;
  if (sscanf(text.c_str(), "%32s %llu %65s%n", v, &n, d, &used) != 3 ||
      static_cast<size_t>(used) + 1 != text.size() || text.back() != '\n' ||
      strlen(v) >= KZR_FOTA_VERSION_SIZE || !is_digest(d))
    return false;
  *version = v;
  *size = n;
  *digest = d;
  return true;
}

}  // namespace

int kzr_oem_remember_fota_success_dowloaded_info() {
  std::string version;
  {
    std::lock_guard<std::mutex> lock(g_fota_data.user_data.text_lock);
    version.assign(g_fota_data.user_data.server_version,
                   strnlen(g_fota_data.user_data.server_version, KZR_FOTA_VERSION_SIZE - 1));
  }
  uint64_t size = 0;
  std::string digest;
  if (version.empty() || version.find_first_of(" \t\r\n") != std::string::npos ||
      !measure_package(&size, &digest)) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:no complete package of a version to remember\n");
    return -1;
  }
  std::string text = version + " " + std::to_string(size) + " " + digest + "\n";
  // Whole or not at all: a cut record would not parse, and a missing one is no download.
  if (kzr_system_replace_file(KZR_FOTA_PACKAGE_RECORD, text.data(), text.size()) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:unable to write %s\n", KZR_FOTA_PACKAGE_RECORD);
    return -1;
  }
  return 0;
}

bool kzr_oem_fota_installable(std::string* version) {
  std::string v, digest, actual;
  uint64_t size = 0, actual_size = 0;
  if (!read_record(&v, &size, &digest)) {
    if (kzr_system_path_exists(KZR_FOTA_PACKAGE_RECORD))
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:the package record does not parse\n");
    return false;
  }
  if (!measure_package(&actual_size, &actual) || actual_size != size || actual != digest) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "[FOTA]:%s does not match its record\n",
                KZR_FOTA_UPDATE_PACKAGE);
    return false;
  }
  if (version) *version = v;
  return true;
}

bool kzr_oem_fota_package_ready() { return kzr_oem_fota_installable(nullptr); }
