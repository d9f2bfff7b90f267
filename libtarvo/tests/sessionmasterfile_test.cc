/*
 * Stores records through SessionMasterFile in scratch directories and checks what comes back,
 * through its own Load and, in some tests, through a separate Python reader of the same files. The
 * damage tests save a record, patch one block file on disk and load again; a patch meant to get
 * past the hash check must end with Rehash, or the load stops at the checksum first. The Save and
 * Load helpers wrap the raw calls, so the tests compare plain vectors and never free a loaded
 * array themselves.
 */
#include "sessionmasterfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filelog.h"
#include "kzr_test_dirs.h"
#include "myhash.h"
#include "tarvo_test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr unsigned kBlock = SessionMasterFile::kBlockSize;

// The bytes depend on size and seed alone, so a test can rebuild the expected data at will. With
// seed 5 they start 0, 17, 33: 5 >> 3, 136 >> 3 and 267 >> 3.
Bytes Payload(unsigned size, unsigned seed) {
  Bytes p(size);
  for (unsigned i = 0; i < size; ++i) p[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
  return p;
}

std::string Sha1Hex(const Bytes& p) {
  unsigned char d[20];
  sha1_digest(p.data(), static_cast<unsigned>(p.size()), d);
  // Twenty digest bytes give 40 digits, and the last place holds the NUL that the conversion to
  // std::string needs.
  char hex[41];
  Bin2Ascii(d, 20, hex, 0);
  return hex;
}

// Two digits per byte turn a name with any bytes, NULs and shell characters included, into one
// plain command-line word.
std::string Hex(const std::string& s) {
  std::string out(2 * s.size(), '\0');
  Bin2Ascii(s.data(), static_cast<int>(s.size()), out.data(), 0);
  return out;
}

// Path of block n, counted from 0. A refused name fails the test but does not stop it, and the
// returned path is then of no use.
std::string BlockPath(const std::string& repo, const std::string& name, unsigned n) {
  std::string file, r;
  EXPECT_TRUE(SessionMasterFile::make_file_and_repository_name(name, repo, n, file, r, nullptr));
  return r + "/" + file;
}

// What the independent Python reader makes of the stored record.
std::string Model(const std::string& repo, const std::string& name) {
  // A shell splits this command and the repository path goes in unquoted, so it must hold no
  // spaces or shell characters.
  std::string command = std::string("/usr/bin/python3 ") + kzr_test_source_dir() +
                        "/libtarvo/tests/masterfile_model.py " + repo + " " + Hex(name);
  FILE* py = popen(command.c_str(), "r");
  if (!py) return "popen failed";
  std::string out;
  char line[4096];
  while (fgets(line, sizeof(line), py)) out += line;
  pclose(py);
  // The final newline goes, so that callers can compare the answer as one line of text.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// An empty payload and a failed load both leave data empty; null_data tells them apart.
struct Loaded {
  tFWXStatus status;
  Bytes data;
  bool null_data;
};

Loaded Load(const std::string& repo, const std::string& name, FileLog* log = nullptr) {
  // Starts out non-null, so a null pointer afterwards shows that Load itself cleared it.
  unsigned char* data = reinterpret_cast<unsigned char*>(1);
  unsigned size = 0;
  Loaded r;
  r.status = SessionMasterFile::Load(name, repo, &data, &size, log);
  r.null_data = data == nullptr;
  if (data) {
    r.data.assign(data, data + size);
    // A loaded array belongs to the caller and is freed with delete[].
    delete[] data;
  }
  return r;
}

tFWXStatus Save(const std::string& repo, const std::string& name, const Bytes& p,
                FileLog* log = nullptr) {
  return SessionMasterFile::Save(name, repo, p.data(), static_cast<unsigned>(p.size()), log);
}

// Makes a patched block pass the hash check again: the first four bytes hold the JSHash of all the
// bytes after them, lowest byte first. The block must have at least four bytes, or the length
// would wrap around.
void Rehash(std::string& block) {
  uint32_t h = JSHash(block.data() + 4, static_cast<unsigned>(block.size() - 4));
  for (int i = 0; i < 4; ++i) block[i] = static_cast<char>(h >> (8 * i));
}

// Writes v lowest byte first, so 307210 (0x4B00A) becomes 0A B0 04 00. The four bytes from `at`
// must lie inside the block.
void PutU32(std::string& block, unsigned at, uint32_t v) {
  for (int i = 0; i < 4; ++i) block[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

TEST(SessionMasterFile, PayloadSizesMatchTheIndependentReader) {
  // The sizes sit on both sides of the block limits. Block 0 takes 307209 payload bytes and a
  // later block 307213, so two blocks hold 614422 and three hold 921635; 1048576 therefore needs a
  // fourth.
  struct Case {
    unsigned size;
    unsigned blocks;
  } cases[] = {{0, 1}, {1, 1}, {307209, 1}, {307210, 2}, {614422, 2}, {614423, 3}, {1048576, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ScratchDir dir;
    std::string repo = dir.path() + "/repo/deep";  // made level by level
    Bytes p = Payload(c.size, c.size);
    ASSERT_EQ(Save(repo, "session-7", p), eOS_Ok);
    std::string model = Model(repo, "session-7");
    EXPECT_EQ(model.substr(0, model.find(" names=")), "blocks=" + std::to_string(c.blocks) +
                                                          " size=" + std::to_string(c.size) +
                                                          " sha1=" + Sha1Hex(p));
    unsigned files = 0;
    for (const auto& e : std::filesystem::directory_iterator(repo)) {
      // Filler brings a block up to full size, even when the payload is empty.
      EXPECT_EQ(e.file_size(), kBlock);
      ++files;
    }
    // An exact count also shows that a finished save leaves no side file behind.
    EXPECT_EQ(files, c.blocks);
    Loaded l = Load(repo, "session-7");
    ASSERT_EQ(l.status, eOS_Ok);
    EXPECT_FALSE(l.null_data);  // an empty payload still comes as an array
    EXPECT_TRUE(l.data == p);
  }
}

// The file names must come out the same in two repositories, while the stored bytes must change
// from one save to the next even for the same payload.
TEST(SessionMasterFile, TwoSavesDifferButNamesDependOnTheNameOnly) {
  ScratchDir dir;
  Bytes p = Payload(1000, 1);
  ASSERT_EQ(Save(dir.file("a"), "rec", p), eOS_Ok);
  std::string first = ReadWholeFile(BlockPath(dir.file("a"), "rec", 0));
  ASSERT_EQ(Save(dir.file("a"), "rec", p), eOS_Ok);
  EXPECT_NE(ReadWholeFile(BlockPath(dir.file("a"), "rec", 0)), first);  // random filler
  ASSERT_EQ(Save(dir.file("b"), "rec", p), eOS_Ok);
  std::string in_a = Model(dir.file("a"), "rec"), in_b = Model(dir.file("b"), "rec");
  EXPECT_EQ(in_a.substr(in_a.find("names=")), in_b.substr(in_b.find("names=")));
  EXPECT_EQ(in_a.find("error"), std::string::npos);
}

TEST(SessionMasterFile, NeverSavedAndDeleted) {
  ScratchDir dir;
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists("none", dir.path(), nullptr));
  Loaded l = Load(dir.path(), "none");
  EXPECT_EQ(l.status, eOS_NoSuchSessionError);
  EXPECT_TRUE(l.null_data);
  // Deleting a record that was never saved counts as success.
  EXPECT_TRUE(SessionMasterFile::Delete("none", dir.path(), nullptr));

  // 700000 bytes take three blocks, so Delete has to find the later ones as well; the empty
  // directory at the end proves it.
  ASSERT_EQ(Save(dir.path(), "rec", Payload(700000, 3)), eOS_Ok);
  EXPECT_TRUE(SessionMasterFile::DoesSessionExists("rec", dir.path(), nullptr));
  EXPECT_TRUE(SessionMasterFile::Delete("rec", dir.path(), nullptr));
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists("rec", dir.path(), nullptr));
  EXPECT_EQ(Load(dir.path(), "rec").status, eOS_NoSuchSessionError);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SessionMasterFile, NameLengthLimit) {
  ScratchDir dir;
  // 196 bytes is the longest name accepted; one more is refused by all five calls below.
  std::string longest(196, 'n'), too_long(197, 'n');
  Bytes p = Payload(10, 4);
  ASSERT_EQ(Save(dir.path(), longest, p), eOS_Ok);
  EXPECT_TRUE(Load(dir.path(), longest).data == p);
  EXPECT_TRUE(SessionMasterFile::DoesSessionExists(longest, dir.path(), nullptr));

  std::string file = "unchanged", repo = "unchanged";
  EXPECT_FALSE(SessionMasterFile::make_file_and_repository_name(too_long, dir.path(), 0, file, repo,
                                                                nullptr));
  // A refusal leaves the output strings as they were.
  EXPECT_EQ(file, "unchanged");
  EXPECT_EQ(Save(dir.path(), too_long, p), eOS_OutOfMemoryError);
  EXPECT_EQ(Load(dir.path(), too_long).status, eOS_OutOfMemoryError);
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists(too_long, dir.path(), nullptr));
  // Here Delete reports failure, unlike for a valid name that has no record.
  EXPECT_FALSE(SessionMasterFile::Delete(too_long, dir.path(), nullptr));
  // Names hold any bytes, NULs included.
  std::string binary("a\0b", 3);
  ASSERT_EQ(Save(dir.path(), binary, p), eOS_Ok);
  EXPECT_TRUE(Load(dir.path(), binary).data == p);
  // If names were cut at the first NUL, "a" would find the record just saved as "a\0b".
  EXPECT_FALSE(SessionMasterFile::DoesSessionExists("a", dir.path(), nullptr));
}

TEST(SessionMasterFile, OversizedPayloadsAreRefused) {
  ScratchDir dir;
  Bytes big(SessionMasterFile::kMaxPayload + 1, 7);
  EXPECT_EQ(Save(dir.path(), "big", big), eOS_FunctionParameterError);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // A stored size above the limit (hash intact) is refused before anything is allocated.
  ASSERT_EQ(Save(dir.path(), "big", Payload(5, 5)), eOS_Ok);
  std::string path = BlockPath(dir.path(), "big", 0);
  std::string block = ReadWholeFile(path);
  // The payload size sits at offset 33 of block 0.
  PutU32(block, 33, SessionMasterFile::kMaxPayload + 1);
  Rehash(block);
  WriteWholeFile(path, block);
  EXPECT_EQ(Load(dir.path(), "big").status, eOS_CorruptedFileError);
}

TEST(SessionMasterFile, DamagedBlocksGiveTheirStatus) {
  const std::string name = "victim";
  const Bytes payload = Payload(700000, 9);  // three blocks
  // A file shorter than a block is reported as corrupted, while one of full length whose hash does
  // not match is a bad checksum. Bytes after the end of a block are ignored, so the longer file
  // still loads.
  struct Damage {
    const char* name;
    void (*apply)(std::string& block);
    tFWXStatus status;
  } damages[] = {
      {"cut short", [](std::string& b) { b.resize(b.size() - 1); }, eOS_CorruptedFileError},
      {"empty", [](std::string& b) { b.clear(); }, eOS_CorruptedFileError},
      {"data byte flipped", [](std::string& b) { b[200000] ^= 0x10; }, eOS_BadChecksumError},
      {"hash flipped", [](std::string& b) { b[2] ^= 0x01; }, eOS_BadChecksumError},
      {"flag flipped", [](std::string& b) { b[12] ^= 0x01; }, eOS_BadChecksumError},
      {"flag cleared, hash fixed",
       [](std::string& b) {
         // Byte 12 is the flag that announces another block. Clearing it in block 0 or 1 ends the
         // chain before 700000 bytes have been read; in block 2 it changes nothing that matters.
         b[12] = 0;
         Rehash(b);
       },
       eOS_Ok},  // adjusted below: the payload then ends early except in the last block
      {"longer file", [](std::string& b) { b += "tail"; }, eOS_Ok},
  };
  for (unsigned n = 0; n < 3; ++n) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(d.name) + " in block " + std::to_string(n));
      // A new directory for each case keeps one damage from showing up in the next.
      ScratchDir dir;
      ASSERT_EQ(Save(dir.path(), name, payload), eOS_Ok);
      std::string path = BlockPath(dir.path(), name, n);
      std::string block = ReadWholeFile(path);
      d.apply(block);
      WriteWholeFile(path, block);
      tFWXStatus expected = d.status;
      if (std::string(d.name) == "flag cleared, hash fixed" && n < 2)
        expected = eOS_CorruptedFileError;
      Loaded l = Load(dir.path(), name);
      EXPECT_EQ(l.status, expected);
      if (expected == eOS_Ok) {
        EXPECT_TRUE(l.data == payload);
      } else {
        // A failed load hands out no partial payload, even when the blocks before the damaged one
        // were good.
        EXPECT_TRUE(l.null_data);
      }
    }
    SCOPED_TRACE("missing block " + std::to_string(n));
    ScratchDir dir;
    ASSERT_EQ(Save(dir.path(), name, payload), eOS_Ok);
    std::filesystem::remove(BlockPath(dir.path(), name, n));
    // A lost block gives the same status as a record that was never saved, whichever of the three
    // it is.
    EXPECT_EQ(Load(dir.path(), name).status, eOS_NoSuchSessionError);
  }
}

