/*
 * Runs the log, the file reads and writes, the errno mapping, the directory helpers and the
 * numbered dumps against real files in a scratch directory. Most log checks read the file back and
 * compare text, with StripStamps removing the part that changes from run to run. The counters that
 * limit repeated log messages belong to FileBuffer itself, not to a log object, so tests that
 * depend on them reset them first.
 */
#include "filelog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "mydebug.h"
#include "tarvo_test_util.h"

namespace {
// Removes the "YYYY/MM/DD hh:mm:ss " stamp that must open every line.
std::string StripStamps(const std::string& text) {
  // A 'd' accepts any digit and every other character must match itself: 20 characters, counting
  // the closing space.
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    for (size_t i = 0; i < shape.size(); ++i) {
      // Past the end of the text the '\0' matches nothing in the shape, so a stamp cut short is
      // reported as bad.
      char c = pos + i < text.size() ? text[pos + i] : '\0';
      bool ok = shape[i] == 'd' ? (c >= '0' && c <= '9') : c == shape[i];
      if (!ok) return "<bad stamp>";
    }
    pos += shape.size();
    size_t end = text.find('\n', pos);
    // The newline stays with its line, so a missing or doubled one shows up in the comparison.
    end = end == std::string::npos ? text.size() : end + 1;
    out += text.substr(pos, end - pos);
    pos = end;
  }
  return out;
}
}  // namespace

TEST(FileLog, WritesStampedTaggedLinesByMode) {
  ScratchDir dir;
  FileLog log(dir.file("fwxdll.log"));
  EXPECT_TRUE(log.AppendInfo("one"));
  EXPECT_FALSE(log.AppendDebug("hidden"));
  EXPECT_TRUE(log.AppendWarning("two\n"));
  // An empty message still writes its tag, padded to ten columns like the others.
  EXPECT_TRUE(log.AppendFatal(""));
  EXPECT_TRUE(log.AppendLog("plain"));
  log.SetDebugMode(true);
  EXPECT_TRUE(log.AppendDebug("shown"));
  EXPECT_EQ(StripStamps(ReadWholeFile(dir.file("fwxdll.log"))),
            "[INFO]    one\n[WARNING] two\n[FATAL]   \nplain\n[DEBUG]   shown\n");
}

TEST(FileLog, LogModeOffTouchesNothingAndDeleteStartsAfresh) {
  ScratchDir dir;
  FileLog log(dir.file("a.log"));
  log.SetLogMode(false);
  EXPECT_FALSE(log.AppendError("x"));
  EXPECT_NE(FileBuffer::Exists(dir.file("a.log")), 1);
  // Logging was off, so the toggle turns it on.
  log.ToggleLogMode();
  log.AppendError("first");
  EXPECT_EQ(log.Delete(), 0);
  log.AppendInfo("only");
  EXPECT_EQ(StripStamps(ReadWholeFile(dir.file("a.log"))), "[INFO]    only\n");
  FileLog nowhere;
  EXPECT_FALSE(nowhere.AppendInfo("lost"));
}

TEST(FileBuffer, ReadLogsAMissingFileOnceUntilReset) {
  ScratchDir dir;
  FileLog log(dir.file("log"));
  FileBuffer::ResetCounters();
  unsigned char buf[4];
  // Starts non-zero so that the check for 0 proves a failed read sets the count.
  unsigned read = 99;
  EXPECT_EQ(FileBuffer::Read(dir.file("nope"), buf, 4, &read, &log), eOS_FileNotFoundError);
  EXPECT_EQ(read, 0u);
  // A different missing path still returns the error but is not logged: the limit is not kept per
  // path.
  EXPECT_EQ(FileBuffer::Read(dir.file("nope2"), buf, 4, &read, &log), eOS_FileNotFoundError);
  std::string text = ReadWholeFile(dir.file("log"));
  EXPECT_NE(text.find("[ERROR]   Failed to open file '" + dir.file("nope") +
                      "' due to non existing path."),
            std::string::npos);
  EXPECT_EQ(text.find("nope2"), std::string::npos);
  FileBuffer::ResetCounters();
  FileBuffer::Read(dir.file("nope3"), buf, 4, &read, &log);
  EXPECT_NE(ReadWholeFile(dir.file("log")).find("nope3"), std::string::npos);
}

