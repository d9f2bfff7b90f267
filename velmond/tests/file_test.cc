/*
 * Drives the file helpers against files below a test root. The helpers take paths such as /data/f
 * as they stand, while std::filesystem and raw system calls need the result of kzr_root_path for
 * the same file. A typical test plants files with Write, calls a helper, and then checks its
 * return code and what Slurp reads back; where a replacement may fail halfway, it also lists the
 * folder to find temporary files left behind. The JsonEntry tests feed the entry reader from
 * memory instead and touch no disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_file.h"
#include "kzr_no_space.h"
#include "test_log.h"
#include "test_root.h"

namespace {

class File : public TestRoot {};

TEST_F(File, WholeFileReadsUpToItsLimit) {
  struct {
    size_t file_len;  // SIZE_MAX: no file
    int size;
    int rc;
  } cases[] = {{16, 16, 16}, {17, 16, -1}, {0, 16, 0}, {1023, 1023, 1023}, {SIZE_MAX, 16, -1}};
  for (const auto& c : cases) {
    // The file of the case before has to go, or the SIZE_MAX case would find its 1023 bytes
    // instead of no file.
    std::filesystem::remove(kzr_root_path("/data/f"));
    if (c.file_len != SIZE_MAX) Write("/data/f", std::string(c.file_len, 'a'));
    // Zeroed and longer than the largest case, so strlen below stops at the right place even if
    // the reader puts no terminator after the 16th byte.
    char buf[2048] = {};
    EXPECT_EQ(kzr_system_read_file("/data/f", buf, c.size), c.rc) << c.file_len;
    if (c.rc >= 0) {
      EXPECT_EQ(strlen(buf), c.file_len);
    }
  }
  char buf[4];
  EXPECT_EQ(kzr_system_read_file(nullptr, buf, 4), -1);
  EXPECT_EQ(kzr_system_read_file("/data/f", nullptr, 4), -1);
}

TEST_F(File, SmallFileReaderTakes512BytesAndNoMore) {
  for (int len : {0, 5, 512, 513}) {
    Write("/usr/oem/imsi", std::string(static_cast<size_t>(len), '7'));
    char buf[KZR_WDS_FILE_MAX];
    memset(buf, 'x', sizeof buf);
    // No file has a length of -5, so finding it again after the 513-byte case shows that a refused
    // read leaves the count alone.
    int count = -5;
    int rc = wds_read_file_cont("/usr/oem/imsi", buf, &count);
    EXPECT_EQ(rc, len <= 512 ? 0 : -1) << len;
    EXPECT_EQ(count, len <= 512 ? len : -5) << len;
  }
  int count;
  char buf[KZR_WDS_FILE_MAX];
  EXPECT_EQ(wds_read_file_cont("/usr/oem/missing", buf, &count), -1);
  EXPECT_EQ(wds_read_file_cont("/usr/oem/imsi", buf, nullptr), -1);
}

// A sysfs value as long as the buffer once came back without a terminator.
TEST_F(File, SingleReadAlwaysEndsInATerminator) {
  // 40 characters meet a buffer of 32: 31 are kept and the last byte holds the terminator. The
  // call still returns 0, so a caller cannot tell from the result that the value was cut.
  Write("/data/state", std::string(40, '1'));
  char buf[32];
  // In a zeroed buffer a missing terminator would go unnoticed; among x characters strlen would
  // run past the end.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(kzr_system_read("/data/state", buf, sizeof buf), 0);
  EXPECT_EQ(strlen(buf), 31u);
  // A short value comes back with its newline, so callers that compare it have to allow for that.
  Write("/data/state", "1\n");
  EXPECT_EQ(kzr_system_read("/data/state", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "1\n");
  EXPECT_EQ(kzr_system_read("/data/missing", buf, sizeof buf), -1);
  EXPECT_EQ(kzr_system_read("/data/state", nullptr, 4), -1);
  // With a size of 0 there is no room even for the terminator, so this is an error and not an
  // empty read.
  EXPECT_EQ(kzr_system_read("/data/state", buf, 0), -1);
}

TEST_F(File, WritersReplaceTheWholeFile) {
  for (auto write : {kzr_system_write_file, kzr_writer_file_conte}) {
    // The old content is longer than the new one, so a writer that overwrote it without truncating
    // would leave a tail for Slurp to find.
    Write("/data/w", "a much longer old content\n");
    EXPECT_EQ(write("/data/w", "new"), 0);
    EXPECT_EQ(Slurp("/data/w"), "new");
    // A missing parent folder is an error: the writers do not create it.
    EXPECT_EQ(write("/nodir/w", "x"), -1);
    EXPECT_EQ(write(nullptr, "x"), -1);
    EXPECT_EQ(write("/data/w", nullptr), -1);
  }
}

// A replace in two steps leaves the file as it was until its commit; one dropped, or never
// committed, leaves nothing beside it.
TEST_F(File, ATwoStepReplaceTouchesTheFileOnlyAtItsCommit) {
  // Counts the entries of /data other than w. The new content waits there under another name
  // between begin and commit, so the count is 1 while a replacement is pending and 0 once it is
  // settled.
  const auto beside = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(kzr_root_path("/data")))
      n += e.path().filename() != "w";
    return n;
  };
  Write("/data/w", "old");
  {
    kzr_replace_txn txn;
    ASSERT_EQ(kzr_system_replace_begin(&txn, "/data/w", "new", 3), 0);
    EXPECT_EQ(Slurp("/data/w"), "old");
    EXPECT_EQ(beside(), 1);
    kzr_system_replace_abandon(&txn);
    // Abandoning ends the transaction, so a commit after it has nothing to put in place and fails.
    EXPECT_EQ(kzr_system_replace_commit(&txn), -1);
    EXPECT_EQ(beside(), 0);
    // Begun once more and left pending when the scope closes: the two checks after the brace rely
    // on the destructor of txn to drop the temporary file.
    ASSERT_EQ(kzr_system_replace_begin(&txn, "/data/w", "new", 3), 0);
  }
  EXPECT_EQ(Slurp("/data/w"), "old");
  EXPECT_EQ(beside(), 0);
  kzr_replace_txn txn;
  ASSERT_EQ(kzr_system_replace_begin(&txn, "/data/w", "new", 3), 0);
  EXPECT_EQ(kzr_system_replace_commit(&txn), 0);
  EXPECT_EQ(Slurp("/data/w"), "new");
  EXPECT_EQ(beside(), 0);
  // The object can be used again after its commit. A begin that fails leaves nothing pending, so
  // the commit that follows fails as well.
  EXPECT_EQ(kzr_system_replace_begin(&txn, "/nodir/w", "x", 1), -1);
  EXPECT_EQ(kzr_system_replace_commit(&txn), -1);
}

TEST_F(File, LoggedWriterNamesAFailedWriteInTheCallersWords) {
  LogCapture log;
  EXPECT_EQ(kzr_system_write_logged("/data/w", "on\n"), 0);
  EXPECT_EQ(Slurp("/data/w"), "on\n");
  // With no description given, the log quotes the text itself, its newline written as a backslash
  // and an n. The next call passes "sleep mode", which then stands in the message in place of the
  // text.
  EXPECT_EQ(kzr_system_write_logged("/nodir/a", "lock\n"), -1);
  EXPECT_EQ(kzr_system_write_logged("/nodir/b", "mem\n", KZR_OEM_LOG_MEDIAM, "sleep mode"), -1);
  const std::string text = log.Text();
  EXPECT_EQ(text.find("/data/w"), std::string::npos) << text;
  EXPECT_NE(text.find("writing lock\\n to /nodir/a failed"), std::string::npos) << text;
  EXPECT_NE(text.find("writing sleep mode to /nodir/b failed"), std::string::npos) << text;
}

// A removal that fails says so: its caller must not take the file for gone.
TEST_F(File, RemovalSaysWhetherTheFileIsGone) {
  LogCapture log;
  Write("/data/flag", "");
  EXPECT_EQ(kzr_system_remove_file("/data/flag"), 0);
  EXPECT_FALSE(std::filesystem::exists(kzr_root_path("/data/flag")));
  EXPECT_EQ(kzr_system_remove_file("/data/flag"), 0);  // none was there: none is left
  // Both removals succeeded, the second with no file to remove, and success is not logged.
  EXPECT_EQ(log.Text(), "");
  // What unlink cannot take away stays, and the failure names it.
  std::filesystem::create_directories(kzr_root_path("/data/dir/x"));
  EXPECT_EQ(kzr_system_remove_file("/data/dir"), -1);
  EXPECT_TRUE(std::filesystem::exists(kzr_root_path("/data/dir/x")));
  EXPECT_NE(log.Text().find("removing /data/dir failed"), std::string::npos) << log.Text();
}

TEST_F(File, ReplacingWritesAllOrNothing) {
  Write("/data/r", "old contents\n");
  // Narrowed to 0600 first, so that the check after the replacement would notice a new file that
  // had become readable to others.
  std::filesystem::permissions(kzr_root_path("/data/r"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
  const char bytes[] = {'n', '\0', 'w'};  // binary: the length counts, not a terminator
  EXPECT_EQ(kzr_system_replace_file("/data/r", bytes, sizeof bytes), 0);
  EXPECT_EQ(Slurp("/data/r"), std::string(bytes, sizeof bytes));
  EXPECT_EQ(std::filesystem::status(kzr_root_path("/data/r")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Empty content is valid, and the target need not exist: the call creates it.
  EXPECT_EQ(kzr_system_replace_file("/data/new", "", 0), 0);
  EXPECT_TRUE(Exists("/data/new"));

  // A target that cannot be replaced stays as it was and leaves nothing behind.
  std::filesystem::create_directories(kzr_root_path("/data/dir/keep"));
  EXPECT_EQ(kzr_system_replace_file("/data/dir", "x", 1), -1);
  EXPECT_TRUE(std::filesystem::is_directory(kzr_root_path("/data/dir/keep")));
  EXPECT_EQ(kzr_system_replace_file("/nodir/r", "x", 1), -1);
  EXPECT_EQ(kzr_system_replace_file(nullptr, "x", 1), -1);
  EXPECT_EQ(kzr_system_replace_file("/data/r", nullptr, 1), -1);
  // Comparing the full set of names, rather than looking for the expected ones, is what catches a
  // temporary file left by one of the failed calls above.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kzr_root_path("/data")))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"dir", "new", "r"}));
}

// Copying from a descriptor: what is left to read, up to the bound; beyond it nothing changes.
TEST_F(File, ReplacingFromADescriptorCopiesUpToItsBound) {
  Write("/data/src", "0123456789");
  Write("/data/dst", "old");
  int fd = open(kzr_root_path("/data/src").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // From offset 2, 8 of the 10 bytes are left, which just meets the bound of 8. The result
  // 23456789 shows that the copy starts at the descriptor's position and not at the start of the
  // file.
  ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
  EXPECT_EQ(kzr_system_replace_file_from("/data/dst", fd, 8), 0);
  EXPECT_EQ(Slurp("/data/dst"), "23456789");
  // Rewound, the descriptor has all 10 bytes left against a bound of 9. The call has to fail
  // rather than cut the copy short, and the earlier 8 bytes stay in place.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(kzr_system_replace_file_from("/data/dst", fd, 9), -1);
  EXPECT_EQ(Slurp("/data/dst"), "23456789");
  close(fd);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kzr_root_path("/data")))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"dst", "src"}));
}

// Only a regular file is opened, without waiting and never through a final link.
TEST_F(File, OnlyRegularFilesAreOpened) {
  const std::string dir = kzr_root_path("/data");
  Write("/data/plain", "x");
  // Nobody holds the other end of this FIFO, so an ordinary blocking open for reading or for
  // writing alone would hang the test instead of failing it.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0666), 0);
  std::filesystem::create_directories(dir + "/sub");
  // The link leads to a regular file that opens well under its own name, so the link itself is the
  // one reason left to refuse it.
  std::filesystem::create_symlink(dir + "/plain", dir + "/link");
  const struct {
    const char* name;
    int flags;
    bool opens;
  } kCases[] = {
      {"plain", O_RDONLY, true},          {"new", O_WRONLY | O_CREAT, true},
      {"fifo", O_WRONLY, false},          {"fifo", O_RDWR | O_APPEND | O_CREAT, false},
      {"fifo", O_RDONLY, false},          {"sub", O_RDONLY, false},
      {"link", O_RDWR | O_APPEND, false}, {"missing", O_RDONLY, false},
  };
  // kzr_open_regular resolves its names relative to this descriptor, which therefore has to stay
  // open until the loop is done.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dfd, 0);
  for (const auto& c : kCases) {
    int fd = kzr_open_regular(dfd, c.name, c.flags);
    EXPECT_EQ(fd >= 0, c.opens) << c.name << " " << c.flags;
    if (fd >= 0) close(fd);
  }
  close(dfd);
  // The append helper has to refuse the FIFO too, returning no stream rather than waiting for a
  // reader.
  EXPECT_EQ(kzr_system_open_append("/data/fifo"), nullptr);
  EXPECT_EQ(Slurp("/data/plain"), "x");
}

// What a kill left of an earlier replace goes at the first replace in its folder; files that merely
// look alike stay.
TEST_F(File, ReplacingRemovesTemporaryFilesAKillLeft) {
  // The first two names have .replace- followed by six characters and must go, even
  // gone.replace-000000, whose target is not the file being replaced. The other three stay:
  // "short" has five characters, and a.config and a.XXXXXX lack the marker.
  for (const char* name : {"/data/a.replace-Ab12Cd", "/data/gone.replace-000000", "/data/a.config",
                           "/data/a.replace-short", "/data/a.XXXXXX"})
    Write(name, "x");
  ASSERT_EQ(kzr_system_replace_file("/data/a", "new", 3), 0);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kzr_root_path("/data")))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"a", "a.config", "a.replace-short", "a.XXXXXX"}));
}

// Identity and secrets are the daemon's alone, even in a file that was readable before.
TEST_F(File, PrivateFilesAreOwnerOnly) {
  Write("/data/p", "old");
  // p starts out open to everybody and q does not exist yet, so the loop below covers both the
  // narrowing of an old mode and the mode of a new file.
  std::filesystem::permissions(kzr_root_path("/data/p"), static_cast<std::filesystem::perms>(0666));
  EXPECT_EQ(kzr_system_write_private_file("/data/p", "secret"), 0);
  EXPECT_EQ(kzr_system_write_private_file("/data/q", "secret"), 0);
  for (const char* f : {"/data/p", "/data/q"}) {
    EXPECT_EQ(Slurp(f), "secret");
    EXPECT_EQ(std::filesystem::status(kzr_root_path(f)).permissions(),
              static_cast<std::filesystem::perms>(0600));
  }
}

TEST_F(File, LinkReplacementSwapsLinksAndFilesButNeverADirectory) {
  namespace fs = std::filesystem;
  fs::create_directories(kzr_root_path("/media/a"));
  fs::create_directories(kzr_root_path("/media/b"));
  // Both arguments are given without the root, and the stored link text is the rooted path: the
  // helper maps the target as well as the link's own name.
  ASSERT_EQ(kzr_system_replace_symlink("/tmp/link", "/media/a"), 0);
  EXPECT_EQ(fs::read_symlink(kzr_root_path("/tmp/link")), kzr_root_path("/media/a"));
  // The link now leads to a directory. The helper has to replace the link itself and not follow it
  // into /media/a.
  ASSERT_EQ(kzr_system_replace_symlink("/tmp/link", "/media/b"), 0);
  EXPECT_EQ(fs::read_symlink(kzr_root_path("/tmp/link")), kzr_root_path("/media/b"));
  Write("/tmp/file", "x");
  EXPECT_EQ(kzr_system_replace_symlink("/tmp/file", "/media/a"), 0);
  EXPECT_TRUE(fs::is_symlink(kzr_root_path("/tmp/file")));

  fs::create_directories(kzr_root_path("/tmp/dir/inner"));
  EXPECT_EQ(kzr_system_replace_symlink("/tmp/dir", "/media/a"), -1);
  EXPECT_TRUE(fs::is_directory(kzr_root_path("/tmp/dir/inner")));
  // A missing parent folder is an error here too. The three entries counted below are link, file
  // and dir, so any leftover would make it four.
  EXPECT_EQ(kzr_system_replace_symlink("/missing/link", "/media/a"), -1);
  // Nothing is left beside the links.
  EXPECT_EQ(std::distance(fs::directory_iterator(kzr_root_path("/tmp")), fs::directory_iterator()),
            3);
}

TEST_F(File, DirectoryListingSkipsDirectoriesAndReturnsItsCount) {
  std::filesystem::create_directories(kzr_root_path("/data/profiles/sub"));
  for (const char* n : {"a", "b", "c"}) Write(std::string("/data/profiles/") + n, "x");
  char slots[5][256] = {};
  // Three files meet five slots, one of them NULL. They use up indexes 0 to 2, so the count is 3
  // although two names are stored, and slots[3] has to stay empty. The directory sub takes no
  // slot.
  char* names[5] = {slots[0], slots[1], nullptr, slots[3], slots[4]};
  int used = kzr_system_get_filename_from_dir("/data/profiles", names, 5);
  EXPECT_EQ(used, 3);
  std::set<std::string> got;
  for (int i = 0; i < used; i++)
    if (names[i]) got.insert(names[i]);
  EXPECT_EQ(got.size(), 2u);  // the NULL slot used up one name
  EXPECT_EQ(slots[3][0], '\0');

  char* two[2] = {slots[0], slots[1]};
  EXPECT_EQ(kzr_system_get_filename_from_dir("/data/profiles", two, 2), 2);  // stops when full
  std::filesystem::create_directories(kzr_root_path("/data/empty"));
  // An empty directory is a success with a count of 0; a missing one, an array without slots or a
  // null path gives -1, so callers have to tell 0 from a failure.
  EXPECT_EQ(kzr_system_get_filename_from_dir("/data/empty", two, 2), 0);
  EXPECT_EQ(kzr_system_get_filename_from_dir("/data/none", two, 2), -1);
  EXPECT_EQ(kzr_system_get_filename_from_dir("/data/profiles", two, 0), -1);
  EXPECT_EQ(kzr_system_get_filename_from_dir(nullptr, two, 2), -1);
}

// Entries read one after the other from a file holding `text`.
std::vector<std::pair<int, std::string>> entries(const std::string& text) {
  // Mode "r" makes the stream read-only, so the const_cast does not lead to a write into text.
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  std::vector<std::pair<int, std::string>> out;
  char buf[KZR_JSON_ENTRY_SIZE];
  for (;;) {
    int rc = kzr_file_get_one_json(f, buf);
    // The failing read is recorded before the loop ends, so every expected list closes with {-1,
    // ""}. That also requires the reader to empty buf when it finds no further entry.
    out.emplace_back(rc, buf);
    if (rc < 0) break;
  }
  fclose(f);
  return out;
}

using E = std::vector<std::pair<int, std::string>>;

TEST(JsonEntry, ReadsEntriesByTheMethodFileRules) {
  // A semicolon or the end of the file closes an entry. Spaces and line ends are dropped even
  // inside strings, so "Get Info" becomes GetInfo and the first entry has 27 characters, while a
  // tab is kept. Two slashes discard the rest of the line, also within a string: the http value is
  // cut after its colon, at 11 characters. A single slash just disappears, as in b/c. A lone
  // semicolon gives an empty entry with result 0, which is not the end of the file.
  struct {
    std::string text;
    E want;
  } cases[] = {
      {"{\"req\": \"Get Info\",\r\n \"info\":[]}\n;\n{\"req\":\"b\"}",
       {{27, "{\"req\":\"GetInfo\",\"info\":[]}"}, {11, "{\"req\":\"b\"}"}, {-1, ""}}},
      {"{\"a\":1}; // note\n{\"b\":2};\n", {{7, "{\"a\":1}"}, {7, "{\"b\":2}"}, {-1, ""}}},
      {"// only\n\n   \n// comments\n", {{-1, ""}}},
      {";\n", {{0, ""}, {-1, ""}}},
      {"{\"u\":\"http://x/y\"}\n;\n", {{11, "{\"u\":\"http:"}, {-1, ""}}},
      {"{\"t\":\"a\tb/c\"}\n;\n", {{12, "{\"t\":\"a\tbc\"}"}, {-1, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(entries(c.text), c.want) << c.text;
}

TEST(JsonEntry, OverlongEntryIsCutAndTheRestReadNext) {
  // The first call returns 767 characters and the next one goes on where it stopped: 800 - 767 =
  // 33, up to the semicolon. A caller therefore sees one overlong entry as two.
  std::string text = std::string(800, 'a') + ";\n";
  E got = entries(text);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, 767);
  EXPECT_EQ(got[1], (std::pair<int, std::string>{33, std::string(33, 'a')}));
  EXPECT_EQ(got[2].first, -1);
}

// A write the disk has no room for is counted where a test that fills the disk can read it, and
// only such a write: /dev/full refuses every write for lack of space, a folder refuses it
// otherwise.
TEST_F(File, WritesRefusedForLackOfSpaceAreCounted) {
  // The target is the real device, so it is given without kzr_root_path; only the link lies below
  // the test root.
  std::filesystem::create_symlink("/dev/full", kzr_root_path("/data/full"));
  std::filesystem::create_directories(kzr_root_path("/data/dir"));
  using writer = int (*)(const char*, const char*);
  // kzr_system_write_logged has further parameters with defaults, which a plain function pointer
  // cannot supply, so a lambda without captures adapts it to the common type.
  const writer writers[] = {
      kzr_system_write_file, kzr_system_write_private_file, kzr_writer_file_conte,
      [](const char* path, const char* text) { return kzr_system_write_logged(path, text); }};
  for (const writer w : writers) {
    // The count runs on from one writer to the next, so each round compares with the value it
    // started from.
    const unsigned long before = kzr_no_space_count();
    // Cleared so that an ENOSPC left by the round before cannot pass for this writer's own error.
    errno = 0;
    EXPECT_EQ(w("/data/full", "refused"), -1);
    EXPECT_EQ(kzr_no_space_count(), before + 1);
    EXPECT_EQ(Slurp("/var/no_space_refusals"), std::to_string(before + 1) + "\n");
    EXPECT_EQ(w("/data/dir", "refused"), -1);
    EXPECT_EQ(w("/data/written", "room"), 0);
    EXPECT_EQ(kzr_no_space_count(), before + 1);
  }
  // The count keeps the error the caller reports.
  errno = EIO;
  // ENOSPC is the error being counted, while errno holds EIO. Updating the count may involve calls
  // that set errno, so the old value has to be put back.
  kzr_no_space_note(ENOSPC);
  EXPECT_EQ(errno, EIO);
}

}  // namespace