TEST(SessionMasterFile, SizeFieldDisagreeingWithTheFlags) {
  ScratchDir dir;
  // Two blocks, but block 0 claims a payload that ends inside it: the flag still announces more.
  ASSERT_EQ(Save(dir.path(), "r", Payload(400000, 1)), eOS_Ok);
  std::string path = BlockPath(dir.path(), "r", 0);
  std::string block = ReadWholeFile(path);
  // The 10 bytes fit in block 0, yet its flag promises block 1, so the two contradict each other.
  PutU32(block, 33, 10);
  Rehash(block);
  WriteWholeFile(path, block);
  EXPECT_EQ(Load(dir.path(), "r").status, eOS_CorruptedFileError);
  // One block claiming more than it holds, with no block after it.
  ASSERT_EQ(Save(dir.path(), "s", Payload(100, 1)), eOS_Ok);
  path = BlockPath(dir.path(), "s", 0);
  block = ReadWholeFile(path);
  // One byte more than the 307209 that block 0 can hold, while its flag says that nothing follows.
  PutU32(block, 33, 307210);
  Rehash(block);
  WriteWholeFile(path, block);
  EXPECT_EQ(Load(dir.path(), "s").status, eOS_CorruptedFileError);
}

TEST(SessionMasterFile, ShorterSaveLeavesOldBlocksUnread) {
  ScratchDir dir;
  ASSERT_EQ(Save(dir.path(), "r", Payload(1048576, 2)), eOS_Ok);
  Bytes small = Payload(50, 8);
  ASSERT_EQ(Save(dir.path(), "r", small), eOS_Ok);
  // Block 3 is the fourth block of the first save. The shorter save does not remove it, and Load
  // never gets there because the new block 0 announces no successor.
  EXPECT_TRUE(std::filesystem::exists(BlockPath(dir.path(), "r", 3)));
  Loaded l = Load(dir.path(), "r");
  ASSERT_EQ(l.status, eOS_Ok);
  EXPECT_TRUE(l.data == small);
  // The 15 characters compared end after the first digit of size=50.
  EXPECT_EQ(Model(dir.path(), "r").substr(0, 15), "blocks=1 size=5");
}

