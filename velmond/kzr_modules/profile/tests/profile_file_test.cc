/*
 * Checks how one profile record is turned into a file of key:value lines and back. Most tests go
 * through a file at one device path under the scratch root that ProfileRoot sets up: they write a
 * record or raw text, call the read or write function, then compare the record or the file's
 * bytes. Full() gives a record with its texts and integers set and Unset() one with just the
 * integers marked absent, so a test changes only the field it is about. The last test calls the
 * search and parse functions directly on buffers and needs no device root.
 */
#include <sys/stat.h>

#include <climits>
#include <functional>

#include "kzr_modules/profile/kzr_profile_file.h"
#include "kzr_modules/profile/tests/profile_root.h"

namespace {

constexpr const char* kPath = "/kzr-resource/resource/profile/create/p";

class ProfileFile : public ProfileRoot {
 protected:
  // Zeroing alone would not do: 0 is a real value for these integers, as Full() shows with ip and
  // v6_mode, so absence is marked with -1.
  static kzr_profile_info Unset() {
    kzr_profile_info p = {};
    p.protocol = p.ip = p.v4_mode = p.v6_mode = -1;
    return p;
  }
  // The texts hold what a line parser could trip over: "Home: work" and "p@ss:word" have a colon
  // of their own, and the APN starts with a blank. A read that split at the last colon or trimmed
  // blanks would fail the round trip.
  static kzr_profile_info Full() {
    kzr_profile_info p = Unset();
    EXPECT_EQ(kzr_str_copy(p.name, sizeof p.name, "Home: work"), 0);
    EXPECT_EQ(kzr_str_copy(p.apn, sizeof p.apn, " internet.example"), 0);
    EXPECT_EQ(kzr_str_copy(p.dial, sizeof p.dial, "*99#"), 0);
    EXPECT_EQ(kzr_str_copy(p.user, sizeof p.user, "alice"), 0);
    EXPECT_EQ(kzr_str_copy(p.psw, sizeof p.psw, "p@ss:word"), 0);
    p.protocol = 2;
    p.ip = 0;
    p.v4_mode = 1;
    p.v6_mode = 0;
    EXPECT_EQ(kzr_str_copy(p.addr, sizeof p.addr, "10.0.0.2"), 0);
    EXPECT_EQ(kzr_str_copy(p.pri_v4_dns, sizeof p.pri_v4_dns, "8.8.8.8"), 0);
    EXPECT_EQ(kzr_str_copy(p.sec_v4_dns, sizeof p.sec_v4_dns, "9.9.9.9"), 0);
    EXPECT_EQ(kzr_str_copy(p.pri_v6_dns, sizeof p.pri_v6_dns, "2001:db8::53"), 0);
    EXPECT_EQ(kzr_str_copy(p.sec_v6_dns, sizeof p.sec_v6_dns, "2001:db8::54"), 0);
    // Neither value is what a read gives (-1 and 0), so the round trip shows that the file does
    // not carry them.
    p.type = 2;
    p.id = 7;
    return p;
  }
};

TEST_F(ProfileFile, WrittenProfileReadsBackWithTypeAndIdLeftToTheList) {
  kzr_profile_info written = Full();
  ASSERT_EQ(kzr_profile_common_write_profile(kPath, &written), 0);
  kzr_profile_info back = {};
  ASSERT_EQ(kzr_profile_common_read_profile(kPath, &back), 0);
  kzr_profile_info expected = written;
  expected.type = -1;
  expected.id = 0;
  // The records are compared as bytes, so what follows each text's NUL counts as well as the text.
  EXPECT_EQ(memcmp(&back, &expected, sizeof back), 0);

  // Out-of-range integers are left out and read back as unset.
  written.protocol = 4;
  written.ip = -1;
  written.v4_mode = 2;
  written.v6_mode = -7;
  ASSERT_EQ(kzr_profile_common_write_profile(kPath, &written), 0);
  // back still holds 2, 0, 1 and 0 from the first read. Getting -1 for each shows that a read
  // resets an integer whose line is missing.
  ASSERT_EQ(kzr_profile_common_read_profile(kPath, &back), 0);
  EXPECT_EQ(back.protocol, -1);
  EXPECT_EQ(back.ip, -1);
  EXPECT_EQ(back.v4_mode, -1);
  EXPECT_EQ(back.v6_mode, -1);
  EXPECT_STREQ(back.psw, "p@ss:word");

  // Every text at the most its field holds reads back whole.
  kzr_profile_info full = Full();
  // f is a plain pointer here, so sizeof f would be a pointer's size. Taking the size of one field
  // works only while the fields in each loop have the same length.
  for (auto* f : {full.name, full.apn, full.dial, full.user, full.psw})
    EXPECT_EQ(kzr_str_copy(f, sizeof full.name, std::string(127, 'n')), 0);
  for (auto* f : {full.addr, full.pri_v4_dns, full.sec_v4_dns})
    EXPECT_EQ(kzr_str_copy(f, sizeof full.addr, std::string(15, '4')), 0);
  for (auto* f : {full.pri_v6_dns, full.sec_v6_dns})
    EXPECT_EQ(kzr_str_copy(f, sizeof full.pri_v6_dns, std::string(63, '6')), 0);
  ASSERT_EQ(kzr_profile_common_write_profile(kPath, &full), 0);
  ASSERT_EQ(kzr_profile_common_read_profile(kPath, &back), 0);
  full.type = -1;
  full.id = 0;
  EXPECT_EQ(memcmp(&back, &full, sizeof back), 0);
}

TEST_F(ProfileFile, FewFieldsGiveExactlyTheirLines) {
  kzr_profile_info p = Unset();
  EXPECT_EQ(kzr_str_copy(p.name, sizeof p.name, "Work"), 0);
  EXPECT_EQ(kzr_str_copy(p.apn, sizeof p.apn, "work.apn"), 0);
  p.protocol = 3;
  p.ip = 3;
  ASSERT_EQ(kzr_profile_common_write_profile(kPath, &p), 0);
  // A field that is not set gives no line at all: the empty texts are dropped as well as the two
  // modes at -1.
  EXPECT_EQ(Slurp(kPath), "name:Work\napn:work.apn\nprotocol:3\nip:3\n");
  // It holds an APN password: readable by the daemon alone.
  struct stat st;
  ASSERT_EQ(stat(kzr_root_path(kPath).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfileFile, ValuesWithLineBreaksOrControlCharactersAreRefused) {
  // The old content is the witness: it must still be there after each refused write, so a bad
  // value has to be found before the existing file is replaced.
  Write(kPath, "name:Old\n");
  // Each case spoils one field of a record that could otherwise be written. Written as it stands,
  // "x\nip:0" would become two lines, and the next read would take ip from the second one.
  const std::function<void(kzr_profile_info*)> cases[] = {
      [](kzr_profile_info* p) { EXPECT_EQ(kzr_str_copy(p->name, sizeof p->name, "x\nip:0"), 0); },
      [](kzr_profile_info* p) { EXPECT_EQ(kzr_str_copy(p->apn, sizeof p->apn, "a\rb"), 0); },
      [](kzr_profile_info* p) { EXPECT_EQ(kzr_str_copy(p->psw, sizeof p->psw, "pw\x1b"), 0); },
      [](kzr_profile_info* p) {
        EXPECT_EQ(kzr_str_copy(p->sec_v6_dns, sizeof p->sec_v6_dns, "::1\t"), 0);
      },
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    kzr_profile_info p = Full();
    cases[i](&p);
    EXPECT_EQ(kzr_profile_common_write_profile(kPath, &p), -1) << i;
    EXPECT_EQ(Slurp(kPath), "name:Old\n") << i;
  }
}

TEST_F(ProfileFile, ReadingFollowsTheLineRules) {
  // A key that is absent from text is expected as "" for name and apn, and as -1 for ip.
  struct Case {
    const char* what;
    std::string text;
    const char* name;
    const char* apn;
    int32_t ip;
  };
  // A number is taken up to the first character that is not a digit, so "3x" gives 3 and "abc"
  // gives 0. An empty value is 0 too, unlike a missing line, which gives -1. The NUL case needs
  // its length of 19: a string built from the literal alone would stop at the NUL, and ip:2 would
  // never reach the file.
  const Case cases[] = {
      {"empty ip value is IPv4", "name:a\nip:\n", "a", "", 0},
      {"digits then letters", "ip:3x\n", "", "", 3},
      {"no digits", "ip:abc\n", "", "", 0},
      {"negative", "ip:-1\n", "", "", -1},
      {"blanks before the number", "ip: \t2\n", "", "", 2},
      {"too large is held to the range", "ip:99999999999\n", "", "", INT_MAX},
      {"CR LF", "name:a\r\napn:b\r\nip:2\r\n", "a", "b", 2},
      {"blank lines", "\n\nname:a\n\n\r\n\napn:b\n\n", "a", "b", -1},
      {"later line wins", "apn:first\nname:a\napn:second\n", "a", "second", -1},
      {"last line without line end", "name:a\napn:b", "a", "b", -1},
      {"NUL ends the text", std::string("name:a\napn:b\0\nip:2\n", 19), "a", "b", -1},
      {"blank after the colon stays", "apn: b\n", "", " b", -1},
      {"key must start the line", " apn:b\nAPN:c\nname:a\n", "a", "", -1},
      {"a value with a line break ends there", "name:a\nb\n", "a", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kPath, c.text);
    // ip starts at 0, so the -1 expected for a missing line must come from the read itself.
    kzr_profile_info p = {};
    ASSERT_EQ(kzr_profile_common_read_profile(kPath, &p), 0);
    EXPECT_STREQ(p.name, c.name);
    EXPECT_STREQ(p.apn, c.apn);
    EXPECT_EQ(p.ip, c.ip);
    EXPECT_EQ(p.type, -1);
    EXPECT_EQ(p.id, 0);
  }
}

TEST_F(ProfileFile, AValueLongerThanItsFieldRefusesTheFile) {
  // A value cut to its field would be another name or address: the file is refused whole and
  // the record keeps what it held; a value that just fits is read whole.
  struct Case {
    const char* key;
    // Offset and size let one loop reach text fields of different lengths through the record's
    // address.
    size_t offset;
    size_t size;
  };
#define FIELD(key, f) \
  Case { key, offsetof(kzr_profile_info, f), sizeof(kzr_profile_info::f) }
  const Case cases[] = {FIELD("name:", name), FIELD("apn:", apn), FIELD("addr:", addr),
                        FIELD("pri_v6_dns:", pri_v6_dns)};
#undef FIELD
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const kzr_profile_info kept = Full();
    kzr_profile_info p = kept;
    // c.size characters leave no room for the NUL: a 16-byte addr refuses 16 ones and takes 15.
    // The valid dial line in front does not save the file, and p must come back unchanged,
    // including the fields the file does not mention.
    Write(kPath, std::string("dial:*99#\n") + c.key + std::string(c.size, '1') + "\n");
    EXPECT_EQ(kzr_profile_common_read_profile(kPath, &p), -1);
    EXPECT_EQ(memcmp(&p, &kept, sizeof p), 0);
    Write(kPath, std::string("dial:*99#\n") + c.key + std::string(c.size - 1, '1') + "\n");
    ASSERT_EQ(kzr_profile_common_read_profile(kPath, &p), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p) + c.offset),
              std::string(c.size - 1, '1'));
  }
}