TEST(FileBuffer, ReadStopsAtCapacityAndWriteReportsMissingDirectory) {
  ScratchDir dir;
  FileLog log(dir.file("log"));
  FileBuffer::ResetCounters();
  const unsigned char ten[] = "0123456789";
  EXPECT_EQ(FileBuffer::Write(dir.file("ten"), ten, 10, &log), eOS_Ok);
  unsigned char buf[4];
  unsigned read = 0;
  EXPECT_EQ(FileBuffer::Read(dir.file("ten"), buf, 4, &read, nullptr), eOS_Ok);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "0123");
  EXPECT_EQ(FileBuffer::Write(dir.file("no/x"), ten, 10, &log), eOS_FileNotFoundError);
  EXPECT_NE(ReadWholeFile(dir.file("log"))
                .find("[FATAL]   Failed to create file '" + dir.file("no/x") +
                      "' due to non existing path."),
            std::string::npos);
  EXPECT_EQ(FileBuffer::Exists(dir.file("ten")), 1);
  EXPECT_EQ(FileBuffer::Exists(dir.file("none")), 2);
  // "ten" is a regular file, so a path through it gets a different answer from a name that is
  // merely missing.
  EXPECT_EQ(FileBuffer::Exists(dir.file("ten/x")), 4);
}

TEST(FileHelpers, ErrnoMapping) {
  const struct {
    int err;
    tFWXStatus status;
  } cases[] = {{0, eOS_OtherFileSystemError},
               {1, eOS_OtherFileSystemError},
               {ENOENT, eOS_FileNotFoundError},
               {EIO, eOS_HardDiskLowLevelError},
               {EACCES, eOS_DirectoryAuthorizationError},
               {ENOTDIR, eOS_DirectoryNotFoundError},
               {EMFILE, eOS_MaxFileSystemLimitError},
               {ENOSPC, eOS_FileSystemFullError},
               {EROFS, eOS_ReadOnlyFileSystemError},
               {ENAMETOOLONG, eOS_FileNameTooLongError}};
  for (const auto& c : cases) {
    // The mapping takes no argument and reads errno, so it must be set right before the call.
    errno = c.err;
    EXPECT_EQ(errno_to_fwxstatus(), c.status) << c.err;
  }
}

TEST(FileHelpers, CreateDirLevelsThenRemoveEmptied) {
  ScratchDir dir;
  std::string old = std::filesystem::current_path();
  // The relative paths below depend on the working directory. Only EXPECT checks follow until it
  // is restored, so a failure cannot skip the restore.
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(smart_create_dir("a/b"), eOS_Ok);
  EXPECT_EQ(smart_create_dir("a/b"), eOS_Ok);
  EXPECT_EQ(smart_create_dir("f/g"), eOS_Ok);
  WriteWholeFile("f/file", "x");
  EXPECT_EQ(smart_create_dir("f/file/sub/deeper"), eOS_DirectoryNotFoundError);
  std::filesystem::current_path(old);
  // An empty directory counts 2, for "." and "..".
  EXPECT_EQ(get_dir_entry_count(dir.file("a/b")), 2);
  EXPECT_EQ(get_dir_entry_count(dir.file("missing")), -1);
  EXPECT_EQ(smart_rm_dir(dir.file("a/b")), eOS_Ok);
  // Removing a/b left its parent empty, so that went too.
  EXPECT_NE(FileBuffer::Exists(dir.file("a")), 1);
  // A directory that still holds a file is left alone, and this counts as success.
  EXPECT_EQ(smart_rm_dir(dir.file("f")), eOS_Ok);
  EXPECT_EQ(FileBuffer::Exists(dir.file("f/file")), 1);
}

TEST(DebugSaveBuf, WritesTheFirstFreeNumberedName) {
  ScratchDir dir;
  std::string prefix = dir.file("dump");
  EXPECT_EQ(debug_save_buf(prefix.c_str(), "abc", 3), 0);
  EXPECT_EQ(debug_save_buf(prefix.c_str(), "de", 2), 0);
  EXPECT_EQ(ReadWholeFile(prefix + "-00000000000"), "abc");
  EXPECT_EQ(ReadWholeFile(prefix + "-00000000001"), "de");
  // The suffix is a dash and 11 digits, so the full name would be 988 + 12 = 1000 characters,
  // which is refused.
  std::string too_long(988, 'p');
  EXPECT_EQ(debug_save_buf(too_long.c_str(), "x", 1), -1);
}
