// Differential test: our decoder against python-gammu's DecodePDU, an independent decoder, on
// generated and hand-made PDUs. The differences we keep on purpose are listed in kKnown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kzr_sms_coding_proc.h"
#include "kzr_test_dirs.h"
#include "kzr_test_scratch.h"
#include "sms_test_util.h"

namespace {

// Fields of one decoded PDU, in the order gammu_decode.py prints them.
enum {
  // The values index both decoders' rows, so a change of order here needs the same change in the
  // script. kFieldCount stays last, as it is the expected row length.
  kStatus,
  kType,
  kNumber,
  kText,
  kCoding,
  kUdhType,
  kId8,
  kId16,
  kPart,
  kAll,
  kTime,
  kMr,
  kClass,
  kFieldCount
};

// Text is compared as hex, so tabs and line feeds inside a message cannot break the tab-separated
// rows. Empty text becomes "-".
std::string utf8_hex(const uint8_t* data, uint16_t len, uint8_t alphabet) {
  uint8_t out[KZR_SMS_UTF8_OUT_SIZE] = {};
  uint16_t n = 0;
  EXPECT_EQ(0,
            kzr_sms_raw_data_convert_to_utf8(data, len, alphabet, out, KZR_SMS_UTF8_MAX_TEXT, &n));
  return n ? to_hex(out, n) : "-";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(c));
  return s;
}

