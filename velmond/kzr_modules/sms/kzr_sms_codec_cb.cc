// Cell-broadcast pages: a 6-octet header (serial number, message identifier, coding, page
// parameter) and up to 82 octets of content.
#include <cstring>

#include "kzr_sms_codec.h"

namespace {

// Decodes a cell-broadcast page into its header fields and text, and builds one from them.
// Decoding reads the header first, because the coding octet settles the alphabet and whether two
// language letters lead the content; the text is then copied as octets or unpacked from septets.
// Encoding writes the header, which sets `data_len`, and puts the content behind it. It goes by
// the stored alphabet and language and sends `dcs_octet` as it stands, so a caller must keep the
// three in step.
constexpr uint32_t kPageMax = 88;
constexpr uint32_t kHeaderLen = 6;
constexpr uint8_t kCr = 13;

}  // namespace

uint32_t kzr_sms_codec_decode_cb_dcs(uint8_t o, const uint8_t* content, kzr_sms_codec_cb_dcs* d) {
  if (content == nullptr || d == nullptr) return 0;
  *d = {};
  // Octets that match no range below, such as 0x12 or 0x80, keep these values and still return 1;
  // class 4 lies outside the 2-bit classes and stands for none.
  d->coding_group = 2;
  d->class_code = 4;
  d->language = 15;
  d->dcs_octet = o;
  if (o <= 0x0F || (o >= 0x20 && o <= 0x3F)) {
    d->coding_group = 0;
    d->language = o;
  } else if (o == 0x10 || o == 0x11) {
    d->coding_group = 0;
    d->alphabet = o == 0x11 ? 2 : 0;
    d->language = 16;
    // Both letters are septets packed from the low end: 0x65 0x37 gives 0x65 and 0x37 << 1 = 0x6E,
    // "en".
    d->lang_chars[0] = content[0] & 0x7F;
    d->lang_chars[1] = static_cast<uint8_t>((content[0] >> 7) | (content[1] & 0x3F) << 1);
    d->lang_chars[2] = kCr;
  } else if (o >= 0x40 && o <= 0x7F) {
    d->coding_group = 0;
    // 0x59 gives class 1 from its low bits, as bit 4 is set, and alphabet 2 from bits 2 and 3.
    d->class_code = (o & 0x10) ? (o & 3u) : 4u;
    d->compressed = (o >> 5) & 1;
    uint32_t a = (o >> 2) & 3;
    d->alphabet = a == 3 ? 0 : a;
  } else if (o >= 0xE0 && o <= 0xEF) {
    d->coding_group = 1;
  } else if (o >= 0xF0) {
    d->coding_group = 0;
    d->class_code = (o & 3) ? (o & 3u) : 4u;
    d->alphabet = (o >> 2) & 1;
  }
  return 1;
}

// Returns 0 only for a page number above the total. Language coding also reads two octets past the
// header, so `in` needs 8. For 0x41 0x23 the scope is 1, the message code 0x12 and the update
// number 3.
uint32_t kzr_sms_codec_decode_cb_header(const uint8_t* in, kzr_sms_codec_cb_page* page) {
  page->serial_number = static_cast<uint16_t>(in[0] << 8 | in[1]);
  page->geo_scope = in[0] >> 6;
  page->message_code = static_cast<uint16_t>((in[0] & 0x3F) << 4 | in[1] >> 4);
  page->update_number = in[1] & 0x0F;
  page->message_id = static_cast<uint16_t>(in[2] << 8 | in[3]);
  kzr_sms_codec_decode_cb_dcs(in[4], in + kHeaderLen, &page->cb_coding);
  page->total_pages = in[5] & 0x0F;
  page->page_number = in[5] >> 4;
  // A zero in either half counts as page 1 of 1, whereas 0x31, page 3 of 1, is refused.
  if (page->total_pages == 0 || page->page_number == 0) {
    page->total_pages = 1;
    page->page_number = 1;
  } else if (page->page_number > page->total_pages) {
    return 0;
  }
  return kHeaderLen;
}

