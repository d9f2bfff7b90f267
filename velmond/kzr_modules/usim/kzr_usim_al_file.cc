// SIM file reading and decoding into the card record's file fields.
#include <cstdio>
#include <cstring>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_modules/sms/kzr_sms_coding_proc.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_qmi/kzr_qmi_uim.h"

// Reads SIM files through the modem and decodes them into the fields of sim_info. For each type,
// kzr_usim_al_get_card_siminfo builds the file id and path, reads the content and passes it to the
// matching decoder, which works on a zero-padded copy. Decoding the ICCID also rebuilds the shared
// language and country lists from the texts loaded at start-up, picks a language and announces the
// matching country entry. The PLMN is not read from a file of its own but cut from the IMSI, so
// the IMSI and AD fields must be filled first.
kzr_usim_al_iccid_lists_t kzr_usim_al_iccid_lists;

namespace {

constexpr const char* kNullParam = "Error, param pointer is NULL.";
// The nibble that pads an unused digit position in the card's packed numbers.
constexpr uint8_t kFiller = 0x0F;

// File ids by siminfo type (index 0 unused).
constexpr uint16_t kFileIds[] = {0,      0x2FE2, 0x6F07, 0x6F40, 0x6F46, 0x6F05,
                                 0x6FAD, 0x6F38, 0x6F3E, 0x6F3F, 0x6FC5};

// Appends a nibble's character unless it is the filler.
void put_nibble(char* out, size_t size, size_t* n, uint8_t nibble) {
  // One byte is kept for the terminator, which is not written here: callers clear the whole field
  // before the first digit.
  if (nibble == kFiller || *n + 1 >= size) return;
  out[(*n)++] = kzr_usim_al_nibble_to_char(nibble);
}

void decode_iccid_lists() {
  kzr_usim_al_iccid_lists_t& l = kzr_usim_al_iccid_lists;
  // The split appends at the count it is given, so without this reset every further ICCID decoding
  // would add the same entries again.
  l.language_count = 0;
  l.country_count = 0;
  // An empty list entry is counted but not written, so its slot has to be blank beforehand.
  memset(l.language, 0, sizeof l.language);
  memset(l.country, 0, sizeof l.country);
  // A list longer than its slots keeps its first entries.
  if (kzr_usim_split_sim_code(l.language_text, l.language, KZR_USIM_CODE_SLOTS,
                              &l.language_count) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ICCID language list cut to %d entries", l.language_count);
  if (kzr_usim_split_sim_code(l.country_text, l.country, KZR_USIM_CODE_SLOTS, &l.country_count) !=
      0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "ICCID country list cut to %d entries", l.country_count);
}

// Each byte holds two digits, the earlier one in its low nibble: 0x98 0x44 becomes "8944". The
// limit of 15 bytes gives at most 30 digits, which fit the field with its terminator.
[[nodiscard]] int decode_iccid(const uint8_t* c, int32_t len, sim_info* info) {
  if (len > 15) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, source imsi buffer too short.");
    return -1;
  }
  // The language codes are at most KZR_USIM_CODE_LEN - 1 characters: they always fit.
  static_assert(sizeof info->language >= KZR_USIM_CODE_LEN);
  kzr_str_copy_cut(info->language, sizeof info->language, "dl");
  decode_iccid_lists();
  // The first five digits, read as one hexadecimal number, pick the country.
  uint32_t val = (c[0] & 0x0F) << 16 | (c[0] >> 4) << 12 | (c[1] & 0x0F) << 8 | (c[1] >> 4) << 4 |
                 (c[2] & 0x0F);
  char iccid_val_str[100];
  // Each digit takes one hexadecimal place, so the printed number reads like the digits: bytes
  // 0x98 0x44 0x12 give 0x89442 and the text "89442".
  snprintf(iccid_val_str, sizeof iccid_val_str, "%x", val);
  const kzr_usim_al_iccid_lists_t& l = kzr_usim_al_iccid_lists;
  for (int32_t i = 0; i < l.country_count && i < KZR_USIM_CODE_SLOTS; i++) {
    size_t n = strnlen(l.country[i], KZR_USIM_CODE_LEN);
    // At most four characters decide the match: an entry "894410" is compared as "8944".
    if (n > 4) n = 4;
    if (strncmp(l.country[i], iccid_val_str, n) != 0) continue;
    // Drops the default set above. A country without a language at the same position leaves the
    // field empty.
    memset(info->language, 0, sizeof info->language);
    if (i < l.language_count && i < KZR_USIM_CODE_SLOTS)
      kzr_str_copy_cut(info->language, sizeof info->language,
                       std::string_view(l.language[i], strnlen(l.language[i], KZR_USIM_CODE_LEN)));
    int32_t index = i;
    // The indication carries the entry's position in the country list, not its text, so the order
    // of the provisioned list matters to receivers.
    const ind_data ind = {MODULE_USIM, KZR_USIM_COUNTRY_CODE_IND, &index, sizeof index};
    kzr_oem_ind(&ind);
  }
  memset(info->iccid, 0, sizeof info->iccid);
  size_t n = 0;
  for (int32_t i = 0; i < len; i++) {
    put_nibble(info->iccid, sizeof info->iccid, &n, c[i] & 0x0F);
    put_nibble(info->iccid, sizeof info->iccid, &n, c[i] >> 4);
  }
  return 0;
}

// Byte 0 is the card's own length byte. Byte 1 gives only its high nibble, since its low one is no
// digit; the rest follow low nibble first. Bytes 0x08 0x29 0x43 0x01 give "23410".
[[nodiscard]] int decode_imsi(const uint8_t* c, int32_t len, sim_info* info) {
  if (len < 1) return 0;
  if (c[0] > 16) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, source imsi buffer too short.");
    return -1;
  }
  memset(info->imsi, 0, sizeof info->imsi);
  size_t n = 0;
  if (len > 1) put_nibble(info->imsi, sizeof info->imsi, &n, c[1] >> 4);
  for (int32_t i = 2; i < len; i++) {
    put_nibble(info->imsi, sizeof info->imsi, &n, c[i] & 0x0F);
    put_nibble(info->imsi, sizeof info->imsi, &n, c[i] >> 4);
  }
  return 0;
}

