// Images the store never wrote: counts and lengths read from the flash are bounded before they are
// used, so the program reads and writes nothing past a buffer and says a read failed.
#include <cstring>
#include <string>

#include "nand_fixture.h"

namespace {

constexpr uint32_t kFlag = 0x5A4B5132;
constexpr size_t kSession7 = 16 + 7 * 6;  // the misc session's address in an index copy
constexpr size_t kBlockMap0 = 16 + 11 * 6;

class ForeignImage : public NandRoot {
 protected:
  void Set16(Bytes* b, size_t at, uint16_t v) { memcpy(b->data() + at, &v, 2); }
  void Set32(Bytes* b, size_t at, uint32_t v) { memcpy(b->data() + at, &v, 4); }

  // The pages of block 31 holding index copies, oldest first.
  std::vector<uint32_t> Copies() {
    std::vector<uint32_t> pages;
    for (uint32_t p = 31 * 64; p < 32 * 64 && Word(Page(p), 0) == kFlag; p++) pages.push_back(p);
    return pages;
  }

  // The copy at `page` made to claim a misc session of 1300 pages whose first block chains to
  // itself, and its stream a session of 2,600,000 bytes holding an element 8 of 2,500,000: every
  // field of the copy is still in range.
  void Forge(uint32_t page) {
    Bytes copy = Page(page);
    const uint32_t stream = uint32_t(Half(copy, kSession7)) * 64 + Half(copy, kSession7 + 2);
    Set16(&copy, kSession7 + 4, 1300);
    Set16(&copy, kBlockMap0, 0);
    Poke(uint64_t{page} * 2048, copy);
    Bytes head = Page(stream);
    ASSERT_EQ(Word(head, 8), 8u);  // element 8 comes first
    Set32(&head, 4, 2600000);
    Set32(&head, 12, 2500000);
    Poke(uint64_t{stream} * 2048, head);
  }
};

TEST_F(ForeignImage, ASessionLongerThanTheDataBlocksIsNeverRead) {
  const struct {
    const char* name;
    bool every_copy;
    const char* says;
  } cases[] = {
      {"the newest copy forged: the copy before it is in force", false,
       "kzr_oem_parti_rc_element_read success, data_len = 2, data is: v2\n"},
      {"every copy naming the session forged: the read fails", true,
       "Kzrsetcookie: kzr_oem_parti_rc_element_read failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Poke(0, Bytes(32 * 64 * 2048, 0xFF));
    std::string out;
    for (const char* v : {"v1", "v2", "v3"}) ASSERT_EQ(Tool({"w", v, "2"}, &out), 0) << out;
    std::vector<uint32_t> copies = Copies();
    ASSERT_GE(copies.size(), 3u);
    if (c.every_copy) {
      for (uint32_t p : copies) {
        if (Half(Page(p), kSession7 + 4) != 0xFFFF) {
          ASSERT_NO_FATAL_FAILURE(Forge(p));
        }
      }
    } else {
      ASSERT_NO_FATAL_FAILURE(Forge(copies.back()));
    }
    ASSERT_EQ(Tool({"r"}, &out), 0) << out;  // a sanitizer's report ends the program otherwise
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

}  // namespace
