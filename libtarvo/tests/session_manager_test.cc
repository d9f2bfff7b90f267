// The session manager over a scratch repository: records and naming, saving and deleting a
// session, the session list on disk, and restoring a stored session, also after a restart.
#include "session_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "session_manager_test_util.h"

namespace {}  // namespace

// The name joins the reference text, the model, a hash over the file checksums and the version
// with '#'; a record in mode 2 adds its from-version.
TEST_F(SessionManagerTest, NamesFormedFromTheRecord) {
  const std::string a = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string b = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
  // The expected hash comes from Python, not from the library's own SHA-1, so an error in that
  // code cannot cancel itself out here.
  std::string uid = Python("import hashlib;print(hashlib.sha1(b\"VANTOLE#" + a + "#" + b +
                           "\").hexdigest().upper())");
  ASSERT_EQ(uid.size(), 40u);
  // The second character after the dash becomes '*' in the first two rows, where the dash is at
  // index 4 or 5. A text that ends too early (ABCD-EFG) or has its dash further on (index 7) goes
  // in unchanged.
  const struct {
    const char* com_ref;
    const char* generic;
  } refs[] = {{"ABCD-EFGHIJKL", "ABCD-E*GHIJKL"},
              {"ABCDE-FGHIJKL", "ABCDE-F*HIJKL"},
              {"ABCD-EFG", "ABCD-EFG"},
              {"ABCDEFG-HIJKLM", "ABCDEFG-HIJKLM"}};
  for (const auto& r : refs) {
    DeviceSpec d;
    d.com_ref = r.com_ref;
    session_info* info = Record({{1, 10}, {2, 10}}, d);
    // The name depends on the checksums only, not on their order, ids or URLs.
    snprintf(info->file_set_info->file_list[0].checksum, 41, "%s", b.c_str());
    // The checksums are stored as b, then a, while the expected hash was taken over a, then b, so
    // get_session_name has to sort them. 41 leaves room for 40 digits and the terminator.
    snprintf(info->file_set_info->file_list[1].checksum, 41, "%s", a.c_str());
    info->file_set_info->file_list[0].file_id = 9;
    snprintf(info->file_set_info->file_list[1].download_url, 20, "http://x/y");
    EXPECT_EQ(manager_->get_session_name(info), std::string(r.generic) + "#M100#" + uid + "#2.0");
  }
  session_info* none = Record({});
  // Without files both the hash and the version stay empty, but their separators remain.
  EXPECT_EQ(manager_->get_session_name(none), "ABCD-E*GHIJKL#M100##");
  DeviceSpec upgrade;
  upgrade.mode = 2;
  session_info* from = Record({{1, 10}}, upgrade);
  std::string name = manager_->get_session_name(from);
  EXPECT_EQ(name.substr(name.size() - 8), "#2.0#1.0");
}

TEST_F(SessionManagerTest, OverlongNamesAreShortenedUniquely) {
  // Texts at their field limits and a from-version: longer than the name field holds.
  DeviceSpec d;
  d.com_ref = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012";
  d.model = "MODELMODELMODELMODELMODELMODE";
  d.to_version = "2222222222222222222222222222a";
  d.mode = 2;
  d.from_version = "1111111111111111111111111111a";
  session_info* one = Record({{1, 10}}, d);
  // The from-versions differ in their last character alone, the part a plain cut would lose. Two
  // names of the full allowed length that share their first 40 characters and still differ show
  // that the shortened form depends on the text cut away.
  d.from_version = "1111111111111111111111111111b";
  session_info* two = Record({{1, 10}}, d);
  std::string first = manager_->get_session_name(one);
  std::string second = manager_->get_session_name(two);
  EXPECT_EQ(first.size(), SessionManager::kMaxNameLength);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(0, 40), second.substr(0, 40));
  manager_->create_new_session(one);
  EXPECT_EQ(std::string(one->session_name), first);
  EXPECT_TRUE(manager_->get_session(one));
}

// The id takes the text as 16-bit little-endian units, shifts unit i left by i bits and combines
// them by exclusive or. "ab" is 0x6261; in "abc" the odd 'c' is the unit 0x0063, shifted to
// 0x00C6, and 0x6261 ^ 0x00C6 = 0x62A7. Empty and null text give 0.
TEST(SessionId, UnitsShiftedByPosition) {
  EXPECT_EQ(create_session_id("ab"), 0x6261u);
  EXPECT_EQ(create_session_id("abc"), 0x62A7u);
  EXPECT_EQ(create_session_id("a"), 0x61u);
  EXPECT_EQ(create_session_id(""), 0u);
  EXPECT_EQ(create_session_id(nullptr), 0u);
}

