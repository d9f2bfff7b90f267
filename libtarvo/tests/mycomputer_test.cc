/*
 * Checks MyComputer's value types, then the Profiler's log line and the rsstringstream text
 * builder. Text() renders a value through an ordinary output stream, while Written() returns the
 * exact bytes that a Buffer took, so the tests can hold a type to both its readable and its
 * serialised form.
 */
#include "mycomputer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "filelog.h"
#include "mybuffer.h"
#include "profiler.h"
#include "rsstringstream.h"
#include "tarvo_test_util.h"

using namespace MyComputer;

namespace {

template <typename T>
std::string Text(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Built from pointer and length, since serialised values hold NULs that would cut a C string
// short.
std::string Written(Buffer& b) {
  return std::string(reinterpret_cast<const char*>(b.Content()), b.WriteIndex());
}

}  // namespace

TEST(MyComputer, ListsAreEmptiedAndNothingIsFound) {
  // The vectors start filled, so the test sees the calls clear them rather than merely add
  // nothing.
  std::vector<MACAddress> macs(3);
  std::vector<HardDisk> disks(2);
  EXPECT_EQ(GetMACAddresses(macs), 0);
  EXPECT_EQ(GetHardDisks(disks), 0);
  EXPECT_TRUE(macs.empty());
  EXPECT_TRUE(disks.empty());
}

TEST(MyComputer, ComputerIdIsTheHostIdUnlessOverridden) {
  EXPECT_EQ(GetComputerId(), static_cast<uint32_t>(gethostid()));
  OverrideComputerId(0x12345678u);
  EXPECT_EQ(GetComputerId(), 0x12345678u);
  // The override holds for later calls until cleared; left in place, it would reach beyond this
  // test.
  ClearComputerIdOverride();
  EXPECT_EQ(GetComputerId(), static_cast<uint32_t>(gethostid()));
}

TEST(MyComputer, MacAddressTextAndSerialisation) {
  const unsigned char bytes[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  MACAddress mac(bytes);
  EXPECT_EQ(Text(mac), "00-1A-2B-3C-4D-5E");
  Buffer b;
  // 12 + 5 * 2 = 22, given explicitly so the NULs survive. The literal is split per byte because
  // "\0" followed directly by "1A" would be read as the octal escape \01.
  b << mac;
  // Twelve digit bytes and five "-" texts with their NULs.
  EXPECT_EQ(Written(b), std::string("00-\0"
                                    "1A-\0"
                                    "2B-\0"
                                    "3C-\0"
                                    "4D-\0"
                                    "5E",
                                    22));

  // Valid indexes are 0 to 5. Through the const operator, 6 is the first one outside and reads as
  // 0.
  const MACAddress& view = mac;
  EXPECT_EQ(view[6], 0);
  EXPECT_EQ(view[5], 0x5E);
  mac[9] = 0x77;  // lands in scratch: nobody else sees it
  // The 0x77 just written out of range must not show up in the next out-of-range read.
  EXPECT_EQ(mac[6], 0);
  EXPECT_EQ(MACAddress()[6], 0);
  EXPECT_EQ(Text(MACAddress()), "00-00-00-00-00-00");
}

TEST(MyComputer, HardDiskTextShowsSetPropertiesInFixedOrder) {
  struct Case {
    const char* name;
    void (*fill)(HardDisk&);
    const char* text;
  } cases[] = {
      {"id only", [](HardDisk& d) { d.SetId(7); }, "HardDisk[#=7]"},
      {"nothing set", [](HardDisk&) {}, "HardDisk[#=0]"},
      {"size before model in setters",
       [](HardDisk& d) {
         // Set in the opposite order to the expected text, which follows a fixed order and not the
         // order of the calls.
         d.SetDiskSize(500);
         d.SetModel("M");
       },
       "HardDisk[#=0, Model='M', DiskSize=500 bytes]"},
      {"every property",
       [](HardDisk& d) {
         d.SetType("T");
         d.SetControllerRevisionNumber("R1");
         d.SetControllerIndex(3);
         // 5000000000 exceeds 32 bits and the id 4000000000 exceeds a signed int, so a narrowed
         // field would show. The controller index is set but has no place in the text.
         d.SetDiskSize(5000000000ull);
         d.SetCacheSize(64);
         d.SetSerial("S");
         d.SetModel("M");
         d.SetId(4000000000u);
       },
       "HardDisk[#=4000000000, Model='M', Serial='S', CacheSize=64 bytes, DiskSize=5000000000 "
       "bytes, ControllerRevisionNumber='R1', Type='T']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HardDisk d;
    c.fill(d);
    EXPECT_EQ(Text(d), c.text);
    // Unset properties are left out of the text, so a copy must carry which ones are set as well
    // as their values.
    HardDisk copy(d);
    EXPECT_EQ(Text(copy), c.text);
  }
}

TEST(MyComputer, HardDiskClearAndControllerIndex) {
  HardDisk d;
  EXPECT_EQ(d.GetControllerIndex(), -1);
  EXPECT_FALSE(d.IsControllerIndexAvailable());
  d.SetControllerIndex(2);
  d.SetType("ssd");
  d.SetId(1);
  EXPECT_TRUE(d.IsTypeAvailable() && d.IsIdAvailable() && d.IsControllerIndexAvailable());
  EXPECT_EQ(d.GetType(), "ssd");
  d.Clear();
  // Clear() leaves 0 here, not the -1 of a new disk.
  EXPECT_EQ(d.GetControllerIndex(), 0);
  EXPECT_FALSE(d.IsTypeAvailable() || d.IsIdAvailable() || d.IsModelAvailable());
  EXPECT_EQ(Text(d), "HardDisk[#=0]");
}

TEST(MyComputer, HardDiskSerialisesPiecesSeparately) {
  HardDisk d;
  d.SetId(7);
  d.SetModel("M");
  d.SetDiskSize(500);
  Buffer b;
  b << d;
  // Each text piece keeps its NUL: "HardDisk[#=" is 11 characters, hence 12 bytes. Numbers go in
  // raw and little-endian, the id in four bytes and the size in eight: 500 is 0x1F4, stored as F4
  // 01.
  std::string expected("HardDisk[#=\0", 12);
  expected += std::string("\x07\0\0\0", 4);
  expected += std::string(", Model='\0M\0'\0", 14);
  expected += std::string(", DiskSize=\0", 12);
  expected += std::string("\xF4\x01\0\0\0\0\0\0", 8);
  expected += std::string(" bytes\0]\0", 9);
  EXPECT_EQ(Written(b), expected);
}

TEST(Profiler, WritesOneDebugLineUnlessCancelledOrWithoutLog) {
  ScratchDir dir;
  FileLog log(dir.file("p.log"));
  log.SetDebugMode(true);
  { Profiler p("Saver", "write", &log, nullptr); }
  // The line is written when the Profiler goes out of scope, so its braces must close before the
  // log is read.
  std::string text = ReadWholeFile(dir.file("p.log"));
  EXPECT_NE(text.find("[DEBUG]   Saver: Connection #0: write: 0."), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("s.\n"), std::string::npos) << text;

  {
    Profiler p("Saver", "cancelled", &log, nullptr);
    p.cancel();
  }
  { Profiler p("Saver", "no log", nullptr, nullptr); }
  EXPECT_EQ(ReadWholeFile(dir.file("p.log")), text);
}

TEST(RsStringStream, BuildsTextAndStopsAtItsCapacity) {
  rsstringstream s;
  s << "ab" << 12u << "cd";
  EXPECT_STREQ(s.str(), "ab12cd");
  // The unsigned char comes out as the number 200, not as a character. The comparison ends at the
  // NUL inside the last string, so it says nothing about the "y".
  s << -5 << static_cast<unsigned short>(65535) << static_cast<unsigned char>(200)
    << 18446744073709551615ull << std::string("x\0y", 3);
  EXPECT_STREQ(s.str(),
               "ab12cd-565535200"
               "18446744073709551615x");

  rsstringstream big;
  std::string chunk(4096, 'q');
  // The capacity counts the terminating NUL, so at most kCapacity - 1 characters are kept;
  // appending to a full stream is accepted and leaves the length as it was.
  for (int i = 0; i < 300; ++i) big << chunk;  // 1.2 MiB offered
  const char* out = big.str();
  EXPECT_EQ(strlen(out), rsstringstream::kCapacity - 1);
  big << "more";
  EXPECT_EQ(strlen(big.str()), rsstringstream::kCapacity - 1);
}
