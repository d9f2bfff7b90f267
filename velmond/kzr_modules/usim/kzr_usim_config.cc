// The SIM module's settings: the "sim_config" row and the remembered PIN of "sim_userdata".
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_db.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_root.h"

namespace {

// The key that protects the remembered PIN lives beside the database, never in it, so a settings
// backup or a copy of the database carries only ciphertext.
constexpr const char* kPinKeyFile = "/usr/oem/kzr_usim_pin.key";
// Where the key waits while the card is asked about a PIN. pin_key never looks here, so a seal
// made in the meantime finds no key and makes a new one under the usual name.
constexpr const char* kPinKeyAside = "/usr/oem/kzr_usim_pin.key.asking";
// Leads every sealed PIN, and so tells one from an empty column or from the single space that
// forget_pin writes.
constexpr const char* kCipherTag = "gcm1:";
// The sizes AES-256-GCM works with here, in bytes: key, nonce and authentication tag.
constexpr size_t kKeyLen = 32, kIvLen = 12, kTagLen = 16;
constexpr const char* kDefaultPin = "5827";

// Loads the device key, making it when there is none. A key file read whole at any other size
// (damaged) is no key: a new one replaces it, so a PIN stored from now on can be read back; one
// stored under the old key cannot, and automatic entry stops until a PIN is stored again. A key
// file that cannot be read may hold a good key: it is kept, and nothing is sealed or opened.
[[nodiscard]] bool pin_key(uint8_t key[kKeyLen]) {
  std::string text;
  if (kzr_system_read_text(kPinKeyFile, &text, 4096) == 0) {
    const bool whole = text.size() == kKeyLen;
    if (whole) memcpy(key, text.data(), kKeyLen);
    // Wiped whatever the size was, as a damaged file may still hold part of a key.
    OPENSSL_cleanse(text.data(), text.size());
    if (whole) return true;
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR,
                "the PIN key file is not a %zu-byte key: making a new key; the remembered PIN is "
                "unreadable and automatic PIN entry is off\n",
                kKeyLen);
  } else if (access(kzr_root_path(kPinKeyFile).c_str(), F_OK) == 0 || errno != ENOENT) {
    // Reached when the file is there but the read failed, or when access failed with anything but
    // ENOENT. Only a file known to be absent goes on to the making of a key.
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the PIN key file cannot be read: it is kept as it is\n");
    return false;
  }
  if (RAND_bytes(key, kKeyLen) != 1) return false;
  // The key counts only once it is on disk: a PIN sealed under a key that was not kept could not
  // be opened later. Mode 0600 leaves it to its owner alone.
  if (kzr_system_replace_file(kPinKeyFile, key, kKeyLen, 0600) != 0) {
    OPENSSL_cleanse(key, kKeyLen);
    return false;
  }
  return true;
}