void decode_msisdn(const uint8_t* c, int32_t len, sim_info* info) {
  memset(info->msisdn, 0, sizeof info->msisdn);
  if (len < 12) return;  // no room for the number the record ends with
  size_t n = 0;
  // The number is located from the record's end, because the name in front of it varies in length.
  // In a 28-byte record the ten number bytes are 16 to 25; the last two bytes are no part of the
  // number.
  for (int32_t i = len - 12; i < len - 2; i++) {
    for (uint8_t nibble : {static_cast<uint8_t>(c[i] & 0x0F), static_cast<uint8_t>(c[i] >> 4)}) {
      // Only decimal digits are kept, so fillers and special dialling codes vanish without ending
      // the number.
      if (nibble <= 9 && n + 1 < sizeof info->msisdn)
        info->msisdn[n++] = static_cast<char>('0' + nibble);
    }
  }
}

void decode_spn(const uint8_t* c, int32_t len, sim_info* info) {
  memset(info->spn, 0, sizeof info->spn);
  // Byte 0 is not part of the name, so reading starts at 1 and writing at 0.
  for (int32_t i = 1, n = 0;
       i < len && c[i] != 0x00 && n + 1 < static_cast<int32_t>(sizeof info->spn); i++, n++) {
    // 0xFF pads the rest of the file; stored as a terminator, it ends the name there.
    info->spn[n] = c[i] == 0xFF ? '\0' : static_cast<char>(c[i]);
  }
}

// Shifts capitals to lower case, so "EN" on the card becomes "en". At most 15 bytes are taken,
// which leaves the terminator in place.
void decode_language(const uint8_t* c, int32_t len, sim_info* info) {
  memset(info->language, 0, sizeof info->language);
  for (int32_t i = 0; i < len && i + 1 < static_cast<int32_t>(sizeof info->language); i++)
    info->language[i] = static_cast<char>(c[i] >= 0x20 && c[i] <= 0x5E ? c[i] + 0x20 : c[i]);
}

void decode_gid(const uint8_t* c, int32_t len, char* gid, size_t size) {
  memset(gid, 0, size);
  for (size_t i = 0; i + 1 < size && static_cast<int32_t>(i) < len; i++) {
    // The identifier is kept as raw bytes up to the first 0x00 or 0xFF. A file that starts with
    // either gives an empty field.
    if (c[i] == 0x00 || c[i] == 0xFF) break;
    gid[i] = static_cast<char>(c[i]);
  }
}