TEST(SafeMemcpy, NeverOverrunsTheField) {
  char field[8];
  // The fill makes a stray write visible: with a limit of 5 the copy may use 4 characters and a
  // terminator, so field[5] has to stay 'x'.
  memset(field, 'x', sizeof(field));
  safe_memcpy(field, "0123456789", 5);
  EXPECT_STREQ(field, "0123");
  EXPECT_EQ(field[5], 'x');
  safe_memcpy(field, nullptr, 5);
  EXPECT_STREQ(field, "");
  safe_memcpy(field, "abcd", 5);
  EXPECT_STREQ(field, "abcd");
}

TEST_F(SessionManagerTest, Records) {
  file_set_info* set = manager_->create_file_set_info(3);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->file_nb, 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(set->file_mask[i], 1);
  std::vector<char> zeros(3 * sizeof(fwx_file), 0);
  // Fixes the record at 340 bytes, 1020 / 3, so that a change to its layout is noticed here.
  EXPECT_EQ(3 * sizeof(fwx_file), 1020u);
  EXPECT_EQ(memcmp(set->file_list, zeros.data(), zeros.size()), 0);
  free(set->file_list);
  free(set->file_mask);
  free(set);
  EXPECT_EQ(manager_->create_file_set_info(0), nullptr);

  // The list ends at a pair of null pointers. The first test_device entry decides, so a later "1"
  // does not undo a "0"; a null value stops the search before the entry after it; and "11" is not
  // taken for "1".
  const struct {
    std::vector<fwx_report_info> pairs;
    int test_device;
  } cases[] = {
      {{{"a", "b"}, {"test_device", "1"}, {nullptr, nullptr}}, 1},
      {{{"test_device", "0"}, {"test_device", "1"}, {nullptr, nullptr}}, 0},
      {{{"x", nullptr}, {"test_device", "1"}, {nullptr, nullptr}}, 0},
      {{{"test_device", "11"}, {nullptr, nullptr}}, 0},
  };
  for (const auto& c : cases) {
    // The record keeps the pointer to the pairs, as the check below shows, so the array has to
    // outlive the record's use.
    std::vector<fwx_report_info> pairs = c.pairs;
    fwx_device_info* d =
        manager_->create_device_info("id", "model", "ref", "ver", 1, 1006, pairs.data());
    EXPECT_EQ(d->test_device, c.test_device);
    EXPECT_EQ(d->report_info, pairs.data());
  }
  // Over-long texts from a host are cut, never overrun.
  std::string long_text(100, 'z');
  fwx_device_info* d =
      manager_->create_device_info(long_text.c_str(), nullptr, "r", "v", 1, 1006, nullptr);
  EXPECT_EQ(strlen(d->device_id), 29u);
  EXPECT_STREQ(d->model, "");
}