// Two lower-case digits a byte, high half first: 0x5a gives "5a". from_hex takes no upper case, so
// the two must change together.
std::string to_hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Undoes to_hex: "5a" gives 5 << 4 | 10, which is 0x5a. An odd length or any other character is
// refused, and *out may then hold the bytes decoded so far.
[[nodiscard]] bool from_hex(std::string_view hex, std::string* out) {
  if (hex.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

using cipher_ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

// To be asked before a seal, which may make the key: the answer is what kzr_usim_pin_key_put_back
// needs afterwards.
bool kzr_usim_pin_key_exists() { return access(kzr_root_path(kPinKeyFile).c_str(), F_OK) == 0; }

// Takes back a key that a seal made when the step after it failed. A key that was there before
// stays, since the earlier PIN may be sealed under it.
void kzr_usim_pin_key_put_back(bool existed) {
  if (!existed) (void)kzr_usim_pin_key_remove();  // logged inside
}

// A key already absent counts as removed, so calling this twice does no harm.
int kzr_usim_pin_key_remove() {
  if (unlink(kzr_root_path(kPinKeyFile).c_str()) == 0 || errno == ENOENT) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the PIN key cannot be removed: %s\n", strerror(errno));
  return -1;
}

namespace {

// rename replaces whatever already has the target name, so a key left aside earlier does not block
// the next move.
[[nodiscard]] int move_key(const char* from, const char* to, const char* what) {
  if (rename(kzr_root_path(from).c_str(), kzr_root_path(to).c_str()) == 0) return 0;
  KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the PIN key cannot be %s: %s\n", what, strerror(errno));
  return -1;
}

}  // namespace

int kzr_usim_pin_key_set_aside() { return move_key(kPinKeyFile, kPinKeyAside, "set aside"); }

int kzr_usim_pin_key_bring_back() { return move_key(kPinKeyAside, kPinKeyFile, "brought back"); }

void kzr_usim_pin_key_drop_aside() {
  // Left, it is never read: the next setting aside replaces it.
  if (unlink(kzr_root_path(kPinKeyAside).c_str()) != 0 && errno != ENOENT)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "the PIN key set aside stays: %s\n", strerror(errno));
}

const kzr_settings_column kConfigColumns[] = {
    KZR_SETTING(USIM_CFG_SIM_HOT_SWAP, "SimHotSwap", KZR_DB_TYPE_BOOL, kzr_usim_config, SimHotSwap),
    KZR_SETTING(USIM_CFG_AUTO_UNLOCK_PIN, "AutoUnlockPIN", KZR_DB_TYPE_BOOL, kzr_usim_config,
                auto_pinunlock),
    KZR_SETTING(USIM_CFG_MSISDN_UI, "MsisdnUi", KZR_DB_TYPE_STRING, kzr_usim_config,
                msisdn_config.msisdn_ui),
    KZR_SETTING(USIM_CFG_MSISDN_ORIGIN, "MsisdnOrigin", KZR_DB_TYPE_BYTE, kzr_usim_config,
                MsisdnOrigin),
    KZR_SETTING(USIM_CFG_LAST_IMSI, "LastImsi", KZR_DB_TYPE_STRING, kzr_usim_config,
                msisdn_config.imsi),
    KZR_SETTING(USIM_CFG_DEFAULT_PIN, "DefaultPin", KZR_DB_TYPE_STRING, kzr_usim_config,
                default_pin),
};
const kzr_settings_table kzr_usim_config_table = {"sim_config", kConfigColumns};
// Automatic PIN entry is on or off; no setter writes the card's other settings.
[[nodiscard]] static bool config_ok(const kzr_usim_config& c) { return c.auto_pinunlock <= 1; }
const kzr_settings_rule kzr_usim_config_rule =
    KZR_SETTINGS_RULE(kzr_usim_config_table, kzr_usim_config, config_ok);

// The PINCode column holds the sealed text or forget_pin's marker, not the digits. The column
// names are used exactly as spelt here; another spelling would name another column.
const kzr_settings_column kUserdataColumns[] = {
    KZR_SETTING(USIM_UD_PIN_CODE, "PINCode", KZR_DB_TYPE_STRING, kzr_usim_userdata, pin_code),
    KZR_SETTING(USIM_UD_ICCID, "ICCID", KZR_DB_TYPE_STRING, kzr_usim_userdata, iccid),
    KZR_SETTING(USIM_UD_UNLOCK_DEFAULT_PIN, "unlock_defualt_pin", KZR_DB_TYPE_INT,
                kzr_usim_userdata, unlock_default_pin),
};
const kzr_settings_table kzr_usim_userdata_table = {"sim_userdata", kUserdataColumns};

int kzr_usim_config_data_init(kzr_usim_module_data* ctx) {
  kzr_usim_config& c = ctx->usim_config;
  static_assert(sizeof c.default_pin > 4, "the default PIN fits");
  // Filled in before the load, so a row that never stored a default PIN leaves this one in place.
  kzr_str_copy_cut(c.default_pin, sizeof c.default_pin, kDefaultPin);
  if (kzr_settings_load(&kzr_usim_config_table, &c, -1) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, update usim config data table.");
    // Both switches go off when the row cannot be loaded, and start-up carries on: the function
    // returns 0 either way. kzr_usim_pinlock_process tries no PIN while auto_pinunlock is 0.
    c.SimHotSwap = 0;
    c.auto_pinunlock = 0;
  }
  return 0;
}

// Saves under the PIN's column id alone, because the rest of ud is empty here and is not meant for
// the row. A failed seal returns before the row is touched.
int kzr_usim_pin_store(const char* pin) {
  kzr_usim_userdata ud = {};
  if (kzr_usim_pin_seal(pin, &ud) != 0) return -1;
  return kzr_settings_save(&kzr_usim_userdata_table, &ud, USIM_UD_PIN_CODE);
}

// Writes the tag text, then nonce, authentication tag and ciphertext in hex into ud->pin_code. A
// four-digit PIN takes 5 + 24 + 32 + 8 = 69 characters and the terminator.
int kzr_usim_pin_seal(const char* pin, kzr_usim_userdata* ud) {
  if (!pin || !ud) return -1;
  uint8_t key[kKeyLen], iv[kIvLen], tag[kTagLen];
  // The nonce is drawn afresh for each seal: GCM loses its protection when one repeats under the
  // same key.
  if (!pin_key(key) || RAND_bytes(iv, kIvLen) != 1) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, no key for the remembered PIN.");
    return -1;
  }
  size_t len = strlen(pin);
  std::string ct(len + 16, '\0');
  cipher_ctx c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, tail = 0;
  // The order matters: the authentication tag can be fetched only after the final step. The &&
  // chain stops at the first call that does not return 1.
  bool ok = c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key, iv) == 1 &&
            EVP_EncryptUpdate(c.get(), reinterpret_cast<uint8_t*>(ct.data()), &n,
                              reinterpret_cast<const uint8_t*>(pin), static_cast<int>(len)) == 1 &&
            EVP_EncryptFinal_ex(c.get(), reinterpret_cast<uint8_t*>(ct.data()) + n, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, tag) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return -1;
  std::string text =
      kCipherTag + to_hex(iv, kIvLen) + to_hex(tag, kTagLen) +
      to_hex(reinterpret_cast<const uint8_t*>(ct.data()), static_cast<size_t>(n + tail));
  // Text that does not fit is a failure, as a shortened one could not be opened again.
  return kzr_str_copy(ud->pin_code, sizeof ud->pin_code, text) != 0 ? -1 : 0;
}

