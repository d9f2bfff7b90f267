/*
 * Checks the module's profile list: how ids are given out and looked up, how the default, current
 * and circle marks move between entries, and how entries relate to files in the directory of their
 * type. Add() makes an entry without a file, and a test writes the file separately where it needs
 * one, so a file that is missing or cannot be removed is easy to set up. The list is shared state
 * that outlives a test; the fixture's teardown empties it, which is why ids start at 1 in each
 * test.
 */
#include <filesystem>

#include "kzr_modules/profile/tests/profile_root.h"

namespace {

class ProfileList : public ProfileRoot {
 protected:
  // Adds an entry of that type for a file of that name (the file is not made).
  static int32_t Add(const char* filename, int32_t type = E_KZR_PROFILE_TYPE_USER) {
    kzr_profile_info p = {};
    p.type = type;
    // Asked before the add, because the answer follows from the last entry: afterwards it would be
    // the id of the next one. Asking does not use up an id.
    int32_t id = kzr_profile_list_get_new_profile_id();
    EXPECT_EQ(kzr_profile_list_add(filename, &p), 0);
    return id;
  }
  // The id must have an entry, since the pointer is used unchecked.
  static uint32_t Flags(int32_t id) {
    return kzr_profile_list_get_profile_object(id)->profile_id_flag;
  }
};

TEST_F(ProfileList, IdsFollowTheLastEntry) {
  EXPECT_EQ(kzr_profile_list_get_new_profile_id(), 1);
  EXPECT_EQ(Add("a"), 1);
  EXPECT_EQ(Add("b"), 2);
  EXPECT_EQ(Add("c"), 3);
  WriteNamed(E_KZR_PROFILE_TYPE_USER, "c");
  // A new id is the last entry's id plus one. Deleting 3 at the end leaves 2 last, so 3 is given
  // again; deleting 2 further down leaves 3 last, so the next is 4 and 2 stays unused.
  ASSERT_EQ(kzr_profile_list_delete_profile(kzr_profile_list_get_profile_object(3)), 0);
  EXPECT_FALSE(Exists(PathOf(E_KZR_PROFILE_TYPE_USER, "c")));
  EXPECT_EQ(Add("c2"), 3);  // the last id is given again
  WriteNamed(E_KZR_PROFILE_TYPE_USER, "b");
  ASSERT_EQ(kzr_profile_list_delete_profile(kzr_profile_list_get_profile_object(2)), 0);
  EXPECT_EQ(Add("d"), 4);  // a gap is not
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c2", "d"}));
  // Two entries may name the same file; lookups find the first.
  EXPECT_EQ(Add("a"), 5);
  EXPECT_EQ(kzr_profile_list_get_profile_id("a"), 1);
  // 0 means not found; it cannot be mistaken for an entry because ids start at 1.
  EXPECT_EQ(kzr_profile_list_get_profile_id("zz"), 0);
  EXPECT_EQ(kzr_profile_list_get_profile_id(""), 0);
  // A file name of 127 characters is kept whole; a longer one, which the entry would have to cut
  // into the name of another file, adds nothing and uses no id.
  const std::string fits(127, 'f');
  int32_t id = Add(fits.c_str());
  EXPECT_EQ(std::string(kzr_profile_list_get_profile_object(id)->profile_filename), fits);
  kzr_profile_info p = {};
  p.type = E_KZR_PROFILE_TYPE_USER;
  EXPECT_EQ(kzr_profile_list_add(std::string(128, 'f').c_str(), &p), -1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c2", "d", "a", fits}));
  // The 127-character name got id 6, so the next is still 7 after the refused one.
  EXPECT_EQ(kzr_profile_list_get_new_profile_id(), id + 1);
  kzr_profile_list_free_all();
  EXPECT_EQ(Add("x"), 1);
}

TEST_F(ProfileList, NextIdWrapsAround) {
  EXPECT_EQ(kzr_profile_list_get_next_profile_id(1), 0);  // empty list
  Add("a");
  EXPECT_EQ(kzr_profile_list_get_next_profile_id(1), 1);  // a single entry answers itself
  Add("b");
  Add("c");
  EXPECT_EQ(kzr_profile_list_get_next_profile_id(1), 2);
  EXPECT_EQ(kzr_profile_list_get_next_profile_id(3), 1);
  // An id that is not in the list gives 0 and not the first entry, so a caller can tell it from a
  // wrap.
  EXPECT_EQ(kzr_profile_list_get_next_profile_id(9), 0);
}

TEST_F(ProfileList, EachFlagBitHasOneHolder) {
  EXPECT_EQ(kzr_profile_list_get_default_profile_id(), 0);
  Add("a");
  Add("b");
  ASSERT_EQ(kzr_profile_list_set_default_profile_id(1), 0);
  ASSERT_EQ(kzr_profile_list_set_default_profile_id(2), 0);
  EXPECT_EQ(Flags(1), 0u);
  EXPECT_EQ(Flags(2), 1u);
  ASSERT_EQ(kzr_profile_list_set_default_profile_id(2), 0);
  EXPECT_EQ(Flags(2), 1u);
  // A failed call must leave the old holder alone. Clearing the bit before looking for the new
  // entry would leave no default at all.
  EXPECT_EQ(kzr_profile_list_set_default_profile_id(9), -1);
  EXPECT_EQ(kzr_profile_list_get_default_profile_id(), 2);
  // One entry may hold all three.
  ASSERT_EQ(kzr_profile_list_set_current_profile_id(2), 0);
  ASSERT_EQ(kzr_profile_list_set_circle_profile_id(2), 0);
  // The bits are 1 for default, 2 for current and 4 for circle, so 7 is all three. Moving current
  // to entry 1 leaves 5 here and gives 2 there.
  EXPECT_EQ(Flags(2), 7u);
  ASSERT_EQ(kzr_profile_list_set_current_profile_id(1), 0);
  EXPECT_EQ(Flags(1), 2u);
  EXPECT_EQ(Flags(2), 5u);
  EXPECT_EQ(kzr_profile_list_get_current_profile_id(), 1);
  EXPECT_EQ(kzr_profile_list_get_circle_profile_id(), 2);
}

TEST_F(ProfileList, FifteenUserProfilesFillTheList) {
  Add("m", E_KZR_PROFILE_TYPE_MATCH);
  Add("c", E_KZR_PROFILE_TYPE_CUST);
  for (int i = 0; i < 14; i++) Add(("u" + std::to_string(i)).c_str());
  // The list has 16 entries at this point and is still not full, because only the 14 of type user
  // count.
  EXPECT_EQ(kzr_profile_list_user_defined_profile_is_full(), 0);
  Add("u14");
  EXPECT_EQ(kzr_profile_list_user_defined_profile_is_full(), 1);

  int32_t ids[2] = {};
  // There are 17 entries but room for 2: the call fills the array in list order, stops at its size
  // and returns how many it stored.
  EXPECT_EQ(kzr_profile_list_get_profile_ids(ids, 2), 2);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(kzr_profile_list_get_profile_ids(ids, 0), -1);
  EXPECT_EQ(kzr_profile_list_get_profile_ids(nullptr, 2), -1);
}

TEST_F(ProfileList, DeletingRemovesTheFileFirst) {
  // The dynamic profile has no file.
  WriteNamed(E_KZR_PROFILE_TYPE_USER, "NULL");
  ASSERT_EQ(kzr_profile_list_add_dynamic_profile(), 0);
  ASSERT_EQ(kzr_profile_list_delete_profile(kzr_profile_list_get_profile_object(1)), 0);
  EXPECT_TRUE(Names().empty());
  EXPECT_TRUE(Exists(PathOf(E_KZR_PROFILE_TYPE_USER, "NULL")));

  // A file that cannot be removed keeps its entry.
  std::filesystem::create_directory(kzr_root_path(PathOf(E_KZR_PROFILE_TYPE_MATCH, "stuck")));
  int32_t id = Add("stuck", E_KZR_PROFILE_TYPE_MATCH);
  EXPECT_EQ(kzr_profile_list_delete_profile(kzr_profile_list_get_profile_object(id)), -1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"stuck"}));
  EXPECT_EQ(kzr_profile_list_delete_profile(nullptr), -1);
  id = Add("odd", 7);  // a type without directory
  EXPECT_EQ(kzr_profile_list_delete_profile(kzr_profile_list_get_profile_object(id)), -1);
}