// Type 5 is an alphanumeric sender, whose characters go through the default alphabet. Other
// numbers become digits, with a plus sign for type 1, and then hex: digits 1 and 2 of an
// international number give "2b3132". The modulo keeps the index inside the 15-character table.
std::string number_hex(const kzr_sms_codec_address& a) {
  if (a.number_type == 5) return lower(utf8_hex(a.digits, a.digit_count, 0));
  std::string s = a.number_type == 1 ? "+" : "";
  for (int i = 0; i < a.digit_count; i++) s += "0123456789*#abc"[a.digits[i] % 15];
  return s.empty() ? "-" : lower(to_hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// The fields are BCD, so printing them as hex gives the decimal digits: 0x24 prints as 24. The
// time zone is left out and so is not compared.
std::string time_text(const kzr_sms_codec_time& t) {
  char buf[32];
  snprintf(buf, sizeof buf, "%02x%02x%02x%02x%02x%02x", t.year, t.month, t.day, t.hour, t.minute,
           t.second);
  return buf;
}

// Our decode of one PDU (SC address first), in gammu's terms.
std::vector<std::string> ours(const std::string& pdu_hex) {
  std::vector<uint8_t> b = hex_bytes(pdu_hex);
  // The first octet is the length of the service centre address, and the TPDU starts after it: 07
  // puts it at octet 8, 00 at octet 1. The input must be longer than that, because raw.data[0] is
  // read next.
  size_t sc = 1 + b[0];
  kzr_sms_tpdu_raw raw{};
  raw.format = E_KZR_SMS_FMT_GW_PP;
  raw.data_len = static_cast<uint32_t>(b.size() - sc);
  memcpy(raw.data, b.data() + sc, raw.data_len);
  // The low two bits of the first TPDU octet give the type: 0x04 is a deliver, 0x31 a submit and
  // 0x06 a status report.
  uint8_t mti = raw.data[0] & 3;
  raw.tpdu_type = mti == 0   ? E_KZR_SMS_TPDU_DELIVER
                  : mti == 1 ? E_KZR_SMS_TPDU_SUBMIT
                             : E_KZR_SMS_TPDU_STATUS_REPORT;
  kzr_sms_tpdu_msg msg{};
  // A failed decode returns a single field, so a caller must check kStatus before it reads any
  // other index.
  if (kzr_sms_codec_decode(&raw, &msg) != E_KZR_SMS_CODEC_OK) return {"ERR"};
  const kzr_sms_codec_gw_pp& pp = msg.u.gw_pp;
  // Fields that a type does not have keep "-", such as the time of a submit.
  std::vector<std::string> f(kFieldCount, "-");
  f[kStatus] = "OK";
  const kzr_sms_codec_address* addr;
  const kzr_sms_codec_dcs* dcs;
  const kzr_sms_codec_user_data* ud;
  if (raw.tpdu_type == E_KZR_SMS_TPDU_DELIVER) {
    f[kType] = "Deliver";
    addr = &pp.u.deliver.originator;
    dcs = &pp.u.deliver.coding;
    ud = &pp.u.deliver.user_data;
    f[kTime] = time_text(pp.u.deliver.sc_time);
    f[kMr] = "0";
  } else if (raw.tpdu_type == E_KZR_SMS_TPDU_SUBMIT) {
    f[kType] = "Submit";
    addr = &pp.u.submit.destination;
    dcs = &pp.u.submit.coding;
    ud = &pp.u.submit.user_data;
    f[kMr] = std::to_string(pp.u.submit.msg_ref);
  } else {
    f[kType] = "Status_Report";
    addr = &pp.u.status_report.recipient;
    dcs = &pp.u.status_report.coding;
    ud = &pp.u.status_report.user_data;
    f[kTime] = time_text(pp.u.status_report.sc_time);
    f[kMr] = std::to_string(pp.u.status_report.msg_ref);
  }
  f[kNumber] = number_hex(*addr);
  f[kCoding] = dcs->alphabet == 0   ? "Default_No_Compression"
               : dcs->alphabet == 2 ? "Unicode_No_Compression"
                                    : "8bit";
  // 8-bit content has no characters to convert, so its octets are compared as they are.
  f[kText] = dcs->alphabet == 1
                 ? (ud->text_len ? lower(to_hex(ud->text, ud->text_len)) : "-")
                 : lower(utf8_hex(ud->text, ud->text_len, static_cast<uint8_t>(dcs->alphabet)));
  f[kClass] = dcs->class_code == 4 ? "-1" : std::to_string(dcs->class_code);
  // These values describe a message without concatenation. A concatenation header overwrites them
  // below and sets the reference of the other width to -1, which tells an unused reference from
  // reference 0.
  f[kUdhType] = "NoUDH";
  f[kId8] = f[kId16] = "0";
  f[kPart] = "-1";
  f[kAll] = "0";
  for (int i = 0; i < ud->header_count; i++) {
    const kzr_sms_codec_ie& ie = ud->headers[i];
    if (ie.iei == 0x00) {
      f[kUdhType] = "ConcatenatedMessages";
      f[kId8] = std::to_string(ie.ie.concat8.msg_ref);
      f[kId16] = "-1";
      f[kPart] = std::to_string(ie.ie.concat8.seq_num);
      f[kAll] = std::to_string(ie.ie.concat8.total_parts);
    } else if (ie.iei == 0x08) {
      f[kUdhType] = "ConcatenatedMessages16bit";
      f[kId8] = "-1";
      f[kId16] = std::to_string(ie.ie.concat16.msg_ref);
      f[kPart] = std::to_string(ie.ie.concat16.seq_num);
      f[kAll] = std::to_string(ie.ie.concat16.total_parts);
    }
  }
  return f;
}

// A trailing tab yields no extra field, so an empty last column makes a row too short, and the
// size check in the test reports it.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream ss(line);
  std::string item;
  while (std::getline(ss, item, '\t')) f.push_back(item);
  return f;
}

// Runs every PDU through gammu in one go; an empty result means gammu is not there.
std::vector<std::vector<std::string>> gammu_decode(const std::vector<std::string>& pdus) {
  const std::string dir = kzr_test_mkdtemp("sms_gammu");
  if (dir.empty()) return {};
  const std::string path = dir + "/pdus";
  {
    // The inner block closes the stream, and so flushes the PDUs to disk, before the script opens
    // the file.
    std::ofstream in(path);
    for (const auto& p : pdus) in << p << "\n";
  }
  std::string cmd = "/usr/bin/python3 " + kzr_test_source_dir() +
                    "/velmond/kzr_modules/sms/tests/gammu_decode.py < '" + path + "'";
  std::vector<std::vector<std::string>> out;
  FILE* f = popen(cmd.c_str(), "r");
  if (f != nullptr) {
    // A line that does not fit the buffer would be read as two rows, which then shows up as a
    // wrong row count in the test.
    char line[2048];
    while (fgets(line, sizeof line, f)) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      // Stopping here leaves the result empty, and the test takes that as a reason to skip.
      if (s == "NOGAMMU") break;
      out.push_back(split(s));
    }
    pclose(f);
  }
  std::error_code ec;
  kzr_test_remove_tree(dir, ec);
  return out;
}

