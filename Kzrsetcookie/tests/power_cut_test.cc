#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "kzr_nand.h"
#include "kzr_oem_parti_op_if.h"
#include "nand_fixture.h"

namespace {

// One scripted change: a write of `len` pattern bytes, or a delete when len is 0.
struct Step {
  uint16_t session;
  uint32_t element;
  size_t len;
  uint8_t seed;
};

// Small and multi-block copies, rewrites that grow and shrink, deletes of one element and of a
// session's last one; the first step needs a fresh block while the ages are 100 apart, so the
// youngest block's data is moved first.
const Step kScript[] = {
    {7, 9, 1, 1},    {7, 8, 20, 2},   {0, 1, 140000, 3}, {7, 5, 2048, 4},
    {7, 9, 1, 5},    {3, 1, 5000, 6}, {0, 1, 3000, 7},   {7, 8, 0, 0},
    {3, 2, 2029, 8}, {3, 1, 0, 0},    {3, 2, 0, 0},      {7, 9, 1, 9},
};

using Key = std::pair<uint16_t, uint32_t>;
using Model = std::map<Key, std::optional<Bytes>>;

class PowerCut : public NandRoot {
 protected:
  void SetUp() override {
    NandRoot::SetUp();
    // Cold data alone in block 0, the block full, every other block 100 erases older.
    Open();
    ASSERT_EQ(Write(1, 1, Pattern(300, 11)), 0);
    base_[{1, 1}] = Pattern(300, 11);
    g_kzr_parti_addr_info.free_sess_addr.page = 64;
    for (auto& m : g_kzr_parti_addr_info.block_map) m.data.age = 100;
    g_kzr_parti_addr_info.block_map[0].data.age = 0;
    {
      Quiet q;
      ASSERT_TRUE(kzr_oem_parti_idx_store_inf());
    }
    Close();
    image_ = ReadImage(0, 32 * 131072);
  }

  void Restore(long cut_after) {
    Poke(0, image_);
    Sidecar(cut_after);
  }

  void Sidecar(long cut_after) {
    std::ofstream(image() + ".nand")
        << "page_size 2048\npages_per_block 64\nblocks 32\n"
        << (cut_after >= 0 ? "cut_after " + std::to_string(cut_after) : "") << "\n";
  }

  // Runs the script until the power goes; returns the committed model and the step cut off.
  Model RunScript(std::optional<size_t>* cut_step) {
    return RunScript(std::vector<Step>(std::begin(kScript), std::end(kScript)), cut_step);
  }
  Model RunScript(const std::vector<Step>& script, std::optional<size_t>* cut_step) {
    Model model = base_;
    *cut_step = std::nullopt;
    for (size_t i = 0; i < script.size(); i++) {
      const Step& s = script[i];
      int r = s.len ? Write(s.session, s.element, Pattern(s.len, s.seed))
                    : Delete(s.session, s.element);
      if (kzr_nand_stats_get().power_cut) {
        *cut_step = i;
        break;
      }
      if (r == E_KZR_OEM_ERROR_MALLOC_SPACE_FAIL) continue;  // no room: nothing changed
      EXPECT_EQ(r, 0) << "step " << i;
      model[{s.session, s.element}] =
          s.len ? std::optional<Bytes>(Pattern(s.len, s.seed)) : std::nullopt;
    }
    return model;
  }

  std::optional<Bytes> Stored(const Key& k) {
    int rc = 0;
    Bytes b = Read(k.first, k.second, &rc);
    EXPECT_TRUE(rc == 0 || rc == E_KZR_OEM_ERROR_NO_MATCH) << rc;
    if (rc != 0) return std::nullopt;
    return b;
  }

  // After the power is back: the store opens, every record reads as its committed value or, for
  // the step cut off, its new value, and the store takes writes again.
  void CheckAfterCut(const std::vector<Step>& script, const Model& final_model, Model committed,
                     std::optional<size_t> cut) {
    Open();
    Model all = final_model;
    all.insert(committed.begin(), committed.end());
    for (const auto& [key, value] : all) {
      std::optional<Bytes> got = Stored(key);
      std::optional<Bytes> old_value = committed.count(key) ? committed[key] : std::nullopt;
      bool ok = got == old_value;
      if (cut) {
        const Step& s = script[*cut];
        if (key == Key{s.session, s.element})
          ok = ok || got == (s.len ? std::optional<Bytes>(Pattern(s.len, s.seed)) : std::nullopt);
      }
      EXPECT_TRUE(ok) << "session " << key.first << " element " << key.second;
    }
    Bytes probe = Pattern(700, 3);
    int r = Write(9, 1, probe);
    EXPECT_TRUE(r == 0 || r == E_KZR_OEM_ERROR_MALLOC_SPACE_FAIL) << r;
    if (r == 0) {
      EXPECT_EQ(Read(9, 1), probe);
    }
    Close();
  }

  Model base_;
  Bytes image_;
};

TEST_F(PowerCut, EveryRecordReadsOldOrNewAfterACutAtAnyProgramOrErase) {
  Restore(-1);
  kzr_nand_stats_reset();
  Open();
  std::optional<size_t> cut;
  Model final_model = RunScript(&cut);
  ASSERT_FALSE(cut.has_value());
  Close();
  const kzr_nand_stats& st = kzr_nand_stats_get();
  const uint64_t total = st.pages_programmed + st.blocks_erased;
  ASSERT_GT(total, 50u);

  for (uint64_t n = 0; n <= total; n++) {
    SCOPED_TRACE("cut after " + std::to_string(n));
    Restore(long(n));
    kzr_nand_stats_reset();
    Open();
    Model committed = RunScript(&cut);
    Close();
    ASSERT_EQ(cut.has_value(), n < total);

    Sidecar(-1);  // power back; the image stays as the cut left it
    CheckAfterCut(std::vector<Step>(std::begin(kScript), std::end(kScript)), final_model, committed,
                  cut);
    if (HasFailure()) break;
  }
}

TEST_F(PowerCut, RandomScriptsSurviveACutAnywhere) {
  std::mt19937 rng(77);
  for (int run = 0; run < 30; run++) {
    std::vector<Step> script;
    for (int i = 0; i < 25; i++) {
      uint32_t pick = rng() % 10;
      size_t len = pick == 0 ? 0 : pick < 7 ? rng() % 3000 + 1 : rng() % 300000 + 1;
      script.push_back({uint16_t(rng() % 11), uint32_t(rng() % 3), len, uint8_t(rng())});
    }
    Restore(-1);
    kzr_nand_stats_reset();
    Open();
    std::optional<size_t> cut;
    Model final_model = RunScript(script, &cut);
    Close();
    const kzr_nand_stats& st = kzr_nand_stats_get();
    uint64_t n = rng() % (st.pages_programmed + st.blocks_erased);
    SCOPED_TRACE("run " + std::to_string(run) + ", cut after " + std::to_string(n));
    Restore(long(n));
    kzr_nand_stats_reset();
    Open();
    Model committed = RunScript(script, &cut);
    Close();
    Sidecar(-1);
    CheckAfterCut(script, final_model, committed, cut);
    if (HasFailure()) break;
  }
}

}  // namespace
