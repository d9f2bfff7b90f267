// Files shared between sessions (client type 1010) and the reference file, deleting sessions,
// forgetting every stored session and releasing the manager's records.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "session_manager_test_util.h"

namespace {

class SharingTest : public SessionManagerTest {
 protected:
  void SetUp() override {
    tollen_ = true;
    SessionManagerTest::SetUp();
  }
  SessionManagerTollen& tollen() { return static_cast<SessionManagerTollen&>(*manager_); }
  // The use count the reference file on disk gives, read by a new manager.
  unsigned StoredCount(const std::string& checksum) {
    SessionManagerTollen fresh(repo_, nullptr, "reference.db");
    return fresh.get_file_use_count(checksum);
  }
  bool ReferenceFileExists() {
    return SessionMasterFile::DoesSessionExists("reference.db", repo_, nullptr);
  }
};

DeviceSpec Device(const char* com_ref) {
  DeviceSpec d;
  d.com_ref = com_ref;
  return d;
}

}  // namespace

TEST_F(SharingTest, SessionsShareAWholeFileAndGiveItUpInTurn) {
  session_info* first = Record({{1, 2 * kChunk}});
  const std::string a = first->file_set_info->file_list[0].checksum;
  SmartPointer<Session> s1 = Store(first);
  EXPECT_EQ(tollen().get_file_use_count(a), 1u);
  // The first session's file is whole on disk when the second one is made.
  WriteWholeFile(repo_ + "/f1.bin", WholeFile(1, 2 * kChunk));
  session_info* second = Record({{1, 2 * kChunk}, {3, 10}}, Device("WXYZ-ABCDEFGH"));
  SmartPointer<Session> s2 = Store(second);
  EXPECT_EQ(second->file_set_info->file_mask[0], 0);  // reused, not fetched again
  EXPECT_EQ(second->file_set_info->file_mask[1], 1);
  EXPECT_EQ(tollen().get_file_use_count(a), 2u);
  EXPECT_EQ(StoredCount(a), 2u);
  // A third session keeps another file listed in the reference file to the end.
  session_info* third = Record({{5, 10}}, Device("QQQQ-ABCDEFGH"));
  Store(third);
  const std::string c = third->file_set_info->file_list[0].checksum;
  ASSERT_TRUE(SessionMasterFile::DoesSessionExists(a, repo_, nullptr));

  EXPECT_EQ(manager_->delete_session(first), eOS_Ok);
  EXPECT_EQ(tollen().get_file_use_count(a), 1u);
  EXPECT_TRUE(SessionMasterFile::DoesSessionExists(a, repo_, nullptr));  // still used
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists(first->session_name, repo_, nullptr));
  EXPECT_EQ(StoredCount(a), 1u);

  EXPECT_EQ(manager_->delete_session(second), eOS_Ok);
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists(a, repo_, nullptr));
  EXPECT_EQ(tollen().get_file_use_count(a), 0u);
  EXPECT_EQ(StoredCount(a), 0u);  // gone from the file
  EXPECT_EQ(StoredCount(c), 1u);
  EXPECT_TRUE(std::filesystem::exists(repo_ + "/f1.bin"));  // targets are never removed

  EXPECT_EQ(manager_->delete_session(third), eOS_Ok);
  EXPECT_FALSE(ReferenceFileExists());  // no count left
}

TEST_F(SharingTest, AStoredSessionKeepsItsMaskAndCounts) {
  session_info* stored = Record({{1, 10}, {2, 10}});
  stored->file_set_info->file_mask[1] = 0;
  Store(stored);
  const std::string b = stored->file_set_info->file_list[1].checksum;
  auto again = NewManager();
  session_info* same = Record({{1, 10}, {2, 10}}, {}, again.get());
  again->create_new_session(same);
  EXPECT_EQ(same->file_set_info->file_mask[1], 0);
  EXPECT_EQ(again->get_file_use_count(b), 1u);
  // The formed name is written into the record, so the session can be restored.
  EXPECT_STREQ(same->session_name, stored->session_name);
}

TEST_F(SharingTest, DamagedReferenceTables) {
  // A checksum listed twice keeps its first count; a relation without a count is dropped alone.
  Writer w("reference.db", repo_);
  w << 2u << std::string("X") << 5u << std::string("X") << 7u;
  w << 2u << 42u << std::string("X") << 42u << std::string("Y");
  w.Save();
  auto manager = NewManager();
  auto& t = static_cast<SessionManagerTollen&>(*manager);
  EXPECT_EQ(t.get_file_use_count("X"), 5u);
  EXPECT_EQ(t.delete_reference_relation(42), eOS_Ok);
  EXPECT_EQ(t.get_file_use_count("X"), 4u);
  EXPECT_NE(Log().find("delete_reference_relation: file not found error"), std::string::npos);
  // No relation left: the dump of the table, still 999.
  EXPECT_EQ(t.delete_reference_relation(42), eOS_Ok);
  EXPECT_NE(Log().find("sessoin has no file error"), std::string::npos);

  // Cut inside an entry: the entries read so far stay, the file goes.
  Writer cut("reference.db", repo_);
  cut << 2u << std::string("X") << 5u << std::string("Z");
  cut.Save();
  auto reread = NewManager();
  EXPECT_EQ(reread->get_file_use_count("X"), 5u);
  EXPECT_FALSE(ReferenceFileExists());
}

TEST_F(SessionManagerTest, DeletionWithoutAListEntryAndWithoutARecord) {
  session_info* info = Record({{1, 10}});
  manager_->create_new_session(info);
  SmartPointer<Session> s = manager_->get_session(info);
  ASSERT_TRUE(s->SaveToDisk(info->session_name, repo_));  // stored, but never listed
  EXPECT_EQ(manager_->delete_session(info), eOS_Ok);
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists(info->session_name, repo_, nullptr));
  EXPECT_FALSE(manager_->get_session(info));
  EXPECT_EQ(manager_->delete_session(nullptr), eOS_FileNotFoundError);
}

TEST_F(SharingTest, ClearAllAndCleanUp) {
  session_info* one = Record({{1, 10}});
  session_info* two = Record({{2, 10}}, Device("WXYZ-ABCDEFGH"));
  Store(one);
  Store(two);
  ASSERT_TRUE(ReferenceFileExists());
  manager_->clear_all_session();
  EXPECT_EQ(manager_->load_session_list(repo_, repo_), eOS_NoSuchSessionError);
  EXPECT_FALSE(ReferenceFileExists());
  EXPECT_TRUE(manager_->get_session(one));
  EXPECT_TRUE(manager_->get_session(two));

  session_info probe{};
  snprintf(probe.session_name, sizeof(probe.session_name), "%s", one->session_name);
  size_t logged = Log().size();
  manager_->clean_session();
  EXPECT_FALSE(manager_->get_session(&probe));
  unsigned count = 0;
  session_info* list = nullptr;
  manager_->get_session_list_on_disk(&count, &list);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Log().size(), logged);
}
