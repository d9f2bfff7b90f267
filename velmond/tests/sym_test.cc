// Symbol tables, the block allocator, handle lists and form-style URL decoding.
#include "utils/sym.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utils/block.h"
#include "utils/url_decode.h"

namespace {

// The header lies directly before the bytes handed out, so one step back from the pointer reaches
// it. This holds only for pointers that came from the block allocator.
uint32_t capacity(void* p) { return (static_cast<kzr_block_hdr*>(p) - 1)->size; }
// Also read after blockFree: a freed block keeps its header, with the flags changed to
// KZR_BLOCK_FREED.
uint32_t flags(void* p) { return (static_cast<kzr_block_hdr*>(p) - 1)->flags; }

// The bucket count is the largest prime not above the requested size, so 64 gives 61 and 10 gives
// 7. Sizes 0 and 1 have no such prime and give one bucket.
TEST(Sym, OpenTakesLargestPrimeBucketCount) {
  for (auto [size, buckets] : {std::pair{64, 61}, {1, 1}, {0, 1}, {2, 2}, {10, 7}}) {
    int32_t sd = symOpen(size);
    ASSERT_GE(sd, 0);
    ASSERT_NE(symTable(sd), nullptr);
    EXPECT_EQ(symTable(sd)->size, buckets) << size;
  }
}

TEST(Sym, NameHashesIntoItsBucket) {
  EXPECT_EQ(symHash("ab", 61), 14u);  // (97 + 98 * 128) mod 61
  // The position of a byte counts, so swapped letters differ: (98 + 97 * 128) mod 61 = 12514 mod
  // 61 = 9.
  EXPECT_EQ(symHash("ba", 61), 9u);
  EXPECT_EQ(symHash("", 61), 0u);
  // Shifts run 0, 7, 14, 21, then start again at 4: bytes of 0xff never overflow into a wrong
  // bucket because the sum wraps as an unsigned 32-bit number.
  EXPECT_EQ(symHash("\xff\xff\xff\xff\xff", 1000003),
            (255u + (255u << 7) + (255u << 14) + (255u << 21) + (255u << 4)) % 1000003u);
}

TEST(Sym, InsertReplacesAndLookupIsExact) {
  int32_t sd = symOpen(64);
  int a = 1, b = 2;
  sym_value v;
  // symValuePtr fills v and returns its address; the insert takes the record by value, so v can be
  // used again for the next one.
  sym_entry* first = symInsert(sd, "getSMSlist", *symValuePtr(&v, &a), 0);
  ASSERT_NE(first, nullptr);
  sym_entry* again = symInsert(sd, "getSMSlist", *symValuePtr(&v, &b), 7);
  EXPECT_EQ(again, first);  // one symbol, second content
  sym_entry* found = symLookup(sd, "getSMSlist");
  ASSERT_EQ(found, first);
  EXPECT_EQ(found->content.value.ptr, &b);
  EXPECT_EQ(found->arg, 7);
  EXPECT_STREQ(found->name.value.text, "getSMSlist");
  // Misses by case, by one character less, by one more, and by an empty name.
  for (const char* miss : {"GetSMSlist", "getSMSlis", "getSMSlistX", ""})
    EXPECT_EQ(symLookup(sd, miss), nullptr) << miss;
  EXPECT_EQ(symLookup(sd, nullptr), nullptr);
}

TEST(Sym, ClosedOrUnknownDescriptorFindsNothing) {
  sym_value v;
  symValuePtr(&v, nullptr);
  for (int32_t sd : {-1, 1000, 123456}) {
    EXPECT_EQ(symInsert(sd, "x", v, 0), nullptr) << sd;
    EXPECT_EQ(symLookup(sd, "x"), nullptr) << sd;
  }
}

// A one-bucket table chains every name; each is still found and keeps its own value.
TEST(Sym, ChainedNamesStayDistinct) {
  int32_t sd = symOpen(1);
  // Static because the table is not closed here and its symbols still hold these addresses after
  // the test returns.
  static int values[200];
  for (int i = 0; i < 200; i++) {
    sym_value v;
    // The name is a temporary that dies with this statement, so the later lookups work only if the
    // table keeps its own copy.
    ASSERT_NE(symInsert(sd, ("m" + std::to_string(i)).c_str(), *symValuePtr(&v, &values[i]), i),
              nullptr);
  }
  for (int i = 0; i < 200; i++) {
    sym_entry* e = symLookup(sd, ("m" + std::to_string(i)).c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->content.value.ptr, &values[i]);
  }
}

TEST(Sym, ReplacingAnOwnedTextFreesIt) {
  int32_t sd = symOpen(8);
  sym_value v;
  // The last argument 1 asks for an allocated copy of the text. Once inserted, that block is the
  // table's to free.
  symInsert(sd, "k", *symValueStr(&v, "first text", 1), 0);
  char* old = symLookup(sd, "k")->content.value.text;
  EXPECT_EQ(flags(old), KZR_BLOCK_IN_USE);
  symInsert(sd, "k", *symValueStr(&v, "second", 0), 0);
  EXPECT_EQ(flags(old), KZR_BLOCK_FREED);
  EXPECT_STREQ(symLookup(sd, "k")->content.value.text, "second");
}

TEST(Sym, ValueRecords) {
  sym_value v;
  int x;
  symValuePtr(&v, &x);
  EXPECT_EQ(v.value.ptr, &x);  // a whole 64-bit pointer
  EXPECT_EQ(v.type, static_cast<uint32_t>(SYM_VALUE_INT));
  EXPECT_EQ(v.valid, 1);
  EXPECT_EQ(v.allocated, 0);
  // A null text becomes an empty string, still allocated, so the record needs the same
  // symValueFree as any other owned text.
  symValueStr(&v, nullptr, 1);
  EXPECT_STREQ(v.value.text, "");
  EXPECT_EQ(v.allocated, 1);
  symValueFree(&v);
  EXPECT_EQ(v.valid, 0);
  EXPECT_EQ(v.type, 0u);
}

// Sizes round up to a power of two, with 16 as the smallest class and 65536 as the largest: 17
// takes 32 and 65 takes 128. A size above the largest class or below zero gets null.
TEST(Block, SizeClasses) {
  for (auto [size, cap] : {std::pair{0, 16u},
                           {1, 16u},
                           {16, 16u},
                           {17, 32u},
                           {33, 64u},
                           {64, 64u},
                           {65, 128u},
                           {65536, 65536u}}) {
    void* p = blockAlloc(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(capacity(p), cap) << size;
    EXPECT_EQ(flags(p), KZR_BLOCK_IN_USE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(void*), 0u);
    // The arena has no room for two blocks of 65536, so the big one must go back:
    // ArenaRunsOutAndFreedBlocksComeBack needs it when both tests run in one process.
    blockFree(p);
  }
  EXPECT_EQ(blockAlloc(65537), nullptr);
  EXPECT_EQ(blockAlloc(-1), nullptr);
}

TEST(Block, FreedBlockServesTheNextRequestOfItsClass) {
  void* p = blockAlloc(40);
  blockFree(p);
  EXPECT_EQ(flags(p), KZR_BLOCK_FREED);
  // 40 was served from the class of 64. A request for 16 belongs to another class and must leave
  // the block alone, while 63 falls into the same class and gets it back.
  EXPECT_NE(blockAlloc(16), p);
  EXPECT_EQ(blockAlloc(63), p);
}

// Freeing twice must not put the block on its free list twice and hand it out to two owners.
TEST(Block, DoubleFreeIsIgnored) {
  void* p = blockAlloc(100);
  blockFree(p);
  blockFree(p);
  // The first request takes the block off its list; had the second free linked it again, the next
  // request would get the same address.
  void* a = blockAlloc(100);
  void* b = blockAlloc(100);
  EXPECT_EQ(a, p);
  EXPECT_NE(b, p);
}

TEST(Block, ArenaRunsOutAndFreedBlocksComeBack) {
  void* big = blockAlloc(65536);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(blockAlloc(65536), nullptr);  // two do not fit in the arena
  blockFree(big);
  // There is no fresh room for this size, so the block can only come from the free list.
  EXPECT_EQ(blockAlloc(65536), big);
}

TEST(Block, ReallocKeepsOrMovesTheBytes) {
  char* p = static_cast<char*>(blockRealloc(nullptr, 10));
  ASSERT_NE(p, nullptr);
  // Fifteen characters and the NUL fill all 16 bytes, the real capacity behind a request for 10.
  // Growing to 16 therefore stays in place, and 17 has to move to a block of 32.
  memcpy(p, "0123456789abcde", 16);
  EXPECT_EQ(blockRealloc(p, 16), p);
  char* q = static_cast<char*>(blockRealloc(p, 17));
  ASSERT_NE(q, p);
  EXPECT_EQ(memcmp(q, "0123456789abcde", 16), 0);
  EXPECT_EQ(flags(p), KZR_BLOCK_FREED);
  // 70000 is beyond the largest class. The caller still owns q after the null, so overwriting the
  // only pointer with the result would lose the block.
  EXPECT_EQ(blockRealloc(q, 70000), nullptr);
  EXPECT_EQ(flags(q), KZR_BLOCK_IN_USE);  // the old block stays on failure
  char* s = blockStrdup("text");
  EXPECT_STREQ(s, "text");
  EXPECT_STREQ(blockStrdup(nullptr), "");
}

// The slot count is stored two 32-bit words before the address the list pointer holds.
uint32_t slots_of(void** list) { return reinterpret_cast<uint32_t*>(list)[-2]; }

// Both calls take the address of the list pointer, because growing moves the list and freeing the
// last handle sets it to null. handleFree returns one past the highest slot still used: 17 while
// slot 16 is taken, whatever gaps lie below.
TEST(Handle, ListGrowsBySixteenAndShrinksToNothing) {
  void** list = nullptr;
  static int mark;
  for (int i = 0; i < 16; i++) {
    ASSERT_EQ(handleAlloc(&list), i);
    list[i] = &mark;
  }
  EXPECT_EQ(slots_of(list), 16u);
  EXPECT_EQ(handleAlloc(&list), 16);
  list[16] = &mark;
  EXPECT_EQ(slots_of(list), 32u);
  EXPECT_EQ(list[3], &mark);  // kept across the move
  EXPECT_EQ(handleFree(&list, 3), 17);
  EXPECT_EQ(handleAlloc(&list), 3);  // lowest free slot
  list[3] = &mark;
  EXPECT_EQ(handleFree(&list, 16), 16);
  for (int i = 0; i < 15; i++) ASSERT_EQ(handleFree(&list, i), 16);  // slot 15 still used
  EXPECT_NE(list, nullptr);
  EXPECT_EQ(handleFree(&list, 15), 0);
  EXPECT_EQ(list, nullptr);
}

// A '%' without two hex digits after it is copied as it is. Decoding is a single pass: the '+'
// that comes from %2B stays a plus, while a literal '+' becomes a space. The length cuts "a+bcd"
// at 2 to "a ", and a longer one stops at the NUL.
TEST(UrlDecode, Cases) {
  struct {
    const char* src;
    int32_t len;
    const char* want;
  } cases[] = {
      {"a+b", 10, "a b"}, {"%41%62", 10, "Ab"}, {"%zz%", 10, "%zz%"},
      {"x%4", 10, "x%4"}, {"%4G", 10, "%4G"},   {"a%2Bb+c", 10, "a+b c"},
      {"a+bcd", 2, "a "}, {"%3d%26", 10, "=&"}, {"", 5, ""},
  };
  for (auto& c : cases) {
    char buf[64];
    kzr_url_decode(buf, c.src, c.len);
    EXPECT_STREQ(buf, c.want) << c.src;
    // In place, as the form-style parser decodes.
    strcpy(buf, c.src);
    // Works on one buffer because an escape shrinks from three bytes to one, so writing never
    // overtakes reading.
    kzr_url_decode(buf, buf, c.len);
    EXPECT_STREQ(buf, c.want) << c.src;
  }
}

}  // namespace
