// A scratch device root for the profile module: the shipped settings tables, the profile
// directories and helpers that write profile files and set the SIM data.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_str.h"
#include "kzr_db.h"
#include "kzr_modules/profile/kzr_profile_data.h"
#include "kzr_modules/profile/kzr_profile_list.h"
#include "kzr_test_dirs.h"
#include "modem_test.h"
#include "test_root.h"

// Base is TestRoot, or ModemTest for tests that need the modem simulator.
template <typename Base>
class ProfileFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    for (const auto& e :
         std::filesystem::directory_iterator(kzr_test_source_dir() + "/resources/db"))
      std::filesystem::copy(e.path(), defaults + "/" + e.path().filename().string());
    ASSERT_EQ(kzr_profile_list_profile_dir_init(), 0);
    ASSERT_EQ(kzr_profile_data_init_cfg_parameters(), 0);
  }
  void TearDown() override {
    kzr_profile_list_free_all();
    kzr_db_close_sqlite();
    Base::TearDown();
  }
  // Device path of a profile file.
  static std::string PathOf(int32_t type, const std::string& name) {
    return std::string(kzr_profile_list_get_profile_dir(type)) + "/" + name;
  }
  static void WriteProfile(int32_t type, const std::string& name, const std::string& text) {
    TestRoot::Write(PathOf(type, name), text);
  }
  // A profile file whose name line names the file.
  static void WriteNamed(int32_t type, const std::string& name) {
    WriteProfile(type, name, "name:" + name + "\napn:apn." + name + "\n");
  }
  static void SetSim(const char* plmn, const char* spn, const char* imsi, const char* gid1 = "",
                     const char* gid2 = "") {
    kzr_profile_usim_info* sim = kzr_profile_data_get_usim_info();
    memset(sim, 0, sizeof *sim);
    EXPECT_EQ(kzr_str_copy(sim->plmn, sizeof sim->plmn, plmn), 0);
    EXPECT_EQ(kzr_str_copy(sim->spn, sizeof sim->spn, spn), 0);
    EXPECT_EQ(kzr_str_copy(sim->imsi, sizeof sim->imsi, imsi), 0);
    EXPECT_EQ(kzr_str_copy(sim->gid1, sizeof sim->gid1, gid1), 0);
    EXPECT_EQ(kzr_str_copy(sim->gid2, sizeof sim->gid2, gid2), 0);
  }
  // Sets an integer setting in the database and loads the table again.
  static void SetSetting(const char* column, int32_t value) {
    ASSERT_EQ(kzr_db_update_value("kzr_profile_cfg", column, &value, KZR_DB_TYPE_INT32), 0);
    ASSERT_EQ(kzr_profile_data_init_cfg_parameters(), 0);
  }
  static void SetFlag(const char* column, uint8_t value) {
    ASSERT_EQ(kzr_db_update_value("kzr_profile_cfg", column, &value, KZR_DB_TYPE_BOOL), 0);
    ASSERT_EQ(kzr_profile_data_init_cfg_parameters(), 0);
  }
  // The list's file names in list order.
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    int32_t ids[64];
    int n = kzr_profile_list_get_profile_ids(ids, 64);
    for (int i = 0; i < n; i++)
      names.push_back(kzr_profile_list_get_profile_object(ids[i])->profile_filename);
    return names;
  }
};

using ProfileRoot = ProfileFixture<TestRoot>;