int kzr_sms_codec_decode_cb_page(const kzr_sms_tpdu_raw* raw, kzr_sms_codec_cb_page* page) {
  if (raw->format != E_KZR_SMS_FMT_GW_CB || raw->data_len > kPageMax) {
    return E_KZR_SMS_CODEC_BAD_PAGE;
  }
  // The header is read from a copy whose octets past the page are zero, so a short page never
  // reads stale octets; a page too short for its header or language letters is refused below.
  uint8_t page_octets[kPageMax + 2] = {};
  memcpy(page_octets, raw->data, raw->data_len);
  if (raw->data_len < kHeaderLen || kzr_sms_codec_decode_cb_header(page_octets, page) == 0) {
    return E_KZR_SMS_CODEC_BAD_PAGE;
  }
  kzr_sms_codec_user_data* ud = &page->user_data;
  ud->header_count = 0;
  bool lang = page->cb_coding.language == 16;
  uint32_t content = raw->data_len - kHeaderLen;
  if (page->cb_coding.alphabet != 0) {
    uint32_t skip = lang ? 2 : 0;
    if (content < skip) return E_KZR_SMS_CODEC_BAD_PAGE;
    ud->text_len = static_cast<uint16_t>(content - skip);
    memcpy(ud->text, page_octets + kHeaderLen + skip, ud->text_len);
    return E_KZR_SMS_CODEC_OK;
  }
  uint8_t septets[KZR_SMS_CODEC_DATA_MAX];
  uint32_t consumed = kzr_sms_codec_unpack_septets(page_octets + kHeaderLen, content * 8 / 7,
                                                   sizeof septets, 0, septets);
  // A full page of 82 octets yields 82 * 8 / 7 = 93 septets; with language letters the first three
  // are not text.
  uint32_t n = consumed * 8 / 7, skip = lang ? 3 : 0;
  if (n < skip) return E_KZR_SMS_CODEC_BAD_PAGE;
  ud->text_len = static_cast<uint16_t>(n - skip);
  memcpy(ud->text, septets + skip, ud->text_len);
  return E_KZR_SMS_CODEC_OK;
}

// The serial number goes out whole; scope, message code and update number are not read, so
// changing those alone has no effect.
uint32_t kzr_sms_codec_encode_cb_header(const kzr_sms_codec_cb_page* page, uint8_t* out) {
  out[0] = static_cast<uint8_t>(page->serial_number >> 8);
  out[1] = static_cast<uint8_t>(page->serial_number);
  out[2] = static_cast<uint8_t>(page->message_id >> 8);
  out[3] = static_cast<uint8_t>(page->message_id);
  out[4] = page->cb_coding.dcs_octet;
  out[5] = static_cast<uint8_t>((page->total_pages & 0x0F) | page->page_number << 4);
  return kHeaderLen;
}

int kzr_sms_codec_encode_cb_page(const kzr_sms_codec_cb_page* page, kzr_sms_tpdu_raw* raw) {
  raw->data_len = kzr_sms_codec_encode_cb_header(page, raw->data);
  const kzr_sms_codec_cb_dcs* d = &page->cb_coding;
  const kzr_sms_codec_user_data* ud = &page->user_data;
  bool lang = d->language == 16;
  // The page size is the builder's to respect; here only the 255 octets are guarded.
  if (d->alphabet != 0) {
    if (lang) {
      raw->data[6] = static_cast<uint8_t>((d->lang_chars[0] & 0x7F) | (d->lang_chars[1] & 1) << 7);
      raw->data[7] = static_cast<uint8_t>((d->lang_chars[1] >> 1) & 0x3F);
      raw->data_len = 8;
    }
    // Text beyond the room left is cut without an error.
    uint32_t n = ud->text_len < sizeof raw->data - raw->data_len ? ud->text_len
                                                                 : sizeof raw->data - raw->data_len;
    memcpy(raw->data + raw->data_len, ud->text, n);
    raw->data_len += n;
  } else {
    uint8_t septets[KZR_SMS_CODEC_DATA_MAX];
    uint32_t n = 0;
    if (lang) {
      // All three characters go out, so `lang_chars[2]` must be set too; decoding puts a carriage
      // return there.
      memcpy(septets, d->lang_chars, 3);
      n = 3;
    }
    uint32_t text = ud->text_len < sizeof septets - n ? ud->text_len : sizeof septets - n;
    memcpy(septets + n, ud->text, text);
    n += text;
    raw->data_len += kzr_sms_codec_pack_septets(septets, n, 0, sizeof raw->data - kHeaderLen,
                                                raw->data + kHeaderLen);
  }
  raw->format = E_KZR_SMS_FMT_GW_CB;
  return E_KZR_SMS_CODEC_OK;
}