TEST_F(ProfileFile, SizeAndContentLimits) {
  // The file may fill KZR_PROFILE_FILE_MAX bytes; its last line counts.
  const std::string tail = "apn:" + std::string(127, 'x');
  const std::string head = "name:a\n";
  kzr_profile_info p = {};
  // head is 7 bytes and tail 131, so 885 line ends bring the file to 1023 bytes. They read as
  // blank lines, and the whole apn at the very end shows that nothing was cut off.
  Write(kPath, head + std::string(1023 - head.size() - tail.size(), '\n') + tail);
  ASSERT_EQ(kzr_profile_common_read_profile(kPath, &p), 0);
  EXPECT_EQ(std::string(p.apn), std::string(127, 'x'));
  // One more line end makes 1024 bytes, and the file is refused rather than read in part.
  Write(kPath, head + std::string(1024 - head.size() - tail.size(), '\n') + tail);
  EXPECT_EQ(kzr_profile_common_read_profile(kPath, &p), -1);
  Write(kPath, "");
  EXPECT_EQ(kzr_profile_common_read_profile(kPath, &p), -1);
  EXPECT_EQ(kzr_profile_common_read_profile("/kzr-resource/resource/profile/create/none", &p), -1);

  // No known key: the record keeps what it held.
  kzr_profile_info kept = Full();
  p = kept;
  Write(kPath, "12345\nnot a key\n");
  EXPECT_EQ(kzr_profile_common_read_profile(kPath, &p), -1);
  EXPECT_EQ(memcmp(&p, &kept, sizeof p), 0);
}

TEST(ProfileSearch, LineCutByTheLengthIsNotLookedAt) {
  char text[] = "name:a\napn:bbbb";
  const char* values[KZR_PROFILE_KEY_COUNT];
  // "name:a\n" is 7 bytes, so a length of 12 ends right after "apn:b". Giving out "b" would pass
  // off a cut value as a whole one, so the key stays null.
  ASSERT_EQ(kzr_profile_common_search_key_in_buffer(text, 12, values), 0);
  EXPECT_STREQ(values[KZR_PROFILE_KEY_NAME], "a");
  EXPECT_EQ(values[KZR_PROFILE_KEY_APN], nullptr);
  char empty[] = "";
  // A buffer with only a NUL and a length of 0 both leave no line to search, which is an error and
  // not an empty success.
  EXPECT_EQ(kzr_profile_common_search_key_in_buffer(empty, 1, values), -1);
  EXPECT_EQ(kzr_profile_common_search_key_in_buffer(text, 0, values), -1);
  EXPECT_EQ(kzr_profile_common_parse_profile(nullptr, 4, nullptr), -1);
}

}  // namespace