TEST_F(ProfileList, ProfilesReadAndWrittenThroughTheirEntries) {
  WriteProfile(E_KZR_PROFILE_TYPE_CUST, "c1", "name:Cust\napn:cust.apn\n");
  int32_t cust = Add("c1", E_KZR_PROFILE_TYPE_CUST);
  ASSERT_EQ(kzr_profile_list_add_dynamic_profile(), 0);
  int32_t dyn = kzr_profile_list_get_dynamic_profile_id();
  kzr_profile_info p = {};
  ASSERT_EQ(kzr_profile_list_get_profile(kzr_profile_list_get_profile_object(cust), &p), 0);
  EXPECT_STREQ(p.apn, "cust.apn");
  // The file holds neither type nor id; both are filled in from the entry after the read.
  EXPECT_EQ(p.type, E_KZR_PROFILE_TYPE_CUST);
  EXPECT_EQ(p.id, cust);
  ASSERT_EQ(kzr_profile_list_get_profile(kzr_profile_list_get_profile_object(dyn), &p), 0);
  EXPECT_STREQ(p.name, "NULL");
  EXPECT_STREQ(p.dial, "*99#");
  EXPECT_EQ(p.ip, -1);
  EXPECT_EQ(p.type, E_KZR_PROFILE_TYPE_DYNAMIC);
  EXPECT_EQ(p.id, dyn);
  // The dynamic entry has no file to write to, so storing a profile through it is refused.
  EXPECT_EQ(kzr_profile_list_set_profile(kzr_profile_list_get_profile_object(dyn), &p), -1);

  int32_t user = Add("u1");
  // Add made no file for u1, so there is nothing to read until the profile is set below.
  EXPECT_EQ(kzr_profile_list_get_profile(kzr_profile_list_get_profile_object(user), &p), -1);
  EXPECT_EQ(kzr_str_copy(p.name, sizeof p.name, "Mine"), 0);
  ASSERT_EQ(kzr_profile_list_set_profile(kzr_profile_list_get_profile_object(user), &p), 0);
  // Apart from the name, p still holds the dynamic profile: dial "*99#", 0 for protocol and both
  // modes, and ip at -1, which gives no line.
  EXPECT_EQ(Slurp(PathOf(E_KZR_PROFILE_TYPE_USER, "u1")),
            "name:Mine\ndial:*99#\nprotocol:0\nv4_mode:0\nv6_mode:0\n");
  // Type 3 has no directory, and an empty file name is refused even for a type that has one.
  EXPECT_EQ(kzr_profile_list_get_profile_by_filename("c1", 3, &p), -1);
  EXPECT_EQ(kzr_profile_list_get_profile_by_filename("", 2, &p), -1);
}

