// The request-signing host callbacks over a provisioned key file: signatures the openssl command
// accepts, the key id that names the signing key, and refusals that write nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fota_keys.h"
#include "kzr_modules/fota/kzr_fota_al.h"
#include "test_root.h"

namespace {

class FotaSign : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    keys_ = FotaTestKeys::Shared();
    ASSERT_NE(keys_, nullptr);
    fota_al_key_index = 0;
    FotaTestKeys::Install(kzr_root_path(KZR_FOTA_KEY_FILE), keys_->FileImage());
  }

  // Verifies sig over data with key i's public key by the openssl command.
  bool OpensslVerifies(int i, const std::vector<uint8_t>& data, const uint8_t* sig, uint32_t len) {
    std::string d = root_ + "/tmp/challenge", s = root_ + "/tmp/sig";
    std::ofstream(d, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), data.size());
    std::ofstream(s, std::ios::binary).write(reinterpret_cast<const char*>(sig), len);
    std::string cmd = "openssl dgst -sha1 -verify '" + keys_->pub_pem[i] + "' -signature '" + s +
                      "' '" + d + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  static std::vector<uint8_t> Challenge() {
    std::vector<uint8_t> c(512);
    for (size_t i = 0; i < c.size(); i++) c[i] = static_cast<uint8_t>(i * 37 + 11);
    return c;
  }

  const FotaTestKeys* keys_ = nullptr;
};

TEST_F(FotaSign, SignsTheChallengeAndNamesTheKey) {
  uint32_t id = 0xFFFFFFFF;
  ASSERT_EQ(fota_al_get_key_id_cb(nullptr, &id, 0, nullptr, 0), 0);
  EXPECT_EQ(id, keys_->ids[0]);  // before any signing: the first entry
  uint32_t tag = 0xFFFFFFFF;
  ASSERT_EQ(fota_al_get_key_tag_cb(nullptr, &tag, 0, nullptr, 0), 0);
  EXPECT_EQ(tag, keys_->tag);

  std::vector<uint8_t> challenge = Challenge();
  std::set<int> used;
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    uint8_t sig[512];
    memset(sig, 0, sizeof sig);
    uint32_t len = 0;
    ASSERT_EQ(fota_al_sign_cb(sig, &len, sizeof sig, challenge.data(), challenge.size()), 0);
    int k = fota_al_key_index;
    ASSERT_GE(k, 0);
    ASSERT_LT(k, 10);
    used.insert(k);
    // A DER SEQUENCE, followed by 0xFF to the end of the buffer.
    ASSERT_GT(len, 8u);
    ASSERT_LE(len, 48u);
    EXPECT_EQ(sig[0], 0x30);
    EXPECT_EQ(sig[1] + 2u, len);
    for (size_t i = len; i < sizeof sig; i++) ASSERT_EQ(sig[i], 0xFF) << i;
    EXPECT_TRUE(OpensslVerifies(k, challenge, sig, len));
    EXPECT_FALSE(OpensslVerifies((k + 1) % 10, challenge, sig, len));
    ASSERT_EQ(fota_al_get_key_id_cb(nullptr, &id, 0, nullptr, 0), 0);
    EXPECT_EQ(id, keys_->ids[k]);
  }
  // Drawn afresh each time, not fixed by the clock's second (1 in 10^5 to fail by chance).
  EXPECT_GT(used.size(), 1u);
}

TEST_F(FotaSign, KeyChoiceLeavesTheProcessGeneratorAlone) {
  srand(12345);
  int expected = rand();
  srand(12345);
  for (int i = 0; i < 20; i++) {
    int k = fota_al_random_key_index();
    ASSERT_GE(k, 0);
    ASSERT_LT(k, 10);
  }
  EXPECT_EQ(rand(), expected);
}

TEST_F(FotaSign, RefusesWithoutWritingOutsideOrSigningWithoutAKey) {
  std::vector<uint8_t> challenge = Challenge();
  std::string file = kzr_root_path(KZR_FOTA_KEY_FILE);
  struct Case {
    const char* what;
    std::string image;  // "" leaves no file
    unsigned mode;
    uint32_t capacity;
  } cases[] = {
      {"no key file", "", 0600, 512},
      {"a key file others may read", keys_->FileImage(), 0644, 512},
      {"a key file cut short", keys_->FileImage().substr(0, 4000), 0600, 512},
      {"a capacity below the largest signature", keys_->FileImage(), 0600, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    if (!c.image.empty()) {
      FotaTestKeys::Install(file, c.image);
      chmod(file.c_str(), c.mode);
    }
    uint8_t sig[600];
    memset(sig, 0xAB, sizeof sig);
    uint32_t len = 77;
    EXPECT_EQ(fota_al_sign_cb(sig, &len, c.capacity, challenge.data(), challenge.size()), 1);
    EXPECT_EQ(len, 77u);
    for (size_t i = c.capacity; i < sizeof sig; i++) ASSERT_EQ(sig[i], 0xAB) << i;
  }
  // Without a file there is no key id or tag either.
  std::filesystem::remove(file);
  uint32_t id = 0xFFFFFFFF;
  EXPECT_NE(fota_al_get_key_id_cb(nullptr, &id, 0, nullptr, 0), 0);
  EXPECT_NE(fota_al_get_key_tag_cb(nullptr, &id, 0, nullptr, 0), 0);
  EXPECT_EQ(id, 0xFFFFFFFFu);

  // No output buffer.
  FotaTestKeys::Install(file, keys_->FileImage());
  uint32_t len = 0;
  EXPECT_EQ(fota_al_sign_cb(nullptr, &len, 512, challenge.data(), challenge.size()), 1);

  // Every key undecodable: whichever is chosen, nothing is signed.
  std::string image;
  for (int i = 0; i < 10; i++) {
    std::string one = keys_->FileImage(i);
    size_t at = i * (8 + KZR_FOTA_KEY_SLOT);
    image += one.substr(at, 8 + KZR_FOTA_KEY_SLOT);
  }
  image += keys_->FileImage().substr(10 * (8 + KZR_FOTA_KEY_SLOT));
  FotaTestKeys::Install(file, image);
  for (int round = 0; round < 5; round++) {
    uint8_t sig[512];
    EXPECT_EQ(fota_al_sign_cb(sig, &len, sizeof sig, challenge.data(), challenge.size()), 1);
  }
}

}  // namespace