// Characters of the default alphabet and its extension whose UTF-8 both decoders agree on.
const uint16_t kGsmUnits[] = {
    '@',   0xA3, '$',   0xA5,  0xE8,  0xE9,  0xF9,  0xEC,  0xF2,  0xC7,   0xD8,  0xF8, 0xC5, 0xE5,
    0x394, '_',  0x3A6, 0x393, 0x39B, 0x3A9, 0x3A0, 0x3A8, 0x3A3, 0x398,  0x39E, 0xC6, 0xE6, 0xDF,
    0xC9,  ' ',  '!',   '"',   '#',   0xA4,  '%',   '&',   '\'',  '(',    ')',   '*',  '+',  ',',
    '-',   '.',  '/',   '0',   '5',   '9',   ':',   ';',   '<',   '=',    '>',   '?',  0xA1, 'A',
    'M',   'Z',  0xC4,  0xD6,  0xD1,  0xDC,  0xA7,  0xBF,  'a',   'q',    'z',   0xE4, 0xF6, 0xF1,
    0xFC,  0xE0, '^',   '{',   '}',   '[',   '~',   ']',   '|',   0x20AC, '\n',  '\r'};

// Builds random but valid messages and encodes them with our own encoder. The seed is fixed, so a
// failing PDU comes back on the next run with the same standard library. Because the calls draw
// from one sequence, adding or moving a pick changes the messages that follow.
struct generator {
  std::mt19937 rng{20261212};
  // Returns 0 to n - 1. n must not be 0, since n - 1 would wrap to the largest value.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

  // One address in five is alphanumeric where that is allowed. The two forms store different
  // things in digits: characters for type 5, plain values 0 to 9 otherwise.
  kzr_sms_codec_address address(bool allow_alpha) {
    kzr_sms_codec_address a{};
    if (allow_alpha && pick(5) == 0) {
      static const char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
      a.number_type = 5;
      a.digit_mode = 1;
      a.digit_count = static_cast<uint8_t>(1 + pick(11));
      // The 1 taken off leaves out the terminating zero of the string.
      for (int i = 0; i < a.digit_count; i++) a.digits[i] = kAlpha[pick(sizeof kAlpha - 1)];
      return a;
    }
    a.number_type = pick(2) ? 1 : 0;
    a.number_plan = 1;
    a.digit_count = static_cast<uint8_t>(1 + pick(20));
    for (int i = 0; i < a.digit_count; i++) a.digits[i] = static_cast<uint8_t>(pick(10));
    return a;
  }

  // Days stop at 28 so that the date exists in every month. The zone runs from -79 to 79; the
  // subtraction wraps in unsigned arithmetic and the cast to int8_t restores the sign. Braces
  // evaluate their items from left to right, so the draws keep a fixed order.
  kzr_sms_codec_time time() {
    auto bcd = [](uint32_t v) { return kzr_sms_codec_int_to_bcd(static_cast<uint8_t>(v)); };
    // gammu maps years 90 to 99 to 1980 to 1989, so those stay out of the mix.
    return {bcd(pick(90)),
            bcd(1 + pick(12)),
            bcd(1 + pick(28)),
            bcd(pick(24)),
            bcd(pick(60)),
            bcd(pick(60)),
            static_cast<int8_t>(pick(159) - 79)};
  }