TEST_F(ProfileList, LookupByProfileNamePassesOverTheDynamicAndUnreadableEntries) {
  EXPECT_EQ(kzr_profile_list_get_profile_id_by_profile_name("Cust"), 0);
  ASSERT_EQ(kzr_profile_list_add_dynamic_profile(), 0);
  Add("gone", E_KZR_PROFILE_TYPE_MATCH);
  WriteProfile(E_KZR_PROFILE_TYPE_CUST, "c1", "name:Cust\n");
  int32_t cust = Add("c1", E_KZR_PROFILE_TYPE_CUST);
  // c1 stands behind the dynamic entry and an entry without a file, so a profile that cannot be
  // read must not end the search. The name compared is the one inside the file, not the file name.
  EXPECT_EQ(kzr_profile_list_get_profile_id_by_profile_name("Cust"), cust);
  // The dynamic entry is still found under its own name.
  EXPECT_EQ(kzr_profile_list_get_profile_id_by_profile_name("NULL"), 1);
  EXPECT_EQ(kzr_profile_list_get_profile_id_by_profile_name("Other"), 0);
  EXPECT_EQ(kzr_profile_list_get_profile_id_by_profile_name(""), 0);
}

TEST_F(ProfileList, DirectoriesAreMadeOnce) {
  // The fixture has already made the directories, so they are removed to see them made again.
  std::filesystem::remove_all(kzr_root_path(KZR_PROFILE_DIR));
  EXPECT_EQ(kzr_profile_list_profile_dir_init(), 0);
  for (int32_t type : {0, 1, 2}) EXPECT_TRUE(Exists(kzr_profile_list_get_profile_dir(type)));
  Write(PathOf(E_KZR_PROFILE_TYPE_MATCH, "keep"), "name:k\n");
  // A second run finds the directories in place and must leave their files alone.
  EXPECT_EQ(kzr_profile_list_profile_dir_init(), 0);
  EXPECT_TRUE(Exists(PathOf(E_KZR_PROFILE_TYPE_MATCH, "keep")));
  // PathOf builds a string straight from this result, so it may be called only with types 0 to 2.
  EXPECT_EQ(kzr_profile_list_get_profile_dir(3), nullptr);
  EXPECT_EQ(kzr_profile_list_get_profile_dir(-1), nullptr);
}

}  // namespace