TEST_F(SessionManagerTest, SaveToDiskPayloadAndFailure) {
  session_info* info = Record({{1, 5 * kChunk}, {2, kChunk + 3}});
  manager_->create_new_session(info);
  SmartPointer<Session> s = manager_->get_session(info);
  ASSERT_TRUE(s->SaveToDisk("master", repo_));
  unsigned char* data = nullptr;
  unsigned size = 0;
  ASSERT_EQ(SessionMasterFile::Load("master", repo_, &data, &size, nullptr), eOS_Ok);
  BlowfishStream r;
  SessionMasterFile::KeyStream(r, "master", repo_);
  r.SetBuffer(data, size);
  r.FinalizeKey();
  std::string name, description;
  unsigned reserved = 0, count = 0;
  r >> &name >> &reserved >> &count >> &description;
  EXPECT_EQ(name, "master");
  EXPECT_EQ(reserved, 77u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(description, "release notes");
  for (unsigned i = 0; i < 2; ++i) {
    const fwx_file& f = info->file_set_info->file_list[i];
    unsigned id, fsize, chunks;
    std::string filename, version, checksum;
    r >> &id >> &filename >> &fsize >> &chunks >> &version >> &checksum;
    EXPECT_EQ(id, f.file_id);
    EXPECT_EQ(filename, f.filename);
    EXPECT_EQ(fsize, f.size);
    EXPECT_EQ(chunks, f.nb_chunk);
    EXPECT_EQ(version, f.version);
    EXPECT_EQ(checksum, f.checksum);
  }
  delete[] data;

  // A repository where the master file cannot be written: a plain file stands in its place.
  std::string blocked = dir_.file("blocked");
  WriteWholeFile(blocked, "x");
  EXPECT_FALSE(s->SaveToDisk("master", blocked));
}

TEST_F(SessionManagerTest, DeleteRemovesEverySessionFileButTheTargets) {
  session_info* info = Record({{1, 3 * kChunk}});
  SmartPointer<Session> s = Store(info);
  CreateTargets(*s);
  s->ApplyFileMask(info->file_set_info->file_mask);
  ASSERT_TRUE(Fetch(*s));
  const std::string name = info->session_name;
  const std::string checksum = info->file_set_info->file_list[0].checksum;
  std::vector<std::string> backups;
  // Plants a backup file for each step so that the checks after Delete cannot pass merely because
  // nothing was there. The assertions after the loop do the same for the chunk info file and the
  // two master files.
  for (unsigned step = 1; step <= Session::kLastStep; ++step) {
    backups.push_back(s->backup_file(step));
    WriteWholeFile(backups.back(), "old");
  }
  ASSERT_TRUE(std::filesystem::exists(s->chunk_info_file()));
  ASSERT_TRUE(SessionMasterFile::DoesSessionExists(checksum, repo_, nullptr));
  ASSERT_TRUE(SessionMasterFile::DoesSessionExists(name, repo_, nullptr));
  EXPECT_EQ(s->Delete(name), eOS_Ok);
  for (const std::string& b : backups) EXPECT_FALSE(std::filesystem::exists(b)) << b;
  EXPECT_FALSE(std::filesystem::exists(s->chunk_info_file()));
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists(checksum, repo_, nullptr));
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists(name, repo_, nullptr));
  EXPECT_TRUE(std::filesystem::exists(repo_ + "/f1.bin"));
  EXPECT_TRUE(s->IsDownloadCompleted());
}

TEST_F(SessionManagerTest, SessionListOnDisk) {
  DeviceSpec later;
  later.com_ref = "ZZZZ-ZZZZZZZZ";
  session_info* second = Record({{1, 10}}, later);
  session_info* first = Record({{1, 10}, {2, 20}});
  first->device_info->test_device = 1;
  // Stored in reverse name order, so the order found in the list comes from sorting and not from
  // the time of storing.
  Store(second);
  Store(first);
  std::string first_name = first->session_name, second_name = second->session_name;
  ASSERT_LT(first_name, second_name);

  auto manager = NewManager();
  unsigned count = 0;
  session_info* list = nullptr;
  manager->get_session_list_on_disk(&count, &list);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(std::string(list[0].session_name), first_name);
  EXPECT_EQ(std::string(list[1].session_name), second_name);
  // test_device was set to 1 before the session was stored and comes back as 0: the list does not
  // carry the flag.
  EXPECT_EQ(list[0].device_info->test_device, 0);
  EXPECT_STREQ(list[0].device_info->com_ref, "ABCD-EFGHIJKL");
  EXPECT_EQ(list[0].file_set_info->file_nb, 2u);
  EXPECT_EQ(list[0].file_set_info->reserved, 77u);
  EXPECT_STREQ(list[0].file_set_info->file_list[1].checksum,
               first->file_set_info->file_list[1].checksum);
  EXPECT_STREQ(list[0].file_set_info->file_list[1].download_url, "");
  EXPECT_TRUE(manager->does_exists(&list[1], repo_));

  // Reloads reuse the records of unchanged entries: memory stays bounded and the pointers handed
  // out stay valid.
  file_set_info* handed = list[0].file_set_info;
  for (int i = 0; i < 20; ++i) manager->get_session_list_on_disk(&count, &list);
  EXPECT_EQ(list[0].file_set_info, handed);
  EXPECT_STREQ(handed->description, "release notes");
}

