// The session backup file: a round trip, its checksum against every changed byte, its size bound,
// and its file records held to the stored-session limits.
#include <gtest/gtest.h>

#include <string>

#include "session_manager_test_util.h"

namespace {

class BackupTest : public SessionManagerTest {
 protected:
  std::string Path() const { return dir_.file("session_backup.txt"); }
  // A backup of a two-file record marked as a test device.
  session_info* Backed() {
    session_info* info = Record({{1, 5 * kChunk}, {2, 10}});
    info->file_set_info->file_mask[1] = 0;
    info->device_info->test_device = 1;
    snprintf(info->session_name, sizeof(info->session_name), "backed-up");
    EXPECT_EQ(manager_->backup_session_info(Path(), info), eOS_Ok);
    return info;
  }
  tFWXStatus Restore(session_info** out) { return manager_->restore_session_info(Path(), out); }
};

}  // namespace

TEST_F(BackupTest, RoundTrip) {
  session_info* info = Backed();
  session_info* out = nullptr;
  ASSERT_EQ(Restore(&out), eOS_Ok);
  ASSERT_NE(out, info);
  EXPECT_STREQ(out->session_name, "backed-up");
  const fwx_device_info& d = *out->device_info;
  EXPECT_STREQ(d.device_id, "IMEI1");
  EXPECT_STREQ(d.com_ref, info->device_info->com_ref);
  EXPECT_EQ(d.upgrade_mode, info->device_info->upgrade_mode);
  EXPECT_EQ(d.client_type, 1006u);
  EXPECT_EQ(d.test_device, 1);
  EXPECT_EQ(d.report_info, nullptr);
  const file_set_info& set = *out->file_set_info;
  EXPECT_EQ(set.file_nb, 2u);
  EXPECT_STREQ(set.description, "release notes");
  EXPECT_STREQ(set.to_version, "2.0");
  EXPECT_STREQ(set.from_version, "1.0");
  EXPECT_EQ(set.reserved, 77u);
  for (int i = 0; i < 2; ++i) {
    const fwx_file& a = set.file_list[i];
    const fwx_file& b = info->file_set_info->file_list[i];
    EXPECT_EQ(a.file_id, b.file_id);
    EXPECT_STREQ(a.filename, b.filename);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.nb_chunk, b.nb_chunk);
    EXPECT_STREQ(a.version, b.version);
    EXPECT_STREQ(a.checksum, b.checksum);
    EXPECT_EQ(set.file_mask[i], info->file_set_info->file_mask[i]);
  }
}

TEST_F(BackupTest, EveryChangedByteOfTheDescriptionIsDetected) {
  Backed();
  const std::string bytes = ReadWholeFile(Path());
  const size_t described = bytes.size() - 41 - 4;  // the checksum text and the test-device flag
  for (size_t at = 0; at < described; ++at) {
    std::string changed = bytes;
    changed[at] ^= 0x20;
    WriteWholeFile(Path(), changed);
    session_info* out = reinterpret_cast<session_info*>(1);
    ASSERT_EQ(Restore(&out), eOS_CorruptedFileError) << "byte " << at;
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_NE(Log().find("Corrupted file"), std::string::npos);
  // The flag after the checksum is not covered.
  std::string flag = bytes;
  flag[bytes.size() - 4] = 0;
  WriteWholeFile(Path(), flag);
  session_info* out = nullptr;
  ASSERT_EQ(Restore(&out), eOS_Ok);
  EXPECT_EQ(out->device_info->test_device, 0);
  // The stored checksum must be upper case.
  std::string lower = bytes;
  for (size_t i = described; i < described + 40; ++i)
    lower[i] = static_cast<char>(tolower(lower[i]));
  ASSERT_NE(lower, bytes);
  WriteWholeFile(Path(), lower);
  EXPECT_EQ(Restore(&out), eOS_CorruptedFileError);
}

TEST_F(BackupTest, FileBounds) {
  session_info* out = nullptr;
  EXPECT_EQ(Restore(&out), eOS_FileNotFoundError);
  EXPECT_EQ(manager_->remove_session_info(Path()), -1);
  // Bytes past 67584 are never read.
  Backed();
  const std::string bytes = ReadWholeFile(Path());
  WriteWholeFile(Path(), bytes + std::string(70000, 'x'));
  EXPECT_EQ(Restore(&out), eOS_Ok);
  // A file cut inside its items ends early, without reading past the bytes read.
  WriteWholeFile(Path(), bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(Restore(&out), eOS_CorruptedFileError);
  EXPECT_EQ(manager_->remove_session_info(Path()), 0);
}

TEST_F(BackupTest, ForgedFileRecordsAreRefused) {
  // A writer of the file can rewrite its checksum: a name that leaves the repository is refused
  // like one from a server, and a file beyond the stored-session limits like a damaged list.
  const char* names[] = {"../etc/passwd", "a/b", ".."};
  for (const char* name : names) {
    session_info* info = Record({{1, 10}});
    snprintf(info->file_set_info->file_list[0].filename, 50, "%s", name);
    ASSERT_EQ(manager_->backup_session_info(Path(), info), eOS_Ok);
    session_info* out = nullptr;
    EXPECT_EQ(Restore(&out), eOS_CorruptedFileError) << name;
  }
  session_info* big = Record({{1, 10}});
  big->file_set_info->file_list[0].nb_chunk = SessionManager::kMaxStoredChunks + 1;
  ASSERT_EQ(manager_->backup_session_info(Path(), big), eOS_Ok);
  session_info* out = nullptr;
  EXPECT_EQ(Restore(&out), eOS_CorruptedFileError);
}