  void user_data(kzr_sms_codec_dcs* dcs, kzr_sms_codec_user_data* ud) {
    dcs->alphabet = pick(3);
    dcs->class_code = pick(2) ? 4 : pick(4);
    ud->header_count = 0;
    uint32_t h = pick(3);
    if (h != 0) {
      ud->header_count = 1;
      uint8_t total = static_cast<uint8_t>(1 + pick(9));
      // The part number is drawn from 1 to the total, so no message claims to be part 3 of 2.
      uint8_t seq = static_cast<uint8_t>(1 + pick(total));
      if (h == 1) {
        ud->headers[0].iei = 0x00;
        ud->headers[0].ie.concat8 = {static_cast<uint8_t>(pick(255)), total, seq};
      } else {
        ud->headers[0].iei = 0x08;
        ud->headers[0].ie.concat16 = {static_cast<uint16_t>(pick(65536)), total, seq};
      }
    }
    uint32_t want = pick(170);
    ud->text_len = 0;
    while (ud->text_len < want) {
      // The next character is added to a copy, which replaces the message only if it still fits in
      // 140 octets with its header. An escape sequence or a surrogate pair is therefore taken
      // whole or not at all.
      kzr_sms_codec_user_data next = *ud;
      if (dcs->alphabet == 0) {
        // An extension character such as '{' takes two octets in this alphabet, an escape and a
        // code, so the length grows by what the conversion returns.
        uint16_t u = kGsmUnits[pick(sizeof kGsmUnits / sizeof kGsmUnits[0])];
        next.text_len = static_cast<uint16_t>(
            next.text_len + kzr_sms_ucs2_to_alphabet_bytes(0, &u, 1, next.text + next.text_len));
      } else if (dcs->alphabet == 2) {
        // Now and then a character outside the BMP, as a surrogate pair.
        uint32_t cp = pick(8) == 0 ? 0x10000 + pick(0x100000) : 0x20 + pick(0xD800 - 0x20);
        uint16_t units[2] = {static_cast<uint16_t>(cp), 0};
        int count = 1;
        if (cp >= 0x10000) {
          // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give 0xD83D and its lower ten,
          // 0x200, give 0xDE00. Other code points stop below 0xD800, so no lone surrogate is made.
          units[0] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
          units[1] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
          count = 2;
        }
        for (int k = 0; k < count; k++) {
          next.text[next.text_len++] = static_cast<uint8_t>(units[k] >> 8);
          next.text[next.text_len++] = static_cast<uint8_t>(units[k]);
        }
      } else {
        next.text[next.text_len++] = static_cast<uint8_t>(pick(256));
      }
      if (kzr_sms_codec_user_data_size(dcs, &next) > 140) break;
      *ud = next;
    }
  }

  std::string pdu() {
    kzr_sms_tpdu_msg msg{};
    msg.format = E_KZR_SMS_FMT_GW_PP;
    kzr_sms_codec_gw_pp& pp = msg.u.gw_pp;
    if (pick(5) < 3) {
      pp.tpdu_type = E_KZR_SMS_TPDU_DELIVER;
      kzr_sms_codec_deliver& d = pp.u.deliver;
      d.originator = address(true);
      d.sc_time = time();
      d.more_waiting = static_cast<uint8_t>(pick(2));
      user_data(&d.coding, &d.user_data);
      // The flag must agree with the header list that user_data has just chosen, so it is set
      // after that call.
      d.has_udh = d.user_data.header_count != 0;
    } else {
      pp.tpdu_type = E_KZR_SMS_TPDU_SUBMIT;
      kzr_sms_codec_submit& s = pp.u.submit;
      s.destination = address(false);
      s.msg_ref = pick(256);
      s.validity.vp_format = pick(3) == 0 ? 0 : 2;
      // The period is drawn even when the format is 0, so both cases use up the same number of
      // draws here.
      kzr_sms_codec_decode_relative_vp(static_cast<uint8_t>(pick(256)), &s.validity.vp_time);
      user_data(&s.coding, &s.user_data);
      s.has_udh = s.user_data.header_count != 0;
    }
    kzr_sms_tpdu_raw raw{};
    EXPECT_EQ(E_KZR_SMS_CODEC_OK, kzr_sms_codec_encode(&msg, &raw));
    // "00" stands for an empty service centre address, which ours() skips as one octet.
    return "00" + raw_hex(raw);
  }
};