void decode_pnn(const uint8_t* c, int32_t len, sim_info* info) {
  memset(info->pnn, 0, sizeof info->pnn);
  int32_t window = len < 32 ? len : 32;
  // Expects a name element with tag 0x43, its length in byte 1 and the text from byte 3. A zero
  // length is refused because the subtraction below would go negative.
  if (window < 3 || c[0] != 0x43 || c[1] == 0) return;
  // The length counts byte 2 as well, which comes before the text and is not interpreted.
  int32_t packed = c[1] - 1;
  if (packed > window - 3) packed = window - 3;  // the text stays inside the record's window
  // Seven octets hold eight characters. The window leaves at most 29 text octets, which make 33
  // septets and fit raw.
  int32_t septets = 8 * packed / 7;
  if (septets > static_cast<int32_t>(sizeof info->pnn) - 1) septets = sizeof info->pnn - 1;
  uint8_t raw[64] = {};
  wms_ts_unpack_gw_7_bit_chars(c + 3, septets, raw);
  // The name is in the GSM default alphabet: shown as UTF-8, cut on a character boundary.
  uint8_t text[KZR_SMS_UTF8_OUT_SIZE] = {};
  uint16_t text_len = 0;
  // A cut conversion keeps what fits, which is cut again below.
  if (kzr_sms_raw_data_convert_to_utf8(raw, static_cast<uint16_t>(septets), 0, text, sizeof text,
                                       &text_len) != 0)
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "network name conversion cut to %u bytes\n", text_len);
  // A cut inside a character moves back to its first byte: 33 two-byte characters take 66 bytes,
  // the limit of 63 falls in the middle of one, and 62 bytes with 31 characters remain.
  size_t n = text_len < sizeof info->pnn - 1 ? text_len : sizeof info->pnn - 1;
  while (n > 0 && n < text_len && (text[n] & 0xC0) == 0x80) n--;
  if (n < text_len) KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "network name cut to %zu bytes\n", n);
  memcpy(info->pnn, text, n);
}

}  // namespace

char kzr_usim_al_nibble_to_char(uint32_t value) { return kzr_hex_digit_char(value); }

int kzr_usim_al_package_file_id(int32_t siminfo_type, int32_t card_type, kzr_usim_file_id* out) {
  if (!out) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  memset(out, 0, sizeof *out);
  if (siminfo_type >= E_KZR_USIM_SIMINFO_ICCID && siminfo_type <= E_KZR_USIM_SIMINFO_PNN) {
    // The table is indexed by the type's number, so its order must follow the enum: type 2, the
    // IMSI, gives 0x6F07 and type 10 gives 0x6FC5.
    out->file_id = kFileIds[siminfo_type];
  } else {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, unknown siminfo type(type:%d).\n", siminfo_type);
  }
  // The path starts at the master file. Card type 1, a SIM, continues into the GSM directory;
  // other types use the directory of the current application.
  uint16_t path[2] = {0x3F00, static_cast<uint16_t>(card_type == 1 ? 0x7F20 : 0x7FFF)};
  // The ICCID file lies directly under the master file, so its path has one element and 2 bytes
  // instead of 4.
  int elements = siminfo_type == E_KZR_USIM_SIMINFO_ICCID ? 1 : 2;
  for (int i = 0; i < elements; i++) {
    // Path elements go out low byte first: 0x7FFF becomes 0xFF 0x7F and 0x3F00 becomes 0x00 0x3F.
    out->path[2 * i] = static_cast<uint8_t>(path[i] & 0xFF);
    out->path[2 * i + 1] = static_cast<uint8_t>(path[i] >> 8);
    KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, low_path_addr: 0x%x, high_path_addr: 0x%x.\n",
                out->path[2 * i], out->path[2 * i + 1]);
  }
  out->path_len = static_cast<uint32_t>(2 * elements);
  return 0;
}