TEST(SessionMasterFile, InterruptedSaveKeepsThePreviousBlock) {
  ScratchDir dir;
  Bytes old = Payload(1000, 6);
  ASSERT_EQ(Save(dir.path(), "r", old), eOS_Ok);
  // A save cut off while writing block 0 leaves only its side file, never a cut block.
  std::string path = BlockPath(dir.path(), "r", 0);
  WriteWholeFile(path + ".tmp", "partial");
  EXPECT_TRUE(Load(dir.path(), "r").data == old);
  Bytes next = Payload(2000, 7);
  ASSERT_EQ(Save(dir.path(), "r", next), eOS_Ok);
  EXPECT_TRUE(Load(dir.path(), "r").data == next);
  // The next save reuses the side file's name and leaves none behind.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // Delete must clear away a leftover side file too, or the directory would not end up empty.
  WriteWholeFile(path + ".tmp", "partial");
  EXPECT_TRUE(SessionMasterFile::Delete("r", dir.path(), nullptr));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SessionMasterFile, UnwritableRepositoryFailsCleanly) {
  ScratchDir dir;
  WriteWholeFile(dir.file("plain"), "x");
  FileLog log(dir.file("m.log"));
  // A directory cannot be made below a regular file, not even by root, so this case needs no
  // permission check.
  EXPECT_EQ(Save(dir.file("plain") + "/repo", "r", Payload(10, 1), &log),
            eOS_DirectoryNotFoundError);
  EXPECT_NE(ReadWholeFile(dir.file("m.log"))
                .find("SessionMasterFile::Save: Failed to create directory '" + dir.file("plain") +
                      "/repo' due to error "),
            std::string::npos);
  // Root ignores permission bits and could write into the 0555 directory, so the case only runs
  // for other users.
  if (geteuid() != 0) {
    mkdir(dir.file("ro").c_str(), 0555);
    EXPECT_EQ(Save(dir.file("ro"), "r", Payload(10, 1)), eOS_DirectoryAuthorizationError);
  }
}