// Reviewed differences: field, our value, gammu's value, and why ours stands.
struct known_difference {
  // is_known matches the full hex text and the field; the reason is for whoever reads the list.
  const char* pdu;
  int field;
  const char* why;
};

// The first text unpacks to 1B 0A, 1B 2F and 41: an escaped line feed, an escaped backslash and an
// A.
const known_difference kKnown[] = {
    // The message content keeps the extension line feed and backslash escaped, as the web side
    // expects; gammu gives the plain characters.
    {"000405912143F5000011101131521400051BC5E61504", kText, "escaped extension characters"},
    // A status report has no text of its own; gammu makes one from TP-ST.
    {"00061105912143F5422113329585884221133295858800", kText, "status text"},
    {"00061105912143F5422113329585884221133295858800", kCoding, "status text"},
    // Coding group 01xx carries a message class in bits 1-0 as group 00xx does; gammu gives none.
    {"000405912143F500511110113152140002C834", kClass, "class of coding group 01xx"},
};

bool is_known(const std::string& pdu, int field) {
  for (const auto& k : kKnown) {
    if (pdu == k.pdu && field == k.field) return true;
  }
  return false;
}

}  // namespace

TEST(SmsCodecGammu, AgreesWithAnIndependentDecoder) {
  std::vector<std::string> pdus = {
      "0791448720003023240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB5DE3771B",
      "00440B915121436587F90008111011315214000A0500030A0201004100E9",
      "00310705912143F50000A70AE8329BFD4697D9EC37",
      // Coding group 01xx: UCS-2 text, as in group 00xx.
      "000405912143F500481110113152140004004100E9",
      // A UCS-2 surrogate pair: one 4-byte character.
      "000405912143F500081110113152140004D83DDE00",
  };
  for (const auto& k : kKnown) {
    // The status report has two entries in the list. Adding it twice would count its differences
    // twice and break the total checked at the end.
    if (std::find(pdus.begin(), pdus.end(), k.pdu) == pdus.end()) pdus.push_back(k.pdu);
  }
  generator gen;
  for (int i = 0; i < 400; i++) pdus.push_back(gen.pdu());

  std::vector<std::vector<std::string>> theirs = gammu_decode(pdus);
  if (theirs.empty()) GTEST_SKIP() << "python3-gammu is not installed";
  // Rows are paired by position, so a lost or extra line would shift the comparisons after it.
  ASSERT_EQ(pdus.size(), theirs.size());

  int used_known = 0;
  for (size_t i = 0; i < pdus.size(); i++) {
    std::vector<std::string> mine = ours(pdus[i]);
    EXPECT_EQ(theirs[i][kStatus], mine[kStatus]) << pdus[i];
    // A PDU that both decoders refuse counts as agreement; a refusal by one has been reported just
    // above.
    if (mine[kStatus] != "OK" || theirs[i][kStatus] != "OK") continue;
    ASSERT_EQ(static_cast<size_t>(kFieldCount), theirs[i].size()) << pdus[i];
    for (int f = kType; f < kFieldCount; f++) {
      if (mine[f] == theirs[i][f]) continue;
      if (is_known(pdus[i], f)) {
        used_known++;
        continue;
      }
      ADD_FAILURE() << "field " << f << " of " << pdus[i] << ": ours " << mine[f] << ", gammu "
                    << theirs[i][f];
    }
  }
  // Every listed difference still shows; a fixed one must leave the list.
  EXPECT_EQ(static_cast<int>(sizeof kKnown / sizeof kKnown[0]), used_known);
}
