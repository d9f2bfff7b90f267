// On a machine with few cores the costliest test families run a share of their cases, so that the
// whole run fits its time. KZR_WALK_SHARE=i/n (test.sh sets it from the cores and a printed
// KZR_WALK_SEED) runs the cases whose name falls in part i of n, and the random models take 1/n of
// their steps; successive runs draw other parts, so every case runs over runs. Unset, or with
// KZR_FULL=1, everything runs.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

struct kzr_share {
  unsigned part;
  unsigned parts;
};

inline kzr_share kzr_test_share() {
  const char* full = getenv("KZR_FULL");
  const char* given = getenv("KZR_WALK_SHARE");
  kzr_share share{0, 1};
  if ((full != nullptr && *full != '\0' && *full != '0') || given == nullptr ||
      *given == '\0')
    return share;
  unsigned part = 0, parts = 0;
  char end = '\0';
  if (sscanf(given, "%u/%u%c", &part, &parts, &end) == 2 && parts > 0 && part < parts) {
    share = {part, parts};
  } else {
    ADD_FAILURE() << "KZR_WALK_SHARE=" << given << " is not i/n with i < n";
  }
  return share;
}

// The part a case's name falls in: FNV-1a, so that the parts stay the same from run to run.
inline unsigned kzr_share_part_of(const std::string& name, unsigned parts) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h % parts;
}

// "" when the case runs in this share, else why not and how to run it.
inline std::string kzr_share_left_out(const std::string& name) {
  const kzr_share share = kzr_test_share();
  const unsigned part = kzr_share_part_of(name, share.parts);
  if (part == share.part) return "";
  return "not in this run's share " + std::to_string(share.part) + "/" +
         std::to_string(share.parts) + ": KZR_WALK_SHARE=" + std::to_string(part) + "/" +
         std::to_string(share.parts) + " runs it, KZR_FULL=1 runs every case";
}

// A random model's step count in this share, never below `least`.
inline int kzr_share_steps(int steps, int least) {
  const int shared = steps / static_cast<int>(kzr_test_share().parts);
  return shared < least ? (steps < least ? steps : least) : shared;
}

// The families whose cases fall in shares, by the start of their full names. A ctest run leaves
// their cases outside the share out altogether (kzr_share_pick), so a case that skips for its share
// must be named here.
inline constexpr const char* kKzrWriterWalkRows = "Rows/WriterWalk.";
inline const char* const kKzrSharedFamilies[] = {
    kKzrWriterWalkRows,   "Json/InputWalk.",      "Form/InputWalk.",
    "Groups/WholeWalk.",  "Rows/ConnectRefused.", "Rows/PinRefused."};

inline bool kzr_name_starts(const std::string& name, const char* start) {
  return name.compare(0, strlen(start), start) == 0;
}

inline bool kzr_share_family(const std::string& name) {
  for (const char* f : kKzrSharedFamilies)
    if (kzr_name_starts(name, f)) return true;
  return false;
}

// The writer walk's rows under I/O faults take minutes each and run only when asked for:
// KZR_IOWALK=all, or KZR_IOWALK_SEED=N for a draw.
inline bool kzr_io_walk_asked() {
  const char* every = getenv("KZR_IOWALK");
  const char* seed = getenv("KZR_IOWALK_SEED");
  return (every != nullptr && strcmp(every, "all") == 0) || (seed != nullptr && *seed != '\0');
}
inline bool kzr_io_walk_row(const std::string& name) {
  return kzr_name_starts(name, kKzrWriterWalkRows) && name.find("_IoFaults") != std::string::npos;
}

// Whether a ctest run would start the case only for it to skip: outside this run's share, or an
// I/O-fault row nobody asked for. `name` is the case's full gtest name.
inline bool kzr_share_skips(const std::string& name) {
  if (kzr_io_walk_row(name)) return !kzr_io_walk_asked();
  return kzr_share_family(name) && !kzr_share_left_out(name).empty();
}

// Skips the running test when its full name is outside this run's share.
#define KZR_SHARE_OR_SKIP()                                                                  \
  do {                                                                                       \
    const ::testing::TestInfo* kzr_info_ =                                                   \
        ::testing::UnitTest::GetInstance()->current_test_info();                             \
    const std::string kzr_name_ =                                                            \
        std::string(kzr_info_->test_suite_name()) + "." + kzr_info_->name();                 \
    if (!kzr_share_family(kzr_name_))                                                        \
      ADD_FAILURE() << kzr_name_ << " falls in shares but is not of kKzrSharedFamilies";     \
    const std::string kzr_why_ = kzr_share_left_out(kzr_name_);                              \
    if (!kzr_why_.empty()) GTEST_SKIP() << kzr_why_;                                         \
  } while (0)

// A fixture whose cases fall in shares: a case outside this run's share is skipped before Base's
// set-up makes a root or starts anything, so that on a small machine the cases left out cost
// nothing.
template <class Base>
class KzrShared : public Base {
 protected:
  void SetUp() override {
    KZR_SHARE_OR_SKIP();
    Base::SetUp();
  }
};
