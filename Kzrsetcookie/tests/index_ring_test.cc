// The index log over a ring of index blocks of which some are bad: every acknowledged write reads
// back at once and after a restart, through the moves of the index from block to block, power
// cuts among them; a write the ring cannot take is refused and keeps the record before it.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kzr_nand.h"
#include "kzr_oem_parti_op_if.h"
#include "kzr_test_seed.h"
#include "kzr_test_share.h"
#include "nand_fixture.h"

namespace {

constexpr uint16_t kSession = E_KZR_OEM_PARTI_RC_MISC_SESSION_COMM;
constexpr uint32_t kElement = E_KZR_OEM_PARTI_RC_MISC_ELEMENT_FOTA_FLAG_VER;

// The index blocks but those given.
std::vector<int> IndexBlocksBut(const std::vector<int>& good) {
  std::vector<int> bad;
  for (int b = KZR_OEM_PARTI_IDX_FIRST_BLK; b <= KZR_OEM_PARTI_IDX_LAST_BLK; b++)
    if (std::find(good.begin(), good.end(), b) == good.end()) bad.push_back(b);
  return bad;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class IndexRing : public NandRoot {
 protected:
  // The sidecar anew: the geometry, the bad blocks, the blocks whose bad-block query fails, and
  // a power cut after `cut_after` programs or erases when it is not negative.
  void Sidecar(long cut_after = -1) {
    std::ofstream out(image() + ".nand");
    out << "page_size 2048\npages_per_block 64\nblocks 32\n";
    for (int b : bad_) out << "bad " << b << "\n";
    for (int b : getbad_) out << "getbad_error " << b << "\n";
    if (cut_after >= 0) out << "cut_after " << cut_after << "\n" << tear_;
  }
  // The flash as it is, with the pages whose ECC fails, and back to it.
  struct Flash {
    Bytes image;
    std::string failing;
  };
  Flash Save() const {
    std::ifstream in(image() + ".ecc");
    return {ReadImage(0, 32 * 64 * 2048), std::string(std::istreambuf_iterator<char>(in), {})};
  }
  void Restore(const Flash& f) {
    Poke(0, f.image);
    std::ofstream(image() + ".ecc", std::ios::trunc) << f.failing;
  }
  // An erased flash with these blocks bad, and no record yet.
  void Fresh(const std::vector<int>& bad) {
    bad_ = bad;
    getbad_.clear();
    Sidecar();
    Poke(0, Bytes(32 * 64 * 2048, 0xFF));
    acked_.reset();
  }

  // The writes with the power cut after `cut` programs or erases; they stop at the cut, which
  // tears the page it stops as `tear` says (sidecar lines; none when empty). Then the power is
  // back, and the write cut off is the record when the flash kept it. False when all the writes
  // ran before the cut came.
  bool CutWrites(const std::vector<Bytes>& values, long cut, const std::string& tear = "") {
    Close();
    tear_ = tear;
    Sidecar(cut);
    kzr_nand_stats_reset();
    Open();
    const Bytes* cut_off = nullptr;
    for (const Bytes& v : values) {
      int r = Write(kSession, kElement, v);
      if (kzr_nand_stats_get().power_cut) {
        cut_off = &v;
        break;
      }
      if (r == 0) acked_ = v;
    }
    Close();
    Sidecar();
    Open();
    if (!cut_off) return false;
    int rc = 0;
    Bytes got = Read(kSession, kElement, &rc);
    if (rc == 0 && got == *cut_off) acked_ = *cut_off;
    return true;
  }

  // The record reads as the last acknowledged value now and after a restart.
  void ExpectRecord(const std::string& where) {
    for (int pass = 0; pass < 2; pass++) {
      if (pass == 1) Reopen();
      int rc = 0;
      Bytes got = Read(kSession, kElement, &rc);
      if (acked_) {
        ASSERT_EQ(rc, 0) << where << (pass ? ", after a restart" : "");
        ASSERT_EQ(got, *acked_) << where << (pass ? ", after a restart" : "");
      } else {
        ASSERT_NE(rc, 0) << where << (pass ? ", after a restart" : "");
      }
    }
  }

  // Writes `data`; an acknowledged write becomes the record. Returns the write's result.
  int Put(const Bytes& data) {
    int r = Write(kSession, kElement, data);
    if (r == 0) acked_ = data;
    return r;
  }

  // `writes` writes of "v<i>" each followed by the check; every one must be acknowledged.
  void WriteAndCheck(int writes) {
    Open();
    for (int i = 1; i <= writes; i++) {
      ASSERT_EQ(Put(Text("v" + std::to_string(i))), 0) << "write " << i;
      ASSERT_NO_FATAL_FAILURE(ExpectRecord("write " + std::to_string(i)));
    }
  }

  std::vector<int> bad_;
  std::vector<int> getbad_;
  std::string tear_;
  std::optional<Bytes> acked_;
};

TEST_F(IndexRing, ThreeBadIndexBlocksAtTheEndOfTheWalkKeepEveryWrite) {
  Fresh({17, 18, 19});
  WriteAndCheck(300);
}

TEST_F(IndexRing, ThirteenOrTwelveBadIndexBlocksKeepEveryWrite) {
  const std::vector<std::vector<int>> goods = {{27, 20}, {27, 20, 24}};
  for (const auto& good : goods) {
    SCOPED_TRACE(std::to_string(15 - good.size()) + " bad");
    Fresh(IndexBlocksBut(good));
    WriteAndCheck(300);
    Close();
    if (HasFailure()) return;
  }
}

// One good index block holds 64 copies; the write that needs a second block is refused and the
// store keeps the record before it, for reads and for restarts, and refuses every later write.
TEST_F(IndexRing, ARefusedWriteWithOneGoodIndexBlockKeepsTheRecordBefore) {
  for (int good : {27, 31}) {
    SCOPED_TRACE("only block " + std::to_string(good) + " good");
    Fresh(IndexBlocksBut({good}));
    Open();
    int refused_at = 0;
    for (int i = 1; i <= 30 && !HasFailure(); i++) {
      int r = Put(Text("v" + std::to_string(i)));
      if (r != 0) {
        EXPECT_EQ(r, E_KZR_OEM_ERROR_OP);
        if (!refused_at) refused_at = i;
      } else {
        EXPECT_EQ(refused_at, 0) << "write " << i << " taken after a refusal";
      }
      ExpectRecord("write " + std::to_string(i));
    }
    EXPECT_EQ(refused_at, 22);  // three copies a write: 21 writes fill the block's 64 pages
    EXPECT_EQ(acked_, Text("v21"));
    Close();
  }
}

// A cut at each program and erase of the writes around a move of the index (the copy that fills
// a block, the move, the first copies in the next block) leaves the old or the new record.
TEST_F(IndexRing, ACutAnywhereAroundAMoveKeepsTheOldOrTheNewRecord) {
  const struct {
    const char* name;
    std::vector<int> bad;
    int before;  // writes before the cuts: the next three cross a block's end
  } cases[] = {
      {"17 to 19 bad, into block 31 again", {17, 18, 19}, 254},
      {"27 and 20 good, from 27 to 20", IndexBlocksBut({27, 20}), 20},
      {"27 and 20 good, from 20 back to 27", IndexBlocksBut({27, 20}), 41},
      {"27 and 20 good, from 27 to 20 again", IndexBlocksBut({27, 20}), 62},
      {"27, 24 and 20 good, from 27 to 24 again", IndexBlocksBut({27, 24, 20}), 83},
      {"only 27 good, the refused write", IndexBlocksBut({27}), 20},
  };
  const std::vector<Bytes> writes = {Text("c1"), Text("c2"), Text("c3")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh(c.bad);
    WriteAndCheck(c.before);
    Close();
    const Bytes image = ReadImage(0, 32 * 64 * 2048);
    const std::optional<Bytes> before = acked_;
    bool cut = true;
    for (long n = 0; cut; n++) {
      SCOPED_TRACE("cut after " + std::to_string(n));
      Poke(0, image);
      acked_ = before;
      cut = CutWrites(writes, n);
      ASSERT_NO_FATAL_FAILURE(ExpectRecord("after the cut"));
      Close();
    }
  }
}

// An image an older run left with the block the index moves to next still holding copies: the
// newest copy, at the end of the last good block, is found, and the next write erases that block
// and moves there.
TEST_F(IndexRing, AnOlderImageWithTheNextBlockUnerasedTakesTheNextWrite) {
  Fresh({17, 18, 19});
  WriteAndCheck(256);  // 768 copies: the last one fills block 20
  Close();
  Poke(31 * 64 * 2048, ReadImage(30 * 64 * 2048, 64 * 2048));
  Open();
  ASSERT_NO_FATAL_FAILURE(ExpectRecord("the older image"));
  ASSERT_EQ(Put(Text("next")), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectRecord("the write after"));
  EXPECT_EQ(+g_kzr_parti_addr_info.free_idx_addr.blk, 31);
}

// Blocks whose bad-block query starts failing after a round of the index, while they still read:
// the writer passes over them and never erases their older copies, and the search at start does
// not take those for the newest.
TEST_F(IndexRing, BlocksWhoseQueryFailsAfterARoundAreNotTakenForTheNewestCopy) {
  const struct {
    std::vector<int> getbad;
    int writes;  // the old search lost records at b240 and at b48
  } cases[] = {{{29, 24, 20}, 260}, {{25}, 70}};
  for (const auto& c : cases) {
    SCOPED_TRACE("query fails on " + std::to_string(c.getbad.size()) + " blocks");
    Fresh({});
    Open();
    for (int i = 1; i <= 400; i++) ASSERT_EQ(Put(Text("a" + std::to_string(i))), 0) << i;
    Close();
    getbad_ = c.getbad;
    Sidecar();
    Open();
    for (int i = 1; i <= c.writes; i++) {
      ASSERT_EQ(Put(Text("b" + std::to_string(i))), 0) << "write b" << i;
      ASSERT_NO_FATAL_FAILURE(ExpectRecord("write b" + std::to_string(i)));
    }
    Close();
  }
}

// One index block's bad-block query fails from a restart on, then answers again at a later one:
// the block of the newest copies, the erased block after a full one, or a block the index reaches
// while the query fails. Every write is acknowledged and reads back, before and after.
TEST_F(IndexRing, AnIndexBlockWhoseQueryFailsForAWhileLosesNoWrite) {
  const struct {
    const char* name;
    int before;  // writes before the query fails
    int block;
    int during;  // writes while it fails
  } cases[] = {
      {"block 27, of the newest copies", 100, 27, 20},
      {"block 22, erased after full block 23", 512, 22, 20},
      {"block 25, reached while it fails", 400, 25, 48},  // b48 fills block 26
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh({});
    Open();
    for (int i = 1; i <= c.before; i++) ASSERT_EQ(Put(Text("a" + std::to_string(i))), 0) << i;
    Close();
    getbad_ = {c.block};
    Sidecar();
    Open();
    ASSERT_NO_FATAL_FAILURE(ExpectRecord("the query failing"));
    for (int i = 1; i <= c.during + 20; i++) {
      if (i == c.during + 1) {
        getbad_.clear();
        Close();
        Sidecar();
        Open();
        ASSERT_NO_FATAL_FAILURE(ExpectRecord("the query answering again"));
      }
      ASSERT_EQ(Put(Text("b" + std::to_string(i))), 0) << "write b" << i;
      ASSERT_NO_FATAL_FAILURE(ExpectRecord("write b" + std::to_string(i)));
    }
    Close();
  }
}

// A copy whose program a cut stopped near its end, one bit left set, is one the ECC cannot
// correct: it is passed over as a torn one is, in the middle of a block and as the first copy of
// a block whose next one holds older copies, and the next write goes on past it.
TEST_F(IndexRing, ACopyCutLateIsPassedOverAsATornOne) {
  const struct {
    const char* name;
    int before;
  } cases[] = {
      {"copies in the middle of block 29", 49},
      {"the first copy of block 30 in the second round", 341},
  };
  const long bit = 481;  // byte 60, a session's first page, bit 1
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh({});
    Open();
    for (int i = 1; i <= c.before; i++) ASSERT_EQ(Put(Text("v" + std::to_string(i))), 0) << i;
    Close();
    const Flash flash = Save();
    const std::optional<Bytes> before = acked_;
    bool cut = true;
    for (long n = 0; cut; n++) {
      SCOPED_TRACE("cut after " + std::to_string(n));
      Restore(flash);
      acked_ = before;
      cut = CutWrites({Text("cut")}, n, "cut_late " + std::to_string(bit) + "\n");
      ASSERT_NO_FATAL_FAILURE(ExpectRecord("after the cut"));
      ASSERT_EQ(Put(Text("next")), 0);
      ASSERT_NO_FATAL_FAILURE(ExpectRecord("the write after"));
      Close();
    }
  }
}

// The first copy after the index moves from block 17 into block 31 torn by a cut (random bits, a
// fixed pattern, zeros, or the start of the copy alone), the rest of block 31 erased: the search
// goes on past it to block 17's last copy, and nothing is formatted.
TEST_F(IndexRing, ATornFirstCopyOfTheRoundKeepsTheCopiesBeforeIt) {
  Fresh({});
  Open();
  bool was_in_17 = false;
  for (int i = 1; !(was_in_17 && g_kzr_parti_addr_info.free_idx_addr.blk == 31); i++) {
    ASSERT_LT(i, 400);
    ASSERT_EQ(Put(Text("v" + std::to_string(i))), 0);
    was_in_17 = was_in_17 || g_kzr_parti_addr_info.free_idx_addr.blk == 17;
  }
  Close();
  const uint64_t blk31 = 31ull * 64 * 2048;
  const Bytes copy = Page(31 * 64);
  Poke(blk31, Bytes(64 * 2048, 0xFF));
  const Bytes image = ReadImage(0, 32 * 64 * 2048);
  Open();
  int rc = 0;
  const Bytes in_17 = Read(kSession, kElement, &rc);  // the record of block 17's last copy
  ASSERT_EQ(rc, 0);
  Close();
  std::mt19937 rng(156);
  Bytes noise(2048);
  for (uint8_t& b : noise) b = uint8_t(rng());
  const struct {
    const char* name;
    Bytes page;
  } tears[] = {
      {"random bytes", noise},
      {"a fixed pattern", Bytes(2048, 0xA5)},
      {"zeros", Bytes(2048, 0)},
      {"the copy's first 300 bytes",
       [&] {
         Bytes p(2048, 0xFF);
         std::copy(copy.begin(), copy.begin() + 300, p.begin());
         return p;
       }()},
  };
  for (const auto& t : tears) {
    SCOPED_TRACE(t.name);
    Poke(0, image);
    Poke(blk31, t.page);
    acked_ = in_17;
    Open();
    ASSERT_NO_FATAL_FAILURE(ExpectRecord("torn page 0 of block 31"));
    ASSERT_EQ(Put(Text("next")), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectRecord("the write after"));
    Close();
  }
}

// The program says why it refuses, and the record before still reads.
TEST_F(IndexRing, TheProgramSaysWhyItRefusesAndReadsTheRecordBefore) {
  Fresh(IndexBlocksBut({27}));
  std::string out;
  for (int i = 1; i <= 21; i++) {
    ASSERT_EQ(Tool({"w", "v" + std::to_string(i), "3"}, &out), 0);
    ASSERT_EQ(out.find("failed"), std::string::npos) << "write " << i << "\n" << out;
  }
  ASSERT_EQ(Tool({"w", "v22", "3"}, &out), 0);
  EXPECT_NE(out.find("is full and no other good idx block is left: write refused"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kzr_oem_parti_rc_element_write failed"), std::string::npos) << out;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(Tool({"r"}, &out), 0);
    EXPECT_NE(out.find("data_len = 3, data is: v21\n"), std::string::npos) << out;
  }
}

// One faulty ring and its writes, drawn from a seed: 1 to 14 of the 15 index blocks faulty, at
// random or as a run (from the start of the ring, from its end, or anywhere), each bad, or read
// but with a bad-block query that fails; a few such data blocks; values of every size class; now
// and then a power cut a few programs or erases into a write, most often where the index moves,
// tearing the page it stops, clearing random bits, or leaving one bit of it set; and between runs
// a block's query failing for a while or a bad block reading again (see QueryChanges).
struct Ring {
  std::vector<int> bad;
  std::vector<int> getbad;  // the query fails from the start
  std::string layout;
};

Ring DrawRing(std::mt19937& rng) {
  Ring ring;
  int k = int(rng() % 14) + 1;
  std::vector<int> order;  // the index blocks in the order the index uses them
  for (int b = KZR_OEM_PARTI_IDX_LAST_BLK; b >= KZR_OEM_PARTI_IDX_FIRST_BLK; b--)
    order.push_back(b);
  std::vector<int> faulty;
  switch (rng() % 4) {
    case 0:
      std::shuffle(order.begin(), order.end(), rng);
      faulty.assign(order.begin(), order.begin() + k);
      ring.layout = "at random";
      break;
    case 1:
      faulty.assign(order.begin(), order.begin() + k);
      ring.layout = "a run from the start of the ring";
      break;
    case 2:
      faulty.assign(order.end() - k, order.end());
      ring.layout = "a run to the end of the ring";
      break;
    default: {
      size_t at = rng() % order.size();
      for (int i = 0; i < k; i++) faulty.push_back(order[(at + size_t(i)) % order.size()]);
      ring.layout = "a run from block " + std::to_string(order[at]);
    }
  }
  for (int d = int(rng() % 4); d > 0; d--) faulty.push_back(int(rng() % 17));
  std::sort(faulty.begin(), faulty.end());
  faulty.erase(std::unique(faulty.begin(), faulty.end()), faulty.end());
  for (int b : faulty) (rng() % 2 ? ring.bad : ring.getbad).push_back(b);
  return ring;
}

std::string Blocks(const std::vector<int>& blocks) {
  std::string s;
  for (int b : blocks) s += " " + std::to_string(b);
  return s;
}

class IndexRingWalk : public IndexRing {
 protected:
  // A block whose query fails is as good as any to the index log; only a bad one is not.
  [[nodiscard]] bool Counts(int b) const {
    return std::find(bad_.begin(), bad_.end(), b) == bad_.end();
  }
  int GoodIndexBlocks() const {
    int n = 0;
    for (int b = KZR_OEM_PARTI_IDX_FIRST_BLK; b <= KZR_OEM_PARTI_IDX_LAST_BLK; b++) n += Counts(b);
    return n;
  }

  // The next good block the index moves into after `blk`.
  int NextCounting(int blk) const {
    int next = blk;
    do {
      next = next == KZR_OEM_PARTI_IDX_FIRST_BLK ? KZR_OEM_PARTI_IDX_LAST_BLK : next - 1;
    } while (next != blk && !Counts(next));
    return next;
  }
  // The good block the search at start reads first.
  int FirstCounting() const {
    for (int b = KZR_OEM_PARTI_IDX_LAST_BLK; b > KZR_OEM_PARTI_IDX_FIRST_BLK; b--)
      if (Counts(b)) return b;
    return KZR_OEM_PARTI_IDX_FIRST_BLK;
  }

  // A bad block was never erased by the writer: it holds what it held when it went bad, here
  // erased pages. The search cannot tell those from the erased block that ends the log, so a bad
  // index block reads again only where the search stops before it: after the block of the newest
  // copies, while that block still has erased pages.
  [[nodiscard]] bool MayReadAgain(int b) const {
    const s_kzr_oem_parti_addr& at = g_kzr_parti_addr_info.free_idx_addr;
    if (b < KZR_OEM_PARTI_IDX_FIRST_BLK) return true;
    return b < at.blk && at.page >= 1 && at.page < 64;
  }

  struct Changes {
    int failing = -1;  // the block whose query fails for a while, or -1
    int answers = 0;   // the step from which it answers again
    int readable = 0;  // the step from which a bad block reads again; 0: none left to
  };

  // The bad-block answers that change at a restart before `step`: a block's query starts failing
  // (the block of the newest copies, the one after it, or any other index block) and answers again
  // some steps later; a bad block reads again. What changed, or empty.
  std::string QueryChanges(std::mt19937& rng, int step, Changes* c) {
    const s_kzr_oem_parti_addr& at = g_kzr_parti_addr_info.free_idx_addr;
    std::string what;
    if (c->failing >= 0 && step >= c->answers) {
      getbad_.erase(std::find(getbad_.begin(), getbad_.end(), c->failing));
      what = "block " + std::to_string(c->failing) + " answers again";
      c->failing = -1;
    } else if (c->failing < 0 && rng() % 50 == 0) {
      const uint32_t kind = rng() % 3;
      int b = kind == 0   ? at.blk
              : kind == 1 ? NextCounting(at.blk)
                          : KZR_OEM_PARTI_IDX_FIRST_BLK + int(rng() % KZR_OEM_PARTI_IDX_BLOCKS);
      if (Counts(b) && std::find(getbad_.begin(), getbad_.end(), b) == getbad_.end()) {
        getbad_.push_back(b);
        c->failing = b;
        c->answers = step + 1 + int(rng() % 60);
        what = "query of block " + std::to_string(b) + " fails (" +
               (kind == 0   ? "newest copies"
                : kind == 1 ? "the next block"
                            : "any block") +
               ") until step " + std::to_string(c->answers);
      }
    }
    if (c->readable && step >= c->readable) {
      for (auto it = bad_.begin(); it != bad_.end(); ++it) {
        if (!MayReadAgain(*it)) continue;
        what += (what.empty() ? "" : ", ") + ("bad block " + std::to_string(*it) + " reads again");
        bad_.erase(it);
        c->readable = 0;
        break;
      }
    }
    if (!what.empty()) {
      Close();
      Sidecar();
      Open();
    }
    return what;
  }

  // A partial program lands anywhere in the page, and a late one leaves its bit anywhere, half
  // the time inside the copy's own bytes.
  std::string DrawTear(std::mt19937& rng) {
    switch (rng() % 4) {
      case 0:
        return "";
      case 1: {
        const uint32_t span = rng() % 2 ? sizeof(s_kzr_oem_parti_addr_info) : 2048;
        return "cut_partial " + std::to_string(rng() % span) + "\n";
      }
      case 2: {
        const uint32_t span = rng() % 2 ? sizeof(s_kzr_oem_parti_addr_info) : 2048;
        return "cut_late " + std::to_string(rng() % (span * 8)) + "\n";
      }
      default:
        return "cut_garbage " + std::to_string(rng() % 1000) + "\n";
    }
  }

  // The write of `data` cut after each of its programs and erases in turn, each from the same
  // image and tearing as drawn, the record checked after each; then the write runs whole.
  void CutEach(const Bytes& data, std::mt19937& rng, const std::string& where) {
    Close();
    const Flash flash = Save();
    const std::optional<Bytes> before = acked_;
    for (long n = 0;; n++) {
      Restore(flash);
      acked_ = before;
      const std::string tear = DrawTear(rng);
      const bool cut = CutWrites({data}, n, tear);
      ASSERT_NO_FATAL_FAILURE(ExpectRecord(where + ", each cut: after " + std::to_string(n) +
                                           (tear.empty() ? "" : ", " + tear) + ", query fails on" +
                                           Blocks(getbad_)));
      if (!cut) return;
    }
  }

  // `steps` writes over the ring, each followed by the check.
  void Walk(const Ring& ring, std::mt19937& rng, int steps) {
    Fresh(ring.bad);
    getbad_ = ring.getbad;
    Sidecar();
    Changes changes;
    changes.readable = ring.bad.empty() ? 0 : int(rng() % uint32_t(steps)) + 1;
    Open();
    for (int i = 1; i <= steps; i++) {
      const std::string changed = QueryChanges(rng, i, &changes);
      // The write after an answer changed is short: each of its programs is cut in turn.
      uint32_t pick = changed.empty() ? rng() % 10 : 0;
      size_t len = pick < 7 ? rng() % 40 + 1 : pick < 9 ? rng() % 5000 + 1 : rng() % 140000 + 1;
      Bytes data = Pattern(len, uint8_t(rng()));
      std::string where = "step " + std::to_string(i) + (changed.empty() ? "" : ", " + changed);
      // Cuts come most often where the index moves. Every program and erase of the write is cut
      // in turn where the index moves into the block the search reads first, where an answer has
      // just changed, and now and then where a short write moves the index into a block followed
      // by one with older copies, which a copy cut late there must not bring back.
      const s_kzr_oem_parti_addr& at = g_kzr_parti_addr_info.free_idx_addr;
      const bool moving = at.page >= 61;
      const bool into_first = at.page >= 62 && NextCounting(at.blk) == FirstCounting();
      const bool before_older =
          moving && len <= 40 &&
          Page(uint32_t(NextCounting(NextCounting(at.blk))) * 64) != Bytes(2048, 0xFF);
      if (into_first || !changed.empty() || (before_older && rng() % 2 == 0)) {
        ASSERT_NO_FATAL_FAILURE(CutEach(data, rng, where));
      } else if (rng() % (moving ? 2 : 8) == 0) {
        std::string tear = DrawTear(rng);
        long cut = long(rng() % 12);
        where += ", cut after " + std::to_string(cut) + (tear.empty() ? "" : ", " + tear);
        CutWrites({data}, cut, tear);
      } else {
        int r = Put(data);
        // Only a ring with no second good block refuses for the index; the rest is lack of room.
        if (GoodIndexBlocks() >= 2) {
          EXPECT_NE(r, E_KZR_OEM_ERROR_OP) << where;
        }
      }
      ASSERT_NO_FATAL_FAILURE(ExpectRecord(where + ", query fails on" + Blocks(getbad_)));
    }
    Close();
  }
};

TEST_F(IndexRingWalk, RandomFaultyIndexRingsKeepTheLastAcknowledgedRecord) {
  std::mt19937 rng(kzr_test_seed("KZR_NAND_RING_SEED"));
  const char* more = getenv("KZR_NAND_RING_RINGS");
  // Every run draws new rings: a small machine's share walks fewer of them.
  int rings = more && *more ? atoi(more) : kzr_share_steps(3, 1);
  for (int n = 0; n < rings; n++) {
    Ring ring = DrawRing(rng);
    SCOPED_TRACE("ring " + std::to_string(n) + ", " + ring.layout + ", bad:" + Blocks(ring.bad) +
                 ", query fails:" + Blocks(ring.getbad));
    Walk(ring, rng, 300);
    if (HasFailure()) return;
  }
}

// 28 of the 32 blocks bad: two good index blocks and two good data blocks.
TEST_F(IndexRingWalk, TwentyEightOfThirtyTwoBlocksBadSeed18) {
  std::mt19937 rng(18);
  Ring ring{IndexBlocksBut({29, 22}), {}, "seed 18"};
  for (int b = 0; b < 17; b++) {
    if (b != 4 && b != 11) ring.bad.push_back(b);
  }
  Walk(ring, rng, 300);
}

}  // namespace
