/*
 * Exercises an intrusive queue: a ring whose head link belongs to the queue itself and whose items
 * are chained through a link they carry. The fixture supplies two queues and six items numbered 0
 * to 5, and the queue functions hand back those very items, not copies. Values reads a queue in
 * both directions and checks the two orders and the count against each other, so a test that calls
 * it after a change also checks the ring. Two free functions serve as match and action callbacks
 * for the search and delete forms.
 */
#include "utils/queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The link has to stay the first member: the tests cast a link pointer straight to an item
// pointer, which works only while both have the same address.
struct item {
  kzr_q_link link;
  int value;
};

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    q_init(&q_);
    q_init(&other_);
    for (int i = 0; i < 6; i++) items_[i].value = i;
  }
  void TearDown() override {
    q_destroy(&q_);
    q_destroy(&other_);
  }
  // Values from first to last, checking the backward ring agrees.
  std::vector<int> Values(kzr_q* q) {
    std::vector<int> fwd, back;
    for (kzr_q_link* l = q->link.next; l != &q->link; l = l->next)
      fwd.push_back(reinterpret_cast<item*>(l)->value);
    // Going back from the tail meets 2, 1, 0 in a queue of 0, 1, 2; putting each value at the
    // front turns that round for the comparison.
    for (kzr_q_link* l = q->link.prev; l != &q->link; l = l->prev)
      back.insert(back.begin(), reinterpret_cast<item*>(l)->value);
    EXPECT_EQ(fwd, back);
    EXPECT_EQ(static_cast<int>(fwd.size()), q_cnt(q));
    return fwd;
  }
  kzr_q q_, other_;
  item items_[6];
};

TEST_F(Queue, EmptyQueueYieldsNothing) {
  EXPECT_EQ(q_get(&q_), nullptr);
  EXPECT_EQ(q_last_get(&q_), nullptr);
  EXPECT_EQ(q_check(&q_), nullptr);
  EXPECT_EQ(q_last_check(&q_), nullptr);
  EXPECT_EQ(q_cnt(&q_), 0);
  EXPECT_EQ(q_.link.next, &q_.link);
}