int kzr_usim_al_decode_siminfo(const uint8_t* content, int32_t length, sim_info* info,
                               int32_t siminfo_type) {
  if (!content || !info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  // Decoders read at most the read buffer's 256 bytes; bytes past the content are zero.
  uint8_t buf[256] = {};
  // Clamping both ends keeps the copy inside buf, and the zeros after it let decoders look at
  // fixed positions of a short file.
  if (length < 0) length = 0;
  if (length > static_cast<int32_t>(sizeof buf)) length = sizeof buf;
  memcpy(buf, content, static_cast<size_t>(length));
  switch (siminfo_type) {
    case E_KZR_USIM_SIMINFO_ICCID:
      return decode_iccid(buf, length, info);
    case E_KZR_USIM_SIMINFO_IMSI:
      return decode_imsi(buf, length, info);
    case E_KZR_USIM_SIMINFO_MSISDN:
      decode_msisdn(buf, length, info);
      return 0;
    case E_KZR_USIM_SIMINFO_SPN:
      decode_spn(buf, length, info);
      return 0;
    case E_KZR_USIM_SIMINFO_LI:
      decode_language(buf, length, info);
      return 0;
    case E_KZR_USIM_SIMINFO_AD:
      // Copies the whole field, padding included. A file of only three bytes therefore leaves
      // ad[3] at 0, which kzr_usim_al_get_plmn_from_imsi reads as a five-digit PLMN.
      memcpy(info->ad, buf, sizeof info->ad);
      return 0;
    case E_KZR_USIM_SIMINFO_UST: {
      memset(info->ust, 0, sizeof info->ust);
      int32_t n = length < 15 ? length : 15;
      // Holds the file's length, not the number of bytes kept: a 17-byte file stores 17 followed
      // by its first 15 bytes. Readers must limit themselves to 15.
      info->ust[0] = static_cast<uint8_t>(length & 0xFF);
      memcpy(info->ust + 1, buf, static_cast<size_t>(n));
      return 0;
    }
    case E_KZR_USIM_SIMINFO_GID1:
      decode_gid(buf, length, info->gid1, sizeof info->gid1);
      return 0;
    case E_KZR_USIM_SIMINFO_GID2:
      decode_gid(buf, length, info->gid2, sizeof info->gid2);
      return 0;
    case E_KZR_USIM_SIMINFO_PNN:
      decode_pnn(buf, length, info);
      return 0;
    default:
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, Unkonw siminfo type(type:%d).\n", siminfo_type);
      return 0;
  }
}

namespace {

// The field a failed read must not leave holding an earlier card's value.
void clear_field(sim_info* info, int32_t type) {
  switch (type) {
    case E_KZR_USIM_SIMINFO_ICCID:
      memset(info->iccid, 0, sizeof info->iccid);
      break;
    case E_KZR_USIM_SIMINFO_IMSI:
      memset(info->imsi, 0, sizeof info->imsi);
      break;
    case E_KZR_USIM_SIMINFO_MSISDN:
      memset(info->msisdn, 0, sizeof info->msisdn);
      break;
    case E_KZR_USIM_SIMINFO_SPN:
      memset(info->spn, 0, sizeof info->spn);
      break;
    case E_KZR_USIM_SIMINFO_LI:
      memset(info->language, 0, sizeof info->language);
      break;
    case E_KZR_USIM_SIMINFO_AD:
      memset(info->ad, 0, sizeof info->ad);
      break;
    case E_KZR_USIM_SIMINFO_UST:
      memset(info->ust, 0, sizeof info->ust);
      break;
    case E_KZR_USIM_SIMINFO_GID1:
      memset(info->gid1, 0, sizeof info->gid1);
      break;
    case E_KZR_USIM_SIMINFO_GID2:
      memset(info->gid2, 0, sizeof info->gid2);
      break;
    case E_KZR_USIM_SIMINFO_PNN:
      memset(info->pnn, 0, sizeof info->pnn);
      break;
    default:
      break;
  }
}

// Reads and decodes one file; read_error is the text a failed read logs.
[[nodiscard]] int read_one(sim_info* info, int32_t type, int32_t card_type,
                           int32_t decode_type_logged, bool in_all) {
  // The two failures stay apart: -1 means that the file id or the read failed, -2 that the content
  // was refused. The loop over all files forgives only the first kind, and only for the SPN.
  kzr_usim_file_id file_id;
  if (kzr_usim_al_package_file_id(type, card_type, &file_id) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, package file id data failed.");
    return -1;
  }
  uint8_t content[256] = {};
  uint32_t len = 0;
  if (kzr_qmi_uim_read_record(&file_id, content, &len) != 0) {
    if (in_all)
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, qmi uim read record failed,type=%d\n", type);
    else
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, qmi uim read record failed.");
    clear_field(info, type);
    return -1;
  }
  if (kzr_usim_al_decode_siminfo(content, static_cast<int32_t>(len), info, type) != 0) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, usim decode siminfo(siminfo_type:%d) failed.\n",
                decode_type_logged);
    return -2;
  }
  return 0;
}

}  // namespace

