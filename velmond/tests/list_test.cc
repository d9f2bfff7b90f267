/*
 * Tests the plain list, the list ordered by weight and the pointer list that frees recorded
 * blocks. The first two are intrusive: an item holds its own link, so the tests keep the items on
 * the stack or in vectors and the lists only chain them. values and tags walk the chain and also
 * check the size and the ends, so each comparison covers the list's bookkeeping as well. A
 * zero-filled list sets itself up on first use, which is why many tests skip the init call.
 */
#include "utils/list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "utils/pointer_list.h"

namespace {

struct item {
  // Has to stay the first member: values() casts a link pointer straight to the item.
  kzr_list_link link;
  int value;
};

struct oitem {
  kzr_ordered_list_link link;
  int tag;
};

// Values front to back, checking size and back agree with the chain.
std::vector<int> values(kzr_list* l) {
  std::vector<int> out;
  kzr_list_link* last = nullptr;
  for (kzr_list_link* p = l->front; p; p = p->next) {
    out.push_back(reinterpret_cast<item*>(p)->value);
    // Stays null for an empty list, so back must be null as well.
    last = p;
  }
  EXPECT_EQ(l->back, last);
  EXPECT_EQ(l->size, static_cast<int32_t>(out.size()));
  return out;
}

// Tags front to back, checking that prev runs the same chain backwards.
std::vector<int> tags(kzr_ordered_list* l) {
  std::vector<int> fwd, back;
  for (kzr_ordered_list_link* p = l->front; p; p = p->next)
    fwd.push_back(reinterpret_cast<oitem*>(p)->tag);
  // The backward walk inserts at the front, so both vectors read front to back and are equal only
  // if prev mirrors next.
  for (kzr_ordered_list_link* p = l->back; p; p = p->prev)
    back.insert(back.begin(), reinterpret_cast<oitem*>(p)->tag);
  EXPECT_EQ(fwd, back);
  EXPECT_EQ(l->size, static_cast<int32_t>(fwd.size()));
  return fwd;
}

TEST(List, ZeroFilledListWorksWithoutInit) {
  static kzr_list l;  // zero-filled, never initialised
  item a{{}, 1}, b{{}, 2}, c{{}, 3};
  list_push_back(&l, &a);
  EXPECT_EQ(l.inited, 1);
  list_push_front(&l, &b);
  list_push_after(&l, &c, &a);
  EXPECT_EQ(values(&l), (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(list_peek_prev(&l, &a), &b);
  EXPECT_EQ(list_peek_prev(&l, &b), nullptr);
  item stranger{{}, 9};
  // Null comes back both for the front item and for one that is not in the list, so the result
  // alone does not tell them apart.
  EXPECT_EQ(list_peek_prev(&l, &stranger), nullptr);
  list_destroy(&l);
  EXPECT_EQ(l.inited, 0);
  EXPECT_EQ(list_size(&l), 0);  // initialises again
}

TEST(List, PopsFromBothEndsUntilEmpty) {
  kzr_list l{};
  list_init(&l);
  EXPECT_EQ(list_pop_front(&l), nullptr);
  EXPECT_EQ(list_pop_back(&l), nullptr);
  item it[3] = {{{}, 0}, {{}, 1}, {{}, 2}};
  for (auto& i : it) list_push_back(&l, &i);
  EXPECT_EQ(list_pop_back(&l), &it[2]);
  // Taking the last item must move back to item 1 and cut its next, or the chain would still lead
  // to the removed item.
  EXPECT_EQ(l.back, &it[1].link);
  EXPECT_EQ(it[1].link.next, nullptr);
  EXPECT_EQ(list_pop_front(&l), &it[0]);
  // The last item left leaves by the back, and front has to be cleared too.
  EXPECT_EQ(list_pop_back(&l), &it[1]);
  EXPECT_EQ(l.front, nullptr);
  EXPECT_EQ(l.back, nullptr);
  list_destroy(&l);
}

TEST(List, InsertsAndRemovesInsideTheChain) {
  kzr_list l{};
  item it[5] = {{{}, 0}, {{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
  list_push_back(&l, &it[1]);
  list_push_back(&l, &it[3]);
  list_push_before(&l, &it[0], &it[1]);  // new front
  list_push_before(&l, &it[2], &it[3]);
  list_push_after(&l, &it[4], &it[3]);  // new back
  EXPECT_EQ(values(&l), (std::vector<int>{0, 1, 2, 3, 4}));
  // The back, then the front, then an item between two others, as each needs different pointers
  // repaired.
  list_pop_item(&l, &it[4]);
  list_pop_item(&l, &it[0]);
  list_pop_item(&l, &it[2]);
  EXPECT_EQ(values(&l), (std::vector<int>{1, 3}));
  // Without captures the lambda converts to the plain function pointer the search takes. Nonzero
  // means a match.
  auto is = [](void* i, void* v) {
    return static_cast<int>(static_cast<item*>(i)->value == *static_cast<int*>(v));
  };
  int want = 3;
  EXPECT_EQ(list_linear_search(&l, is, &want), &it[3]);
  want = 2;
  EXPECT_EQ(list_linear_search(&l, is, &want), nullptr);
  list_destroy(&l);
}

TEST(List, MergeAndSplitMoveWholeChains) {
  item it[4] = {{{}, 0}, {{}, 1}, {{}, 2}, {{}, 3}};
  kzr_list dest{}, src{};
  list_push_back(&dest, &it[0]);
  list_merge(&dest, &src);  // empty source: nothing changes
  EXPECT_EQ(values(&dest), std::vector<int>{0});

  kzr_list empty{};
  list_push_back(&src, &it[1]);
  list_push_back(&src, &it[2]);
  list_merge(&empty, &src);
  // An empty destination takes over both ends of the source, and the source is left empty.
  EXPECT_EQ(empty.front, &it[1].link);
  EXPECT_EQ(empty.back, &it[2].link);
  EXPECT_EQ(values(&src), std::vector<int>{});

  list_merge(&dest, &empty);
  // A push after the merge shows that back moved to the merged tail. With an old back, item 3
  // would cut off items 1 and 2.
  list_push_back(&dest, &it[3]);
  EXPECT_EQ(values(&dest), (std::vector<int>{0, 1, 2, 3}));

  kzr_list second{};
  // The named item goes along: item 2 becomes the front of the second list and item 1 the back of
  // the first.
  list_split(&dest, &it[2], &second);
  EXPECT_EQ(values(&dest), (std::vector<int>{0, 1}));
  EXPECT_EQ(values(&second), (std::vector<int>{2, 3}));

  kzr_list third{};
  list_split(&dest, &it[0], &third);  // at the front: everything moves
  EXPECT_EQ(values(&dest), std::vector<int>{});
  EXPECT_EQ(values(&third), (std::vector<int>{0, 1}));
  for (kzr_list* l : {&dest, &src, &empty, &second, &third}) list_destroy(l);
}

TEST(OrderedList, PushPlacesEqualWeightsByTieRule) {
  struct {
    int32_t dir, tie;
    // For ascending and new first: 3 goes ahead of the first 5, then the second 5 lands between
    // them, which gives tags 2, 3, 1.
    std::vector<int> order;  // tags of the pushes of weights 5 (tag 1), 3 (tag 2), 5 (tag 3)
  } cases[] = {
      {ORDERED_LIST_ASCENDING, ORDERED_LIST_NEW_FIRST, {2, 3, 1}},
      {ORDERED_LIST_ASCENDING, ORDERED_LIST_NEW_LAST, {2, 1, 3}},
      {ORDERED_LIST_DESCENDING, ORDERED_LIST_NEW_FIRST, {3, 1, 2}},
      {ORDERED_LIST_DESCENDING, ORDERED_LIST_NEW_LAST, {1, 3, 2}},
  };
  for (const auto& c : cases) {
    kzr_ordered_list l{};
    ordered_list_init(&l, c.dir, c.tie);
    oitem it[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
    ordered_list_push(&l, &it[0], 5);
    ordered_list_push(&l, &it[1], 3);
    ordered_list_push(&l, &it[2], 5);
    EXPECT_EQ(tags(&l), c.order) << std::hex << (c.dir | c.tie);
    ordered_list_destroy(&l);
  }
}

TEST(OrderedList, ZeroFilledListSortsAscendingAndUnsigned) {
  kzr_ordered_list l{};
  oitem big{{}, 1}, small{{}, 2}, mid{{}, 3};
  // As a signed number this weight would be -1 and sort to the front. The test expects it at the
  // back.
  ordered_list_push(&l, &big, 4294967295u);
  ordered_list_push(&l, &small, 1);
  ordered_list_push(&l, &mid, 7);
  // The default is ascending with new items first among equals.
  EXPECT_EQ(l.type, 0x1001);
  EXPECT_EQ(tags(&l), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(ordered_list_peek_prev(&l, &mid), &small);
  EXPECT_EQ(ordered_list_pop_back(&l), &big);
  // Each pop must clear the link of the neighbour that stays, or mid would still point at an item
  // no longer in the list.
  EXPECT_EQ(mid.link.next, nullptr);
  EXPECT_EQ(ordered_list_pop_front(&l), &small);
  EXPECT_EQ(mid.link.prev, nullptr);
  ordered_list_pop_item(&l, &mid);
  EXPECT_EQ(l.front, nullptr);
  EXPECT_EQ(l.back, nullptr);
  EXPECT_EQ(ordered_list_pop_front(&l), nullptr);

  kzr_ordered_list bad{};
  ordered_list_init(&bad, ORDERED_LIST_ASCENDING, 0);
  ordered_list_push(&bad, &big, 3);  // not a meaningful type: weight stored, nothing inserted
  EXPECT_EQ(big.link.weight, 3u);
  EXPECT_EQ(ordered_list_size(&bad), 0);
  ordered_list_destroy(&bad);
  ordered_list_destroy(&l);
}

// Builds a list of `type` from weights; tags are base + index.
void fill(kzr_ordered_list* l, int32_t type, std::vector<oitem>& store, int base,
          const std::vector<uint32_t>& weights) {
  // The low twelve bits of a type hold the direction and the bits above them the tie rule, so
  // 0x2002 is descending with new items last.
  ordered_list_init(l, type & 0xfff, type & ~0xfff);
  // Sized before the first push because the list keeps pointers into the vector, and growing it
  // later would move the items.
  store.resize(weights.size());
  for (size_t i = 0; i < weights.size(); i++) {
    store[i].tag = base + static_cast<int>(i);
    ordered_list_push(l, &store[i], weights[i]);
  }
}

TEST(OrderedList, MergeInterleavesAndKeepsTies) {
  // Among equal weights, new first puts the destination's items ahead and new last the source's.
  // That is the reverse of pushing the source's items one by one.
  struct {
    int32_t type;
    std::vector<uint32_t> dest, src;
    std::vector<int> order;  // destination tags 0.., source tags 10..
  } cases[] = {
      {0x1001, {1, 4}, {2, 3}, {0, 10, 11, 1}},
      {0x1001, {1, 2}, {3, 4}, {0, 1, 10, 11}},  // all after the back
      {0x1001, {5, 6}, {1, 2}, {10, 11, 0, 1}},  // all before the front
      {0x1001, {1, 5, 9}, {0, 5, 6, 10}, {10, 0, 1, 11, 12, 2, 13}},
      {0x1001, {5}, {5}, {0, 10}},  // destination first among equals
      {0x2001, {5}, {5}, {10, 0}},  // source first among equals
      {0x1002, {5, 5}, {5}, {1, 0, 10}},
      {0x2002, {9, 5, 1}, {5, 5}, {0, 10, 11, 1, 2}},
  };
  for (const auto& c : cases) {
    kzr_ordered_list dest{}, src{};
    std::vector<oitem> ds, ss;
    fill(&dest, c.type, ds, 0, c.dest);
    // Source tags start at 10, so the merged order shows which list an item came from.
    fill(&src, c.type, ss, 10, c.src);
    ordered_list_merge(&dest, &src);
    EXPECT_EQ(tags(&dest), c.order) << std::hex << c.type;
    EXPECT_EQ(tags(&src), std::vector<int>{});
    EXPECT_EQ(src.front, nullptr);
    EXPECT_EQ(src.back, nullptr);
    ordered_list_destroy(&dest);
    ordered_list_destroy(&src);
  }
}

TEST(OrderedList, MergeOfDifferentTypesOnlyFillsAnEmptyDestination) {
  kzr_ordered_list a{}, b{}, empty{};
  std::vector<oitem> as, bs;
  fill(&a, 0x1001, as, 0, {1, 2});
  fill(&b, 0x1002, bs, 10, {9, 8});
  // Both lists hold items and their directions differ, so no common order exists and both stay as
  // they were.
  ordered_list_merge(&a, &b);
  EXPECT_EQ(tags(&a), (std::vector<int>{0, 1}));
  EXPECT_EQ(tags(&b), (std::vector<int>{10, 11}));
  ordered_list_init(&empty, ORDERED_LIST_ASCENDING, ORDERED_LIST_NEW_LAST);
  // The chain moves over as it stands, 9 before 8, although this list was set up as ascending.
  ordered_list_merge(&empty, &b);
  EXPECT_EQ(tags(&empty), (std::vector<int>{10, 11}));
  EXPECT_EQ(empty.back, &bs[1].link);
  for (kzr_ordered_list* l : {&a, &b, &empty}) ordered_list_destroy(l);
}

TEST(OrderedList, AppendSplitAndSwapKeepBothDirections) {
  kzr_ordered_list a{}, b{}, c{};
  std::vector<oitem> as, bs;
  fill(&a, 0x1001, as, 0, {1, 2, 3});
  fill(&b, 0x1001, bs, 10, {0});
  // Weight 0 ends up behind weight 3 in an ascending list, so keeping the order is up to the
  // caller.
  ordered_list_append(&a, &b);  // no order check
  EXPECT_EQ(tags(&a), (std::vector<int>{0, 1, 2, 10}));
  ordered_list_split(&a, &as[1], &c);
  EXPECT_EQ(tags(&a), std::vector<int>{0});
  EXPECT_EQ(tags(&c), (std::vector<int>{1, 2, 10}));
  // b gave its item to a. With another type set here, the swap has both a type and a chain to
  // exchange.
  ordered_list_init(&b, ORDERED_LIST_DESCENDING, ORDERED_LIST_NEW_LAST);
  ordered_list_swap(&a, &b);
  EXPECT_EQ(a.type, 0x2002);
  EXPECT_EQ(b.type, 0x1001);
  EXPECT_EQ(tags(&b), std::vector<int>{0});
  EXPECT_EQ(tags(&a), std::vector<int>{});
  for (kzr_ordered_list* l : {&a, &b, &c}) ordered_list_destroy(l);
}

TEST(PointerList, FreesEveryRecordedBlock) {
  // The level is set so that the message about the null pointer is printed and can be captured.
  kzr_oem_log_level = KZR_OEM_LOG_LOW;
  pointer_node* list = nullptr;
  testing::internal::CaptureStdout();
  kzr_oem_add_pointer(&list, nullptr);
  kzr_oem_free_pointer_list(&list);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(list, nullptr);
  EXPECT_NE(out.find("Null pointer"), std::string::npos);
  EXPECT_EQ(out.find("KZR_MALLOC"), std::string::npos);                // nothing recorded
  for (int i = 0; i < 3; i++) kzr_oem_add_pointer(&list, malloc(16));  // ASan sees any leak
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list->next->next, nullptr);
  // Exactly three nodes, one for each block.
  EXPECT_EQ(list->next->next->next, nullptr);
  kzr_oem_free_pointer_list(&list);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