TEST(SessionMasterFile, LogsItsSteps) {
  ScratchDir dir;
  FileLog log(dir.file("m.log"));
  log.SetDebugMode(true);
  // One byte too many for a single block: two blocks hold 614422 bytes, which leaves 614422 -
  // 307210 = 307212 for padding.
  ASSERT_EQ(Save(dir.file("repo"), "r", Payload(307210, 1), &log), eOS_Ok);
  ASSERT_EQ(Load(dir.file("repo"), "r", &log).status, eOS_Ok);
  EXPECT_EQ(Load(dir.file("repo"), "missing", &log).status, eOS_NoSuchSessionError);
  std::string text = ReadWholeFile(dir.file("m.log"));
  // These are looked up as parts of the log, so their order and the text around them are not
  // checked.
  for (const char* line :
       {"SessionMasterFile::Save: Going to save 307210 bytes into 2 blocks and 307212 bytes for "
        "padding.",
        "SessionMasterFile::Save: Processing file 2/2.",
        "SessionMasterFile::Load: Total data size is 307210.",
        "SessionMasterFile::Load: Finished after having read 307210 bytes.",
        "SessionMasterFile::Load: Failed to fill buffer.",
        "SessionMasterFile::MakeSessionMasterFileName('r','"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(SWFile, CopiesTheFileRecord) {
  fwx_file f;
  memset(&f, 'x', sizeof(f));  // texts without a NUL stop at their array's end
  f.file_id = 77;
  f.size = 614401;
  f.nb_chunk = 3;
  strcpy(f.filename, "update.zip");
  strcpy(f.checksum, "0123456789abcdef0123456789abcdef01234567");
  SWFile sw(&f);
  EXPECT_EQ(sw.file_id, 77u);
  EXPECT_EQ(sw.filename, "update.zip");
  EXPECT_EQ(sw.size, 614401u);
  EXPECT_EQ(sw.nb_chunk, 3u);
  // The version array has no NUL at all, so the copy must stop at the array's size instead of
  // reading on into the next field.
  EXPECT_EQ(sw.version, std::string(sizeof(f.version), 'x'));
  EXPECT_EQ(sw.checksum, "0123456789abcdef0123456789abcdef01234567");
  // Expected empty although the record was filled with 'x' beforehand.
  EXPECT_EQ(sw.reserved, "");
}