int kzr_usim_al_get_card_siminfo(sim_info* info, int32_t siminfo_type, int32_t card_type) {
  if (!info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  if (siminfo_type != E_KZR_USIM_SIMINFO_ALL)
    return read_one(info, siminfo_type, card_type, siminfo_type, false) == 0 ? 0 : -1;
  // Goes by ascending type, so the ICCID comes first and the language file, read later, replaces
  // the language chosen from the ICCID. The first failure not forgiven ends the loop, and fields
  // of later types keep what they held.
  for (int32_t type = E_KZR_USIM_SIMINFO_ICCID; type <= E_KZR_USIM_SIMINFO_PNN; type++) {
    int rc = read_one(info, type, card_type, E_KZR_USIM_SIMINFO_ALL, true);
    if (rc == -1 && type == E_KZR_USIM_SIMINFO_SPN) continue;  // a card may have no name
    if (rc != 0) return -1;
  }
  return 0;
}

int kzr_usim_al_get_plmn_from_imsi(sim_info* info) {
  if (!info) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "%s", kNullParam);
    return -1;
  }
  int digits = 5;
  // The fourth AD byte gives the length of the network code. With "310260" at the start of the
  // IMSI, 3 yields "310260" and 2 yields "31026".
  switch (info->ad[3]) {
    case 0:
    case 2:
      digits = 5;
      break;
    case 3:
      digits = 6;
      break;
    default:
      // An unexpected length is only logged; the five digits set above are used and the call still
      // succeeds.
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, mnc number digit(%d)\n", info->ad[3]);
      break;
  }
  memset(info->plmn, 0, sizeof info->plmn);
  // The field was just cleared, so the copy is terminated, and an empty IMSI gives an empty PLMN.
  memcpy(info->plmn, info->imsi, static_cast<size_t>(digits));
  KZR_OEM_LOG(KZR_OEM_LOG_LOW, "Info, MCC/MNC digit:%d, PLMN:%s.\n", digits, info->plmn);
  return 0;
}

// Empties the PLMN and the language along with the file fields, so nothing derived from the former
// card remains.
void kzr_usim_al_clear_siminfo(sim_info* info) {
  if (info) memset(info, 0, sizeof *info);
}

// The count is both input and output: entries are added after those already counted, so callers
// start it at 0. Reading stops at the first white space. "234,310" gives "234" and "310".
int kzr_usim_split_sim_code(const char* text, char entries[][KZR_USIM_CODE_LEN], int32_t slots,
                            int32_t* count) {
  if (!text || !entries || !count) return -1;
  auto is_space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  // An entry ends at a character followed by the end, a comma or white space; the next one
  // starts after that delimiter, so two commas in a row make an empty entry.
  const char* start = text;
  for (const char* p = text; *p && !is_space(*p); p++) {
    char next = p[1];
    if (next != '\0' && next != ',' && !is_space(next)) continue;
    // Entries stored before the slots ran out stay valid and counted, which lets the caller go on
    // with a cut list.
    if (*count >= slots) return -1;  // the lists have room for `slots` entries only
    ptrdiff_t len = p - start + 1;
    // Zero length is the empty entry between two commas: it takes a slot, so later entries keep
    // their pairing with the other list, but nothing is written to it.
    if (len > 0) {
      // Longer entries are cut to six characters to leave room for the terminator.
      size_t n = len < KZR_USIM_CODE_LEN ? static_cast<size_t>(len) : KZR_USIM_CODE_LEN - 1;
      memcpy(entries[*count], start, n);
      entries[*count][n] = '\0';
    }
    (*count)++;
    start = p + 2;
  }
  return 0;
}

int wms_ts_unpack_gw_7_bit_chars(const uint8_t* packed, int32_t septets, uint8_t* out) {
  if (!packed || !out) return 0;
  // Bounds the output, so out needs room for 64 bytes at most. No terminator is added.
  if (septets > 64) septets = 64;
  for (int32_t i = 0; i < septets; i++) {
    int32_t bit = i * 7;
    int32_t byte = bit / 8;
    int32_t shift = bit % 8;
    uint32_t value = packed[byte] >> shift;
    // With a shift of 0 or 1 all seven bits lie in one octet, and the next, possibly past the
    // data, is not touched. Septet 1 starts at bit 7: it takes the top bit of octet 0 and the low
    // six bits of octet 1.
    if (shift > 1) value |= static_cast<uint32_t>(packed[byte + 1]) << (8 - shift);
    out[i] = static_cast<uint8_t>(value & 0x7F);
  }
  // Rounds up to whole octets: 8 septets took 7, and 9 took 8.
  return ((septets * 7 + 7) / 8) % 256;
}
