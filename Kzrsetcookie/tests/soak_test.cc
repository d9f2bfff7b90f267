#include <map>
#include <random>

#include "kzr_oem_parti_op_if.h"
#include "nand_fixture.h"

namespace {

using Soak = NandRoot;

// Random writes, rewrites and deletes of small and multi-block elements, with restarts and uneven
// wear, checked against a model; the store may refuse a write for lack of space but never lose or
// garble data.
TEST_F(Soak, RandomChangesAlwaysReadBackAsWritten) {
  std::mt19937 rng(1234);
  std::map<std::pair<uint16_t, uint32_t>, Bytes> model;
  Open();
  for (int op = 0; op < 1500; op++) {
    uint16_t sid = uint16_t(rng() % 11);
    uint32_t eid = rng() % 4;
    uint32_t pick = rng() % 100;
    size_t len = pick < 70 ? rng() % 200 + 1 : pick < 90 ? rng() % 9000 + 1 : rng() % 200000 + 1;
    if (rng() % 10 == 0) {
      int r = Delete(sid, eid);
      if (r == E_KZR_OEM_ERROR_MALLOC_SPACE_FAIL) continue;
      ASSERT_EQ(r, 0) << "op " << op;
      model.erase({sid, eid});
    } else {
      Bytes data = Pattern(len, uint8_t(op));
      int r = Write(sid, eid, data);
      if (r == E_KZR_OEM_ERROR_MALLOC_SPACE_FAIL) continue;
      ASSERT_EQ(r, 0) << "op " << op;
      model[{sid, eid}] = data;
    }
    if (op % 97 == 0) Reopen();
    // Uneven wear now and then, so that balancing moves blocks of every kind, chained ones too.
    if (op % 40 == 0) {
      for (auto& m : g_kzr_parti_addr_info.block_map) m.data.age = rng() % 400;
    }
    if (op % 50 == 0 || op == 1499) {
      for (uint16_t s = 0; s < 11; s++) {
        for (uint32_t e = 0; e < 4; e++) {
          int rc = 0;
          Bytes got = Read(s, e, &rc);
          auto it = model.find({s, e});
          if (it == model.end()) {
            ASSERT_EQ(rc, E_KZR_OEM_ERROR_NO_MATCH) << "op " << op << " " << s << "/" << e;
          } else {
            ASSERT_EQ(rc, 0) << "op " << op << " " << s << "/" << e;
            ASSERT_EQ(got, it->second) << "op " << op << " " << s << "/" << e;
          }
        }
      }
    }
  }
}

}  // namespace