// Leaves pin empty when the row cannot be loaded, holds no sealed PIN or cannot be opened, so a
// caller must go by the return value.
int kzr_usim_pin_load(char* pin, size_t size) {
  if (!pin || size == 0) return -1;
  pin[0] = '\0';
  kzr_usim_userdata ud = {};
  if (kzr_settings_load(&kzr_usim_userdata_table, &ud, USIM_UD_PIN_CODE) != 0) return -1;
  // Checked before the key is asked for, because pin_key makes one when there is none.
  if (!kzr_usim_pin_remembered(ud)) return -1;
  uint8_t key[kKeyLen];
  // When the key file is gone this yields a new key, under which the stored text fails
  // authentication below, so the load still ends in -1.
  if (!pin_key(key)) return -1;
  int rc = kzr_usim_pin_unseal(ud.pin_code, key, kKeyLen, pin, size);
  OPENSSL_cleanse(key, sizeof key);
  if (rc != 0) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, the remembered PIN cannot be read.");
  return rc;
}

// Looks only at the leading tag, so true does not mean the PIN can be opened. strnlen keeps the
// look inside the array even without a terminator.
bool kzr_usim_pin_remembered(const kzr_usim_userdata& ud) {
  return std::string_view(ud.pin_code, strnlen(ud.pin_code, sizeof ud.pin_code))
      .starts_with(kCipherTag);
}

int kzr_usim_pin_unseal(std::string_view sealed, const uint8_t* key, size_t key_len, char* pin,
                        size_t size) {
  if (!key || key_len != kKeyLen || !pin || size == 0) return -1;
  pin[0] = '\0';
  if (sealed.substr(0, strlen(kCipherTag)) != kCipherTag) return -1;
  std::string raw;
  // At least 12 + 16 = 28 bytes must be there before the parts are cut out. The 64 hex digits of a
  // sealed four-digit PIN give 32, leaving 4 of ciphertext.
  if (!from_hex(sealed.substr(strlen(kCipherTag)), &raw) || raw.size() < kIvLen + kTagLen)
    return -1;
  const auto* iv = reinterpret_cast<const uint8_t*>(raw.data());
  std::string tag = raw.substr(kIvLen, kTagLen);
  std::string ct = raw.substr(kIvLen + kTagLen);
  // GCM plaintext is as long as its ciphertext, so the room is checked before decrypting: a
  // 16-byte buffer takes up to 15 characters.
  if (ct.size() + 1 > size) return -1;
  cipher_ctx c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, tail = 0;
  std::string plain(ct.size() + 16, '\0');
  // The expected tag has to be set before the final step, which compares it. Until that step
  // succeeds the decrypted bytes are unproven and must not be used.
  bool ok = c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key, iv) == 1 &&
            EVP_DecryptUpdate(c.get(), reinterpret_cast<uint8_t*>(plain.data()), &n,
                              reinterpret_cast<const uint8_t*>(ct.data()),
                              static_cast<int>(ct.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.get(), reinterpret_cast<uint8_t*>(plain.data()) + n, &tail) == 1;
  if (!ok) {
    // The buffer may already hold text from a wrong key or altered data, so it is wiped and pin
    // stays empty.
    OPENSSL_cleanse(plain.data(), plain.size());
    return -1;
  }
  int rc = kzr_str_copy(pin, size, std::string_view(plain.data(), static_cast<size_t>(n + tail)));
  OPENSSL_cleanse(plain.data(), plain.size());
  if (rc != 0) OPENSSL_cleanse(pin, size);  // a cut PIN is no PIN to enter
  return rc;
}