TEST_F(SessionManagerTest, ListFailures) {
  // With no stored session the list's file goes away.
  EXPECT_EQ(manager_->save_session_list(repo_, repo_), eOS_Ok);
  EXPECT_EQ(manager_->load_session_list(repo_, repo_), eOS_NoSuchSessionError);
  // Both outputs start as junk to show that they are reset to 0 and null when there is no list.
  unsigned count = 9;
  session_info* list = reinterpret_cast<session_info*>(1);
  manager_->get_session_list_on_disk(&count, &list);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);

  // A mask value of 256 keeps its low byte; an entry without files has no file set.
  Writer w(repo_, repo_);
  // Two entries follow. In each the eighth value is the number of files: s1 has 1, so a file
  // record comes after it, and s2 has 0. That record ends with the mask 256, or 0x100, whose low
  // byte is 0, so file_mask[0] reads 0.
  w << 2u;
  w << std::string("s1") << std::string("id") << std::string("m") << std::string("r")
    << std::string("v") << 1u << 1006u << 1u << std::string("d") << std::string("2") << 0u
    << std::string("1") << 0u;
  w << 5u << std::string("f.bin") << 10u << 1u << std::string("v") << std::string("C") << 256u;
  w << std::string("s2") << std::string("id") << std::string("m2") << std::string("r")
    << std::string("v") << 1u << 1006u << 0u << std::string("d") << std::string("2") << 0u
    << std::string("1") << 0u;
  w.Save();
  manager_->get_session_list_on_disk(&count, &list);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0].file_set_info->file_mask[0], 0);
  EXPECT_EQ(list[1].file_set_info, nullptr);

  // A damaged block keeps the list; a short one deletes it.
  std::string block = ListBlock();
  std::string bytes = ReadWholeFile(block);
  std::string damaged = bytes;
  damaged[100] ^= 1;
  WriteWholeFile(block, damaged);
  EXPECT_EQ(manager_->load_session_list(repo_, repo_), eOS_BadChecksumError);
  EXPECT_TRUE(std::filesystem::exists(block));
  WriteWholeFile(block, bytes.substr(0, 50));
  EXPECT_EQ(manager_->load_session_list(repo_, repo_), eOS_CorruptedFileError);
  EXPECT_FALSE(std::filesystem::exists(block));
}

// A master file that cannot be read, whether damaged or incoherent, drops its session with its
// files; a new session of the same file set takes its place and starts from zero.
TEST_F(SessionManagerTest, RestoreStartsAnewFromAnUnreadableMasterFile) {
  const std::string long_name(41, 'n');
  // Each row writes one file record whatever count says, so a count of 2 makes the payload end
  // early. The size stays at 10 bytes, which leaves the chunk count to decide: 3496 is accepted
  // and 3497 refused. anew tells whether the stored session is expected to be dropped.
  const struct {
    const char* what;
    unsigned count;
    std::string filename;
    unsigned chunks;
    void (*damage)(const std::string& block);
    bool anew;
  } cases[] = {
      {"too many files", 3498, "f1.bin", 1, nullptr, true},
      {"file name too long", 1, long_name, 1, nullptr, true},
      {"most chunks", 1, "f1.bin", 3496, nullptr, false},
      {"one chunk too many", 1, "f1.bin", 3497, nullptr, true},
      {"cut short", 2, "f1.bin", 1, nullptr, true},
      {"block damaged", 1, "f1.bin", 1,
       [](const std::string& block) {
         std::string bytes = ReadWholeFile(block);
         bytes[100] ^= 1;
         WriteWholeFile(block, bytes);
       },
       true},
      {"block short", 1, "f1.bin", 1,
       [](const std::string& block) { std::filesystem::resize_file(block, 50); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new manager for each row, so a session registered by an earlier row cannot be found in
    // place of the stored file.
    auto manager = NewManager();
    session_info* info = Record({{1, 10}}, {}, manager.get());
    snprintf(info->session_name, sizeof(info->session_name), "restored");
    Writer w("restored", repo_);
    w << std::string("restored") << 0u << c.count << std::string("d");
    w << 1u << c.filename << 10u << c.chunks << std::string("v")
      << std::string(info->file_set_info->file_list[0].checksum);
    w.Save();
    if (c.damage) {
      std::string file, repository;
      SessionMasterFile::make_file_and_repository_name("restored", repo_, 0, file, repository,
                                                       nullptr);
      c.damage(repository + "/" + file);
    }
    SmartPointer<Session> s;
    // restore returns eOS_Ok in every row, also when it had to start over; is_new_session is what
    // tells the two outcomes apart.
    EXPECT_EQ(manager->restore(info, repo_, &s, nullptr, false, false), eOS_Ok);
    EXPECT_EQ(SessionMasterFile::DoesSessionExists("restored", repo_, nullptr), !c.anew);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s->is_new_session(), c.anew);
    EXPECT_EQ(s->DownloadStatus(), 0);
    // Registered: a later lookup finds it.
    EXPECT_EQ(manager->get_session(info).get(), s.get());
    SessionMasterFile::Delete("restored", repo_, nullptr);
  }
  // No master file: registration alone works, and marks the session stored.
  session_info* info = Record({{1, 10}});
  snprintf(info->session_name, sizeof(info->session_name), "only-registered");
  SmartPointer<Session> s;
  // The fifth argument decides what a missing master file means: with false it is an error and s
  // stays empty, with true the session is registered as it stands in the record.
  EXPECT_EQ(manager_->restore(info, repo_, &s, nullptr, false, false), eOS_NoSuchSessionError);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(manager_->restore(info, repo_, &s, nullptr, true, false), eOS_Ok);
  ASSERT_FALSE(s.empty());
  EXPECT_FALSE(s->is_new_session());
}

TEST_F(SessionManagerTest, FileSetsRestoreWouldRefuseAreNotStored) {
  session_info* info = Record({{1, 10}});
  snprintf(info->file_set_info->file_list[0].filename, 50, "%s", std::string(41, 'n').c_str());
  manager_->create_new_session(info);
  // Here 0 is the failure result. A 41-character file name is one that restore rejects, so storing
  // it would give a session that cannot be read back; the refusal leaves neither a master file nor
  // a session list.
  EXPECT_EQ(manager_->save_to_disk(manager_->get_session(info), repo_), 0);
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists(info->session_name, repo_, nullptr));
  EXPECT_FALSE(std::filesystem::exists(ListBlock()));
}

