// A session manager over a scratch repository, records as a version check leaves them, and
// master files written by hand, for the session manager tests.
#ifndef LIBTARVO_TESTS_SESSION_MANAGER_TEST_UTIL_H
#define LIBTARVO_TESTS_SESSION_MANAGER_TEST_UTIL_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "blowfishstream.h"
#include "session_manager.h"
#include "session_test_util.h"
#include "sessionmasterfile.h"

// Sets up what the session manager tests run on: a scratch repository, a log, a manager, and the
// records and master files given to it. Record turns FileSpecs and a DeviceSpec into a
// session_info, Store has the manager name, register and save it, and Fetch moves one chunk of the
// resulting session. Writer bypasses the manager and stores values a test chose, so that damaged
// tables can be read back. The flag tollen_ must be set before the base SetUp runs, because
// NewManager reads it there.
struct DeviceSpec {
  const char* com_ref = "ABCD-EFGHIJKL";
  const char* model = "M100";
  const char* to_version = "2.0";
  tFWXUpgradeMode mode = 1;
  const char* from_version = "1.0";
};

// The code is pasted between single quotes for the shell, so it must not contain a single quote
// itself. One trailing newline is dropped, which lets a test compare printed output directly.
inline std::string Python(const std::string& code) {
  std::string command = "/usr/bin/python3 -c '" + code + "'";
  FILE* py = popen(command.c_str(), "r");
  if (!py) return "popen failed";
  std::string out;
  char line[4096];
  while (fgets(line, sizeof(line), py)) out += line;
  pclose(py);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A payload keyed as every master file of the manager, stored under `name`.
class Writer {
 public:
  // The key must be complete before the first value is streamed, so it is finished here and not in
  // Save.
  Writer(std::string name, std::string repo) : name_(std::move(name)), repo_(std::move(repo)) {
    SessionMasterFile::KeyStream(s_, name_, repo_);
    s_.FinalizeKey();
  }
  // Values land in the payload in call order; 2u, "X", 5u, "X", 7u is a table of two entries.
  Writer& operator<<(const std::string& v) {
    s_ << v;
    return *this;
  }
  Writer& operator<<(unsigned v) {
    s_ << v;
    return *this;
  }
  // Finalizing comes before Content and WriteIndex are read, so this is the last call on a writer.
  // A failed ASSERT leaves Save but not the calling test.
  void Save() {
    s_.PadAndFinalize();
    ASSERT_EQ(SessionMasterFile::Save(name_, repo_, s_.Content(), s_.WriteIndex(), nullptr),
              eOS_Ok);
  }

 private:
  std::string name_, repo_;
  BlowfishStream s_;
};

inline std::string BlockPath(const std::string& name, const std::string& repo) {
  std::string file, dir;
  SessionMasterFile::make_file_and_repository_name(name, repo, 0, file, dir, nullptr);
  return dir + "/" + file;
}

class SessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The repeat allowance is static, so a value raised by an earlier test would carry over.
    Session::resset_download_repeat_time();
    repo_ = dir_.file("downloaded");
    mkdir(repo_.c_str(), 0755);
    log_ = std::make_unique<FileLog>(dir_.file("fwx.log"));
    log_->SetDebugMode(true);
    manager_ = NewManager();
  }
  // A further manager on the same repository starts with empty memory and knows just what the
  // files tell it, like a restarted client.
  std::unique_ptr<SessionManager> NewManager() {
    if (tollen_) return std::make_unique<SessionManagerTollen>(repo_, log_.get(), "reference.db");
    return std::make_unique<SessionManagerGeneral>(repo_, log_.get(), "reference.db");
  }

  // A record of the manager as a version check leaves it: device, files with their real
  // whole-file checksums.
  session_info* Record(const std::vector<FileSpec>& files, DeviceSpec d = {},
                       SessionManager* m = nullptr) {
    m = m ? m : manager_.get();
    session_info* info = m->create_session_info(static_cast<unsigned>(files.size()));
    info->device_info =
        m->create_device_info("IMEI1", d.model, d.com_ref, "1.0", d.mode, 1006, nullptr);
    file_set_info* set = info->file_set_info;
    if (!set) return info;
    snprintf(set->description, sizeof(set->description), "release notes");
    snprintf(set->to_version, sizeof(set->to_version), "%s", d.to_version);
    snprintf(set->from_version, sizeof(set->from_version), "%s", d.from_version);
    set->reserved = 77;
    for (size_t i = 0; i < files.size(); ++i) {
      fwx_file& f = set->file_list[i];
      f.file_id = files[i].id;
      f.size = files[i].size;
      // Rounds up, so a file of kChunk + 5 bytes has 2 chunks and one of 2 * kChunk also has 2.
      f.nb_chunk = (files[i].size + kChunk - 1) / kChunk;
      snprintf(f.filename, sizeof(f.filename), "f%u.bin", files[i].id);
      snprintf(f.version, sizeof(f.version), "v%u", files[i].id);
      // The content follows from id and size, so two records listing the same pair get the same
      // checksum and can share the file.
      std::string whole = WholeFile(files[i].id, files[i].size);
      unsigned char digest[20];
      sha1_digest(whole.data(), static_cast<unsigned>(whole.size()), digest);
      Bin2Ascii(digest, 20, f.checksum, 0);
      set->file_mask[i] = files[i].mask;
    }
    return info;
  }
  // Names, registers and stores a new session, as a first download start does.
  SmartPointer<Session> Store(session_info* info) {
    // This forms the session name and writes it into the record, so it has to precede the lookup
    // and the save.
    manager_->create_new_session(info);
    SmartPointer<Session> s = manager_->get_session(info);
    EXPECT_EQ(manager_->save_to_disk(s, repo_), 1);
    return s;
  }
  std::string Log() const { return ReadWholeFile(dir_.file("fwx.log")); }
  std::string ListBlock() const { return BlockPath(repo_, repo_); }

  bool tollen_ = false;  // client type 1010: files shared between sessions
  ScratchDir dir_;
  std::string repo_;
  std::unique_ptr<FileLog> log_;
  // Declared last and so destroyed first, while the log it points to and the scratch directory
  // still exist.
  std::unique_ptr<SessionManager> manager_;
};

// Reports the next pending chunk fetched with its real bytes.
inline bool Fetch(Session& s) {
  unsigned id = 0;
  unsigned short chunk = 0;
  if (s.GetChunksForDownload(&id, &chunk) != 1) return false;
  // The size is needed because the last chunk of a file may be shorter than kChunk.
  tUInt32 size = s.get_file_size(id);
  return s.ReportDownloadedChunk(id, chunk,
                                 Buffer(ChunkBytes(id, chunk, ChunkLength(size, chunk)))) == eOS_Ok;
}

#endif  // LIBTARVO_TESTS_SESSION_MANAGER_TEST_UTIL_H