TEST_F(Queue, FifoOrderAndReverseFromTheTail) {
  for (int i = 0; i < 3; i++) q_put(&q_, &items_[i].link);
  EXPECT_EQ(Values(&q_), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(q_check(&q_), &items_[0]);
  EXPECT_EQ(q_last_check(&q_), &items_[2]);
  EXPECT_EQ(q_next(&q_, &items_[0].link), &items_[1]);
  EXPECT_EQ(q_next(&q_, &items_[2].link), nullptr);
  auto* first = static_cast<item*>(q_get(&q_));
  EXPECT_EQ(first, &items_[0]);
  EXPECT_EQ(first->link.next, nullptr);
  EXPECT_EQ(q_last_get(&q_), &items_[2]);
  EXPECT_EQ(q_get(&q_), &items_[1]);
  EXPECT_EQ(q_.link.next, &q_.link);
  EXPECT_EQ(q_.link.prev, &q_.link);
}

TEST_F(Queue, InsertAndDelete) {
  q_put(&q_, &items_[0].link);
  q_put(&q_, &items_[2].link);
  q_insert(&q_, &items_[1].link, &items_[2].link);
  q_insert(&q_, &items_[3].link, &q_.link);  // before the head: append
  EXPECT_EQ(Values(&q_), (std::vector<int>{0, 1, 2, 3}));
  q_delete(&q_, &items_[1].link);
  EXPECT_EQ(items_[1].link.next, nullptr);
  EXPECT_EQ(q_delete_ext(&q_, &items_[3].link), 1);
  EXPECT_EQ(Values(&q_), (std::vector<int>{0, 2}));
}

// Items of the class that waits last (odd values here) keep their order behind every other item,
// and the others keep theirs ahead of them, whatever the order they come in.
TEST_F(Queue, PutsAnItemBeforeTheFirstOfTheClassThatWaitsLast) {
  auto odd = [](void* queued, void*) { return reinterpret_cast<item*>(queued)->value % 2; };
  // The queue grows as 1, then 0 1, 0 1 3, 0 2 1 3, 0 2 1 3 5 and 0 2 4 1 3 5: an even value goes
  // in front of the first odd one, behind the evens already there.
  for (int v : {1, 0, 3, 2, 5, 4}) {
    if (v % 2)
      q_put(&q_, &items_[v].link);
    else
      q_put_before_first(&q_, &items_[v].link, odd, nullptr);
  }
  EXPECT_EQ(Values(&q_), (std::vector<int>{0, 2, 4, 1, 3, 5}));
  // With none of that class queued, an item goes last.
  item lone = {{nullptr, nullptr}, 8};
  q_put_before_first(&other_, &lone.link, odd, nullptr);
  EXPECT_EQ(Values(&other_), (std::vector<int>{8}));
}

TEST_F(Queue, MovesAWholeQueueToTheTail) {
  q_m_put(&other_, &q_);  // empty source: nothing happens
  EXPECT_EQ(q_cnt(&other_), 0);
  q_put(&other_, &items_[0].link);
  q_put(&other_, &items_[1].link);
  for (int i = 2; i < 5; i++) q_put(&q_, &items_[i].link);
  q_m_put(&other_, &q_);
  EXPECT_EQ(Values(&other_), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Values(&q_), (std::vector<int>{}));
  // Taking from the tail follows the head's backward link, which the move has to redirect to item
  // 4.
  EXPECT_EQ(q_last_get(&other_), &items_[4]);
  kzr_q third;
  q_init(&third);
  q_m_put(&third, &other_);  // into an empty destination
  EXPECT_EQ(Values(&third), (std::vector<int>{0, 1, 2, 3}));
  // TearDown covers just the two fixture queues, so this local one is destroyed here.
  q_destroy(&third);
}

int match_value(void* it, void* value) {
  return value ? static_cast<item*>(it)->value == *static_cast<int*>(value)
               : static_cast<item*>(it)->value == 1;  // the old form always passes NULL
}
void record_action(void* it, void* value) {
  *static_cast<int*>(value) = static_cast<item*>(it)->value + 100;
}

TEST_F(Queue, SearchAndDeleteForms) {
  for (int i = 0; i < 4; i++) q_put(&q_, &items_[i].link);
  int want = 2, seen = -1;
  EXPECT_EQ(q_linear_search(&q_, match_value, &want), &items_[2]);
  // The action is given the matched item and &seen, so seen becomes 2 + 100; when nothing matches,
  // as below, it is not called and seen keeps -1.
  EXPECT_EQ(q_linear_delete_new(&q_, match_value, &want, record_action, &seen), &items_[2]);
  EXPECT_EQ(seen, 102);
  int missing = 9;
  seen = -1;
  EXPECT_EQ(q_linear_delete_new(&q_, match_value, &missing, record_action, &seen), nullptr);
  EXPECT_EQ(seen, -1);
  // The old form compares with NULL whatever is given and hands the value to the action.
  q_linear_delete(&q_, match_value, &seen, record_action);
  EXPECT_EQ(seen, 101);
  EXPECT_EQ(Values(&q_), (std::vector<int>{0, 3}));
  EXPECT_EQ(q_linear_delete_new(&q_, nullptr, &want, nullptr, nullptr), nullptr);
}

TEST_F(Queue, NullArgumentsDoNothing) {
  q_put(&q_, nullptr);
  q_put(nullptr, &items_[0].link);
  EXPECT_EQ(q_get(nullptr), nullptr);
  EXPECT_EQ(q_cnt(nullptr), 0);
  EXPECT_EQ(q_linear_search(&q_, nullptr, nullptr), nullptr);
  EXPECT_EQ(q_cnt(&q_), 0);
}

}  // namespace