TEST_F(SessionManagerTest, StoredSessionResumesAfterARestart) {
  // The 5 bytes past two chunks make a third, so the session has 4 + 3 = 7 chunks.
  session_info* info = Record({{1, 4 * kChunk}, {2, 2 * kChunk + 5}});
  SmartPointer<Session> s = Store(info);
  CreateTargets(*s);
  s->ApplyFileMask(info->file_set_info->file_mask);
  std::vector<std::pair<unsigned, unsigned short>> fetched;
  for (int i = 0; i < 3; ++i) {
    unsigned id = 0;
    unsigned short chunk = 0;
    ASSERT_EQ(s->GetChunksForDownload(&id, &chunk), 1);
    ASSERT_EQ(
        s->ReportDownloadedChunk(
            id, chunk, Buffer(ChunkBytes(id, chunk, ChunkLength(s->get_file_size(id), chunk)))),
        eOS_Ok);
    fetched.emplace_back(id, chunk);
  }
  // The session handle and then the manager are dropped, so nothing in memory can supply the
  // state; what comes back has been read from disk.
  s = SmartPointer<Session>();
  manager_.reset();

  // A new manager on the same repository finds the session in its list and restores it.
  manager_ = NewManager();
  unsigned count = 0;
  session_info* list = nullptr;
  manager_->get_session_list_on_disk(&count, &list);
  ASSERT_EQ(count, 1u);
  SmartPointer<Session> back;
  ASSERT_EQ(manager_->restore(&list[0], repo_, &back, nullptr, false, true), eOS_Ok);
  ASSERT_FALSE(back.empty());
  EXPECT_FALSE(back->is_new_session());
  unsigned total = 0, downloaded = 0;
  back->GetDownloadedDataStatus(&total, &downloaded);
  // Holds because the three chunks fetched are full ones; the 5-byte tail of file 2 is not among
  // them.
  EXPECT_EQ(downloaded, 3 * kChunk);
  // Progress is in thousandths: 3 of 7 chunks give 3000 / 7 = 428 in integer division.
  EXPECT_EQ(back->DownloadStatus(), 3 * 1000 / 7);
  auto pending = DrainPending(*back);
  EXPECT_EQ(pending.size(), 4u);
  for (const auto& p : pending)
    EXPECT_EQ(std::find(fetched.begin(), fetched.end(), p), fetched.end())
        << p.first << ":" << p.second;
}
