/*
 * Exercises the settings database through its C interface, with a scratch directory standing in
 * for the device's file system. The fixture points KZR_ROOT at a fresh directory and writes a
 * defaults file there. No test opens the database itself: the first call that needs it does so and
 * builds tables from the defaults files. After kzr_db_close_sqlite the next call opens it again,
 * which is how tests check what reached the disk. Struct descriptors map fields to columns, and a
 * failing call is expected to leave both the fields and the stored values alone.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "kzr_db.h"
#include "kzr_root.h"
#include "kzr_test_scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDb = "/kzr-resource/resource/sqlite3/user_info.db3";
constexpr const char* kBackup = "/tmp/backup_dir/user_info.db3";

// The settings structure of a made-up module, one field of each value type.
struct Demo {
  uint8_t flag;
  int16_t level;
  int32_t mode;
  int64_t big;
  uint32_t mask;
  char name[16];
  // Holds five characters and a terminator, so the eleven-character default "hello world" has to
  // be cut on loading.
  char small[6];
};

// Gives each test its own root, defaults file and zeroed Demo. The open database belongs to the
// process rather than to the fixture, so it has to be closed between tests.
class Db : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kzr_test_mkdtemp("kzr_db");
    // A fatal failure in SetUp skips the test body, so no test runs against an empty root path.
    ASSERT_FALSE(root_.empty());
    setenv("KZR_ROOT", root_.c_str(), 1);
    // Makes the parent sqlite3 directory as well, which is where the database file itself goes.
    fs::create_directories(kzr_root_path("/kzr-resource/resource/sqlite3/default"));
    // Each line is a column name, a type and a default. The odd ones are deliberate inputs: a
    // comment, a CRLF ending, a blank line, a default with a space in it, a text column with no
    // default, and a mask of 4000000000, which is above the int32 maximum of 2147483647.
    WriteTable("demo",
               "# a module's settings\n"
               "flag int 1\n"
               "level int -2\n"
               "mode int 3\r\n"
               "big int 1234567890123\n"
               "\n"
               "mask int 4000000000\n"
               "name text hello world\n"
               "small text hello world\n"
               "empty text\n");
  }
  void TearDown() override {
    // Close while the root still exists and KZR_ROOT still names it; otherwise the next test would
    // go on using a handle to this test's deleted file.
    kzr_db_close_sqlite();
    unsetenv("KZR_ROOT");
    std::error_code ec;
    EXPECT_TRUE(kzr_test_remove_tree(root_, ec)) << ec.message();
  }
  void WriteTable(const std::string& table, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete on return. Opening it truncates, so writing the same table again replaces its text.
    std::ofstream(kzr_root_path("/kzr-resource/resource/sqlite3/default/" + table + ".tbl"))
        << text;
  }
  // Each entry gives the field's address, column name, type, size in bytes and the id that selects
  // the column in single-column calls. The empty entry ends the list. Only addresses of demo_ are
  // taken, which is fine although demo_ is declared, and so initialised, further down.
  kzr_db_column_desc cols_[8] = {
      {&demo_.flag, "flag", KZR_DB_TYPE_BOOL, 1, 0},
      {&demo_.level, "level", KZR_DB_TYPE_INT16, 2, 1},
      {&demo_.mode, "mode", KZR_DB_TYPE_INT32, 4, 2},
      {&demo_.big, "big", KZR_DB_TYPE_INT64, 8, 3},
      {&demo_.mask, "mask", KZR_DB_TYPE_UINT32, 4, 4},
      {demo_.name, "name", KZR_DB_TYPE_STRING, sizeof demo_.name, 5},
      {demo_.small, "small", KZR_DB_TYPE_STRING, sizeof demo_.small, 6},
      {},
  };
  kzr_db_table_desc desc_ = {"demo", cols_};
  Demo demo_ = {};
  std::string root_;
};

TEST_F(Db, CreatesTablesFromDefaultsAndLoadsEveryValueType) {
  // The first database call of the test: it creates the file and the demo table, then fills demo_
  // from the stored defaults.
  ASSERT_EQ(kzr_db_query_db_init_struct(&desc_), 0);
  EXPECT_TRUE(fs::exists(kzr_root_path(kDb)));
  EXPECT_EQ(demo_.flag, 1);
  EXPECT_EQ(demo_.level, -2);
  EXPECT_EQ(demo_.mode, 3);
  EXPECT_EQ(demo_.big, 1234567890123);
  EXPECT_EQ(demo_.mask, 4000000000u);
  EXPECT_STREQ(demo_.name, "hello world");
  EXPECT_STREQ(demo_.small, "hello");  // cut to the field, still terminated
  // Filled beforehand, so the empty string below has to come from the call and not from a buffer
  // that was blank already.
  char empty[4] = "xyz";
  EXPECT_EQ(kzr_db_get_value("demo", "empty", empty, KZR_DB_TYPE_STRING, sizeof empty), 0);
  EXPECT_STREQ(empty, "");
}

TEST_F(Db, WrittenValuesReadBackAfterTheDatabaseIsReopened) {
  ASSERT_EQ(kzr_db_query_db_init_struct(&desc_), 0);
  // The values sit at awkward places in their types: a negative int32, a mask with the top bit
  // set, and the largest int16.
  demo_.mode = -7;
  demo_.mask = 0xfffffffe;
  demo_.level = 32767;
  std::strcpy(demo_.name, "changed");
  // The second argument is a column id from cols_, here 2 for mode; -1 saves all the columns of
  // the descriptor.
  ASSERT_EQ(kzr_db_update_db_from_struct(&desc_, 2), 0);  // mode only
  ASSERT_EQ(kzr_db_update_db_from_struct(&desc_, -1), 0);
  uint8_t on = 0;
  // The save of the whole struct stored flag as 1, so this write of a single column has to replace
  // it with 0.
  ASSERT_EQ(kzr_db_update_value("demo", "flag", &on, KZR_DB_TYPE_BYTE), 0);
  // Without the close, the load below could be answered from the open connection and would say
  // nothing about the file.
  kzr_db_close_sqlite();

  Demo loaded = {};
  kzr_db_column_desc cols[8];
  std::memcpy(cols, cols_, sizeof cols);
  // Moves each field pointer from demo_ to the same offset in loaded. With the usual alignment
  // mode lies at offset 4, so its pointer becomes the address of loaded plus 4. The closing entry
  // has a null field and must stay null to end the list.
  for (auto& c : cols)
    if (c.field)
      c.field = reinterpret_cast<char*>(&loaded) +
                (static_cast<char*>(c.field) - reinterpret_cast<char*>(&demo_));
  kzr_db_table_desc desc = {"demo", cols};
  ASSERT_EQ(kzr_db_query_db_init_struct(&desc), 0);
  EXPECT_EQ(loaded.flag, 0);
  EXPECT_EQ(loaded.mode, -7);
  EXPECT_EQ(loaded.mask, 0xfffffffeu);
  EXPECT_EQ(loaded.level, 32767);
  EXPECT_STREQ(loaded.name, "changed");

  int32_t mode = 0;
  ASSERT_EQ(kzr_db_get_value("demo", "mode", &mode, 3, 4), 0);
  EXPECT_EQ(mode, -7);
  // Cleared first, so the -7 below has to be fetched by the reload of column id 2.
  demo_.mode = 0;
  ASSERT_EQ(kzr_db_reload_value(&desc_, 2), 0);
  EXPECT_EQ(demo_.mode, -7);
}

TEST_F(Db, TextValuesStayDataWhateverTheyHold) {
  // Text that would do harm or change if it were pasted into a statement or a format string:
  // quotes of both kinds, parameter markers, a percent sign and a line break.
  const char* texts[] = {"'; DROP TABLE demo; --", "a\"b'c", "?1 ?2 %s", "line\nbreak"};
  for (const char* text : texts) {
    ASSERT_EQ(kzr_db_update_value("demo", "name", text, KZR_DB_TYPE_STRING), 0);
    char back[64] = "";
    ASSERT_EQ(kzr_db_get_value("demo", "name", back, KZR_DB_TYPE_STRING, sizeof back), 0);
    EXPECT_STREQ(back, text);
  }
  // The table still loads, so the DROP TABLE text was stored and not run.
  EXPECT_EQ(kzr_db_query_db_init_struct(&desc_), 0);
}

TEST_F(Db, RefusesNamesThatAreNotPlainIdentifiersAndLeavesOutputsAlone) {
  // One name for each way to fail: a quote, a space, no characters, a null pointer, and excessive
  // length. The loop tries each as a table and as a column, for reading and for writing.
  const char* bad[] = {"demo\"; DROP TABLE demo; --", "de mo", "", nullptr,
                       "a_name_that_is_far_too_long_to_be_any_table_or_column_of_this_system"};
  int32_t out = 42, v = 5;
  for (const char* name : bad) {
    EXPECT_EQ(kzr_db_get_value(name, "mode", &out, 3, 4), -1);
    EXPECT_EQ(kzr_db_get_value("demo", name, &out, 3, 4), -1);
    EXPECT_EQ(kzr_db_update_value(name, "mode", &v, 3), -1);
    EXPECT_EQ(kzr_db_update_value("demo", name, &v, 3), -1);
  }
  EXPECT_EQ(out, 42);
  // Unknown tables, columns and types read nothing.
  EXPECT_EQ(kzr_db_get_value("nosuch", "mode", &out, 3, 4), -1);
  EXPECT_EQ(kzr_db_get_value("demo", "nosuch", &out, 3, 4), -1);
  EXPECT_EQ(kzr_db_get_value("demo", "mode", &out, 6, 4), -1);
  EXPECT_EQ(kzr_db_get_value("demo", "mode", &out, 3, 2), -1);  // field too small
  EXPECT_EQ(out, 42);
  // A proper read still works after all the refusals: the table survived, and out changes from 42
  // to the default 3 once the call is valid.
  ASSERT_EQ(kzr_db_get_value("demo", "mode", &out, 3, 4), 0);
  EXPECT_EQ(out, 3);
}

TEST_F(Db, FailedLoadOrSaveKeepsFieldsAndTableAsTheyWere) {
  // Shares cols_ with the good descriptor, so a load that touched fields before finding the table
  // missing would show up in demo_.mode.
  kzr_db_table_desc missing = {"nosuch", cols_};
  demo_.mode = 99;
  EXPECT_EQ(kzr_db_query_db_init_struct(&missing), -1);
  EXPECT_EQ(demo_.mode, 99);

  // A column the table lacks fails the whole save; nothing of it is written.
  kzr_db_column_desc cols[] = {{&demo_.mode, "mode", 3, 4, 0}, {&demo_.mask, "gone", 8, 4, 1}, {}};
  kzr_db_table_desc partial = {"demo", cols};
  // The mode column is valid and comes first with the value 99. Reading 3 back afterwards proves
  // that it was not stored ahead of the failure on the second column.
  EXPECT_EQ(kzr_db_update_db_from_struct(&partial, -1), -1);
  EXPECT_EQ(kzr_db_update_db_from_struct(&partial, 7), -1);  // no such column id
  int32_t mode = 0;
  ASSERT_EQ(kzr_db_get_value("demo", "mode", &mode, 3, 4), 0);
  EXPECT_EQ(mode, 3);
  // ...and a load reads what it can, reporting the rest.
  EXPECT_EQ(kzr_db_query_db_init_struct(&partial), -1);
  EXPECT_EQ(demo_.mode, 3);
}

TEST_F(Db, AFaultyDefaultsFileCostsOnlyItsOwnTable) {
  // One file has an unknown type and another a name with a hyphen. They are written before the
  // first database call, since tables are made from the files when the database is opened.
  WriteTable("broken", "rate float 1.5\n");
  WriteTable("other", "on int 1\n");
  WriteTable("bad-name", "on int 1\n");
  int32_t on = 0;
  ASSERT_EQ(kzr_db_get_value("other", "on", &on, 3, 4), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(kzr_db_get_value("broken", "rate", &on, 3, 4), -1);
}

TEST_F(Db, RestoreTakesTheBackupCopyAndIgnoresABadOne) {
  int32_t v = 11;
  ASSERT_EQ(kzr_db_update_value("demo", "mode", &v, 3), 0);
  // The file is copied by plain file operations next, so the connection is closed first to have
  // everything in the file. The copy then holds mode 11.
  kzr_db_close_sqlite();
  fs::create_directories(fs::path(kzr_root_path(kBackup)).parent_path());
  fs::copy_file(kzr_root_path(kDb), kzr_root_path(kBackup));
  v = 22;
  // Opens the database again and moves it on to 22, so that the restored 11 can be told apart from
  // the current value.
  ASSERT_EQ(kzr_db_update_value("demo", "mode", &v, 3), 0);

  WriteTable("later", "x int 7\n");  // shipped after the backup was made
  ASSERT_EQ(kzr_db_restore(), 0);
  ASSERT_EQ(kzr_db_get_value("demo", "mode", &v, 3, 4), 0);
  EXPECT_EQ(v, 11);
  ASSERT_EQ(kzr_db_get_value("later", "x", &v, 3, 4), 0);
  EXPECT_EQ(v, 7);

  v = 33;
  ASSERT_EQ(kzr_db_update_value("demo", "mode", &v, 3), 0);
  // 4096 bytes of x do not start with SQLite's file header, so this is no database. The restore
  // must fail before replacing anything, as it must below when the file is absent, and mode stays
  // 33.
  std::ofstream(kzr_root_path(kBackup), std::ios::trunc) << std::string(4096, 'x');
  EXPECT_EQ(kzr_db_restore(), -1);
  fs::remove(kzr_root_path(kBackup));
  EXPECT_EQ(kzr_db_restore(), -1);
  ASSERT_EQ(kzr_db_get_value("demo", "mode", &v, 3, 4), 0);
  EXPECT_EQ(v, 33);
}

// A copy carries statements of its own in its schema (a trigger runs on every later save, a view
// answers in place of a table): only what the library itself creates is taken.
TEST_F(Db, RestoreTakesOnlyACopyOfTheLibrarysOwnSchema) {
  // Several cases drop this table from the copy, so it has to exist before the first copy is made.
  WriteTable("other", "on int 1\n");
  int32_t v = 11;
  ASSERT_EQ(kzr_db_update_value("demo", "mode", &v, 3), 0);
  const std::string copy = kzr_root_path(kBackup);
  fs::create_directories(fs::path(copy).parent_path());
  // The last member is the return code expected from both the check and the restore, 0 when the
  // copy is taken and -1 when it is refused. The SQL is run on the copy alone.
  struct Case {
    const char* what;
    const char* sql;
    int taken;
  } cases[] = {
      {"as copied", "SELECT 1", 0},
      {"a table the defaults lack, made again", "DROP TABLE other", 0},
      {"trigger", "CREATE TRIGGER t AFTER UPDATE ON demo BEGIN UPDATE demo SET mode = 99; END", -1},
      {"view in place of a table", "DROP TABLE other; CREATE VIEW other AS SELECT 1 AS x", -1},
      {"index", "CREATE INDEX i ON demo (mode)", -1},
      {"table of its own", "CREATE TABLE extra (x)", -1},
      {"column of its own", "ALTER TABLE demo ADD COLUMN extra TEXT", -1},
      {"no table at all",
       "DROP TABLE demo; DROP TABLE other; DROP TABLE usage_history; "
       "DROP TABLE push_device",
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new copy of the live database, so one case's change of schema does
    // not reach the next.
    fs::remove(copy);
    ASSERT_EQ(kzr_db_copy_to(copy.c_str()), 0);
    sqlite3* db = nullptr;
    // Opened with SQLite directly, bypassing the library, to plant a schema that the library would
    // not write. It is closed again before the library looks at the file.
    ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(kzr_db_check_copy(copy.c_str()), c.taken);
    v = 22;
    ASSERT_EQ(kzr_db_update_value("demo", "mode", &v, 3), 0);
    EXPECT_EQ(kzr_db_restore(), c.taken);
    // A write and a read after every restore show whether the live database still behaves. Had the
    // trigger been taken, the update to 33 would have left mode at 99.
    v = 33;
    ASSERT_EQ(kzr_db_update_value("demo", "mode", &v, 3), 0);
    ASSERT_EQ(kzr_db_get_value("demo", "mode", &v, 3, 4), 0);
    EXPECT_EQ(v, 33);
  }
}

// A table stored before its file gained columns gains them at the next open, each holding its
// default, and keeps what it held. Its layout is then a fresh database's, so a copy of it is
// taken, and a copy made before the columns came is taken too, gaining them as it is restored.
TEST_F(Db, ATableGainsTheColumnsItsFileAddsAndCopiesOfEitherLayoutRestore) {
  int32_t v = 11;
  ASSERT_EQ(kzr_db_update_value("demo", "mode", &v, KZR_DB_TYPE_INT32), 0);
  const std::string earlier = kzr_root_path(kBackup) + ".earlier";
  fs::create_directories(fs::path(earlier).parent_path());
  ASSERT_EQ(kzr_db_copy_to(earlier.c_str()), 0);
  // New columns are picked up when the database is opened, so it has to be closed before the
  // defaults file grows.
  kzr_db_close_sqlite();
  std::ofstream(kzr_root_path("/kzr-resource/resource/sqlite3/default/demo.tbl"), std::ios::app)
      << "later int 5\nnote text two words\n";
  int32_t later = 0;
  char note[16] = "";
  ASSERT_EQ(kzr_db_get_value("demo", "later", &later, KZR_DB_TYPE_INT32, sizeof later), 0);
  EXPECT_EQ(later, 5);
  ASSERT_EQ(kzr_db_get_value("demo", "note", note, KZR_DB_TYPE_STRING, sizeof note), 0);
  EXPECT_STREQ(note, "two words");
  ASSERT_EQ(kzr_db_get_value("demo", "mode", &v, KZR_DB_TYPE_INT32, sizeof v), 0);
  EXPECT_EQ(v, 11);

  const std::string copy = kzr_root_path(kBackup);
  ASSERT_EQ(kzr_db_copy_to(copy.c_str()), 0);
  EXPECT_EQ(kzr_db_check_copy(copy.c_str()), 0);
  EXPECT_EQ(kzr_db_check_copy(earlier.c_str()), 0);
  // Replaces the current copy with the earlier one, which lacks the columns later and note, so the
  // restore has to supply them.
  fs::rename(earlier, copy);
  // Changed after the copies were made. The restored copy has no such column, so later must come
  // back as its default 5, not as this 6, while mode returns from 22 to 11.
  later = 6;
  ASSERT_EQ(kzr_db_update_value("demo", "later", &later, KZR_DB_TYPE_INT32), 0);
  v = 22;
  ASSERT_EQ(kzr_db_update_value("demo", "mode", &v, KZR_DB_TYPE_INT32), 0);
  ASSERT_EQ(kzr_db_restore(), 0);
  ASSERT_EQ(kzr_db_get_value("demo", "mode", &v, KZR_DB_TYPE_INT32, sizeof v), 0);
  EXPECT_EQ(v, 11);
  ASSERT_EQ(kzr_db_get_value("demo", "later", &later, KZR_DB_TYPE_INT32, sizeof later), 0);
  EXPECT_EQ(later, 5);
}

// What the device counted is its own: a restore brings the settings of the copy and leaves the
// usage history and counters as they are, so the running call's record is still there to update.
TEST_F(Db, RestoreKeepsWhatTheDeviceCounted) {
  WriteTable("usage_info", "clear_point_tx_bytes int 0\n");
  int32_t v = 11, counter = 5;
  ASSERT_EQ(kzr_db_update_value("demo", "mode", &v, 3), 0);
  ASSERT_EQ(kzr_db_update_value("usage_info", "clear_point_tx_bytes", &counter, 3), 0);
  // The members in order begin with start and end; the last two are the bytes sent and the bytes
  // received.
  kzr_db_usage_record call = {1000, 1500, 1, 0, 100, 200};
  ASSERT_EQ(kzr_db_insert_usage_history_data_internal(&call), 0);
  kzr_db_close_sqlite();
  fs::create_directories(fs::path(kzr_root_path(kBackup)).parent_path());
  fs::copy_file(kzr_root_path(kDb), kzr_root_path(kBackup));

  v = 22, counter = 9;
  ASSERT_EQ(kzr_db_update_value("demo", "mode", &v, 3), 0);
  ASSERT_EQ(kzr_db_update_value("usage_info", "clear_point_tx_bytes", &counter, 3), 0);
  kzr_db_usage_record later = {1000, 1800, 1, 0, 300, 600};
  // The first argument is the end time of the record to replace. The stored 1000-1500 becomes
  // 1000-1800, and the insert below adds a second record that the backup lacks too.
  ASSERT_EQ(kzr_db_update_usage_history_data_internal(1500, &later), 0);
  kzr_db_usage_record next = {2000, 2100, 1, 0, 7, 8};
  ASSERT_EQ(kzr_db_insert_usage_history_data_internal(&next), 0);

  ASSERT_EQ(kzr_db_restore(), 0);
  ASSERT_EQ(kzr_db_get_value("demo", "mode", &v, 3, 4), 0);
  EXPECT_EQ(v, 11);
  ASSERT_EQ(kzr_db_get_value("usage_info", "clear_point_tx_bytes", &counter, 3, 4), 0);
  EXPECT_EQ(counter, 9);
  kzr_db_usage_list all = {};
  ASSERT_EQ(kzr_db_get_usage_total_num_data(nullptr, &all), 0);
  ASSERT_EQ(all.count, 2);
  EXPECT_EQ(all.records[0].end, 1800);
  EXPECT_EQ(all.records[0].rx_bytes, 600u);
  EXPECT_EQ(all.records[1].end, 2100);
  // The list's records are allocated by the call and released by the caller with free.
  free(all.records);
  // The running call knows its record by the end it last stored, 1800. Had the restore brought
  // back the copy's record, which ends at 1500, this update would find nothing.
  kzr_db_usage_record update = {1000, 1900, 1, 0, 400, 700};
  EXPECT_EQ(kzr_db_update_usage_history_data_internal(1800, &update), 0);
  EXPECT_FALSE(fs::exists(kzr_root_path(kBackup) + ".merge"));
}

TEST_F(Db, UsageHistoryKeepsRecordsByRangeInStartOrder) {
  // Inserted out of order, with two records sharing a start, so the result shows sorting by start
  // and then by end. The large byte counts exceed the signed 64-bit maximum, the largest integer
  // SQLite stores, and must still come back unchanged.
  kzr_db_usage_record recs[] = {
      {2000, 2600, 1, 0, 10, 20},
      {1000, 1500, 0, 0, 1, 2},
      {1000, 1400, 0, 0, 1, 1},
      {3000, 3100, 1, 0, 0xffffffffffffff00ull, 0x8000000000000001ull},
  };
  for (const auto& r : recs) ASSERT_EQ(kzr_db_insert_usage_history_data_internal(&r), 0);

  kzr_db_usage_list all = {};
  ASSERT_EQ(kzr_db_get_usage_total_num_data(nullptr, &all), 0);
  ASSERT_EQ(all.count, 4);
  int32_t order[][2] = {{1000, 1400}, {1000, 1500}, {2000, 2600}, {3000, 3100}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(all.records[i].start, order[i][0]);
    EXPECT_EQ(all.records[i].end, order[i][1]);
  }
  EXPECT_EQ(all.records[3].tx_bytes, 0xffffffffffffff00ull);
  EXPECT_EQ(all.records[3].rx_bytes, 0x8000000000000001ull);
  free(all.records);

  kzr_db_usage_record newer = {2000, 2700, 1, 0, 15, 30};
  ASSERT_EQ(kzr_db_update_usage_history_data_internal(2600, &newer), 0);
  // The first update moved the end from 2600 to 2700, so no record matches the old end any more.
  EXPECT_NE(kzr_db_update_usage_history_data_internal(2600, &newer), 0);

  // The record 1000-1400 ends before 1450 and 3000-3100 starts after 2650, so both fall outside.
  kzr_db_usage_range range = {1450, 2650};  // overlaps 1000-1500 and 2000-2700 only
  kzr_db_usage_list some = {};
  ASSERT_EQ(kzr_db_get_usage_total_num_data(&range, &some), 0);
  ASSERT_EQ(some.count, 2);
  EXPECT_EQ(some.records[0].end, 1500);
  EXPECT_EQ(some.records[1].end, 2700);
  EXPECT_EQ(some.records[1].rx_bytes, 30u);
  free(some.records);

  // The limit is exclusive: 1000-1400 goes and 1000-1500 stays, leaving three of the four. A limit
  // of 0, used below, clears the whole history.
  ASSERT_EQ(kzr_db_del_usage_history_record(1500), 0);  // ended before 1500
  kzr_db_usage_list left = {};
  ASSERT_EQ(kzr_db_get_usage_total_num_data(nullptr, &left), 0);
  EXPECT_EQ(left.count, 3);
  free(left.records);
  ASSERT_EQ(kzr_db_del_usage_history_record(0), 0);
  kzr_db_usage_list none = {};
  ASSERT_EQ(kzr_db_get_usage_total_num_data(nullptr, &none), 0);
  EXPECT_EQ(none.count, 0);
  free(none.records);
}

// A call that began in the second the one before it ended: its newest record ends when the
// earlier call's last one does, and updating it leaves the earlier call's record alone.
TEST_F(Db, UsageHistoryUpdateReplacesOnlyTheCallsOwnRecord) {
  const kzr_db_usage_record first = {1000, 1600, 1, 0, 70, 80};
  kzr_db_usage_record second = {1600, 1600, 1, 0, 0, 0};
  ASSERT_EQ(kzr_db_insert_usage_history_data_internal(&first), 0);
  ASSERT_EQ(kzr_db_insert_usage_history_data_internal(&second), 0);
  second = {1600, 1630, 1, 0, 5, 6};
  // Both records end at 1600, so the end alone is ambiguous. The start in the new record, 1600,
  // picks the second one and spares 1000-1600.
  ASSERT_EQ(kzr_db_update_usage_history_data_internal(1600, &second), 0);

  kzr_db_usage_list all = {};
  ASSERT_EQ(kzr_db_get_usage_total_num_data(nullptr, &all), 0);
  ASSERT_EQ(all.count, 2);
  EXPECT_EQ(all.records[0].start, 1000);
  EXPECT_EQ(all.records[0].end, 1600);
  EXPECT_EQ(all.records[0].tx_bytes, 70u);
  EXPECT_EQ(all.records[1].end, 1630);
  EXPECT_EQ(all.records[1].tx_bytes, 5u);
  free(all.records);
}

TEST_F(Db, PushDevicesAreKeptByTokenWithTheirPushTimes) {
  kzr_db_push_dev a = {}, b = {};
  std::strcpy(a.token, "tok-a");
  a.served = 1;
  a.reserved[0] = 0xab;
  std::strcpy(a.message[0], "plan ends soon");
  std::strcpy(b.token, "tok-b");
  ASSERT_EQ(kzr_db_set_dev(&a), 0);
  ASSERT_EQ(kzr_db_set_dev(&b), 0);
  kzr_db_push_dev unterminated = {};
  // Fills the token to its last byte with no terminator, which has to be refused rather than read
  // past the array.
  std::memset(unterminated.token, 'x', sizeof unterminated.token);
  EXPECT_EQ(kzr_db_set_dev(&unterminated), -1);

  kzr_db_push_dev one[1] = {};
  // On the way in count is the room in the array, on the way out the number of devices stored.
  // With room for one and two stored, one entry is filled and count becomes 2.
  kzr_db_push_dev_list list = {one, 1};
  ASSERT_EQ(kzr_db_get_dev_lst(&list), 0);
  EXPECT_EQ(list.count, 2);  // room for one: the count says how many there are
  EXPECT_STREQ(one[0].token, "tok-a");
  EXPECT_EQ(one[0].reserved[0], 0xab);

  char before[20];
  time_t t = time(nullptr);
  struct tm tm;
  // Push times are stored as UTC text in this form. Its fields run from year to second at fixed
  // widths, so comparing strings compares times. The text has 19 characters, hence the buffer of
  // 20.
  strftime(before, sizeof before, "%Y-%m-%d %H:%M:%S", gmtime_r(&t, &tm));
  ASSERT_EQ(kzr_db_update_push_time(&a, 1), 0);
  // Only indexes 0 and 1 would fit the two push times; 2 is refused and the time just set at index
  // 1 stays.
  EXPECT_EQ(kzr_db_update_push_time(&a, 2), -1);
  kzr_db_push_dev got = {};
  ASSERT_EQ(kzr_db_get_dev("tok-a", &got), 0);
  EXPECT_STREQ(got.message[0], "plan ends soon");
  EXPECT_EQ(got.served, 1);
  EXPECT_GE(std::string(got.last_push[1]), before);
  EXPECT_EQ(strlen(got.last_push[1]), 19u);
  ASSERT_EQ(kzr_db_clear_push_time(1), 0);
  ASSERT_EQ(kzr_db_get_dev("tok-a", &got), 0);
  EXPECT_STREQ(got.last_push[1], "");

  ASSERT_EQ(kzr_db_del_dev_by_token("tok-a"), 0);
  EXPECT_EQ(kzr_db_get_dev("tok-a", &got), -1);
  // The token is matched as plain text, so a condition written inside it selects no device.
  EXPECT_EQ(kzr_db_get_dev("' OR 1=1 --", &got), -1);
}

}  // namespace
