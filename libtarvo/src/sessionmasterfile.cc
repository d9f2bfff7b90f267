/*
 * Stores one named record as a run of fixed-size block files and puts it back together. Save cuts
 * the payload into blocks, adds header and filler, hashes each block and writes it through a
 * temporary file. Load reads the same numbered files, checks length and hash, and follows the
 * continuation flag to the last one. Both take their paths from BlockPath, as do the existence
 * check and Delete, so a name, repository and block number must give the same path on every call.
 * KeyStream and SWFile do not touch the block files.
 */
#include "sessionmasterfile.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "blowfishstream.h"
#include "filelog.h"
#include "mybuffer.h"
#include "myhash.h"
#include "myrandom.h"

namespace {

constexpr unsigned kNameInput = 200;
constexpr unsigned kHashedFrom = 4;
constexpr unsigned kFlagOffset = 12;
// Sum of the fields Save writes first: 4 hash, 8 random, 1 flag and 20 random bytes. A change to
// those writes must be matched here and in kFlagOffset, since Load reads by offset.
constexpr unsigned kDataOffset = 33;
constexpr unsigned kDataArea = SessionMasterFile::kBlockSize - kDataOffset;  // 307213
constexpr unsigned kSizeField = 4;

// The hash skips its own four bytes, so storing the result does not change what was hashed.
uint32_t BlockHash(const unsigned char* block) {
  return JSHash(reinterpret_cast<const char*>(block + kHashedFrom),
                SessionMasterFile::kBlockSize - kHashedFrom);
}

uint32_t GetU32(const unsigned char* p) {
  // The top byte is cast before the shift because a byte of 128 or more shifted by 24 would
  // overflow a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Random(Buffer& out, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out << static_cast<unsigned char>(myrandom(256));
}

bool BlockPath(const std::string& name, const std::string& repository, tUInt32 n, std::string* path,
               FileLog* log) {
  std::string file, repo;
  if (!SessionMasterFile::make_file_and_repository_name(name, repository, n, file, repo, log))
    return false;
  *path = repo + "/" + file;
  return true;
}

// Flushes the file's data to the disk before it is renamed over the previous block.
bool SyncFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  // close may overwrite errno, and WriteBlock turns the errno of a failed fsync into its status.
  int err = errno;
  close(fd);
  errno = err;
  return ok;
}

// The temporary file lies beside the target, so rename stays within one directory and swaps the
// block in one step. It runs only after the write and the flush have succeeded; otherwise the old
// block stays in place.
tFWXStatus WriteBlock(const std::string& path, const unsigned char* block, FileLog* log) {
  std::string aside = path + ".tmp";
  tFWXStatus status = FileBuffer::Write(aside, block, SessionMasterFile::kBlockSize, log);
  if (status == eOS_Ok && (!SyncFile(aside) || rename(aside.c_str(), path.c_str()) != 0)) {
    status = errno_to_fwxstatus();
    FileBuffer::LogErrorFromErrno(true, path, "Failed to write data to", log);
  }
  // Runs after errno has been turned into a status, because unlink may change errno.
  if (status != eOS_Ok) unlink(aside.c_str());
  return status;
}

void Error(FileLog* log, const std::string& text) {
  if (log) log->AppendError(text);
}

void Debug(FileLog* log, const std::string& text) {
  if (log) log->AppendDebug(text);
}

}  // namespace

bool SessionMasterFile::make_file_and_repository_name(const std::string& name,
                                                      std::string repository, tUInt32 counter,
                                                      std::string& file_name,
                                                      std::string& repository_name, FileLog* log) {
  // 196 name bytes and the 4 counter bytes just fill the 200-byte input; a longer name would make
  // the copies below run past it.
  if (name.size() > kMaxName) return false;
  unsigned char input[kNameInput];
  // The filler depends on k alone (124, 126, 130, ...), so the digest can be repeated. Changing
  // the formula would change every file name and leave stored records unfound.
  for (unsigned k = 0; k < kNameInput; ++k)
    input[k] = static_cast<unsigned char>((k * k + k + 124) % 255);
  memcpy(input, name.data(), name.size());
  // The counter follows the name directly: for "abc" and block 1, bytes 3 to 6 become 1, 0, 0, 0.
  // The repository is not hashed, so one name gives equal file names in different directories.
  PutU32(input + name.size(), counter);
  unsigned char digest[20];
  sha1_digest(input, sizeof(input), digest);
  char hex[41];
  Bin2Ascii(digest, sizeof(digest), hex, 1);
  file_name = std::string(hex) + ".bin";
  repository_name = repository;
  Debug(log, "SessionMasterFile::MakeSessionMasterFileName('" + name + "','" + repository + "','" +
                 std::to_string(counter) + "'): = '" + repository + "/" + file_name + "'.");
  return true;
}

bool SessionMasterFile::DoesSessionExists(const std::string& name, std::string repository,
                                          FileLog* log) {
  std::string path;
  // Looks at block 0 only; later blocks and the contents are not checked.
  return BlockPath(name, repository, 0, &path, log) && FileBuffer::Exists(path) == 1;
}

bool SessionMasterFile::Delete(const std::string& name, std::string repository, FileLog* log) {
  // Covers more than Save can write, since the largest payload needs 4 blocks. Results of unlink
  // are ignored, so a block that does not exist is no failure.
  for (tUInt32 n = 0; n < kDeletedBlocks; ++n) {
    std::string path;
    if (!BlockPath(name, repository, n, &path, log)) return false;
    unlink(path.c_str());
    unlink((path + ".tmp").c_str());  // left by a save that was cut off
  }
  return true;
}

tFWXStatus SessionMasterFile::Save(const std::string& name, const std::string& repository,
                                   const unsigned char* data, unsigned int size, FileLog* log) {
  if (name.size() > kMaxName) return eOS_OutOfMemoryError;
  if (size > kMaxPayload) {
    Error(log, "SessionMasterFile::Save: Refusing " + std::to_string(size) +
                   " bytes, more than a master file holds.");
    return eOS_FunctionParameterError;
  }
  std::unique_ptr<unsigned char[]> area(new unsigned char[kBlockSize]);
  Buffer block(area.get(), static_cast<int>(kBlockSize));
  uint64_t total = uint64_t{size} + kSizeField;
  // Rounds up, counting the size field as data. A payload of 307209 bytes fills one block exactly;
  // 307210 needs two, with 307212 bytes of filler. An empty payload still takes one block.
  uint32_t blocks = static_cast<uint32_t>((total + kDataArea - 1) / kDataArea);
  uint32_t filler = static_cast<uint32_t>(uint64_t{blocks} * kDataArea - total);
  Debug(log, "SessionMasterFile::Save: Going to save " + std::to_string(size) + " bytes into " +
                 std::to_string(blocks) + " blocks and " + std::to_string(filler) +
                 " bytes for padding.");
  tFWXStatus status = smart_create_dir(repository);
  if (status != eOS_Ok) {
    std::string text = "SessionMasterFile::Save: Failed to create directory '" + repository +
                       "' due to error " + std::to_string(errno) + ".";
    if (log) status > eOS_FatalError ? log->AppendFatal(text) : log->AppendError(text);
    return status;
  }
  unsigned done = 0;
  for (uint32_t n = 0; n < blocks; ++n) {
    Debug(log, "SessionMasterFile::Save: Processing file " + std::to_string(n + 1) + "/" +
                   std::to_string(blocks) + ".");
    block.Seek(0);
    // Holds the place of the hash, which can be computed only once the rest of the block is
    // filled.
    block << 0u;
    Random(block, 8);
    block << static_cast<unsigned char>(n + 1 < blocks ? 1 : 0);
    Random(block, 20);
    if (n == 0) block << size;
    // Block 0 has room for 307209 payload bytes because the size field comes first, later blocks
    // for 307213.
    unsigned take = std::min<unsigned>(size - done, kBlockSize - block.WriteIndex());
    if (take > 0) memcpy(area.get() + block.WriteIndex(), data + done, take);
    done += take;
    // memcpy went past the Buffer, so its index is moved by hand; the filler would otherwise
    // overwrite the payload.
    block.Seek(block.WriteIndex() + take);
    // True only in the last block. Without the filler, bytes of the previous block would remain in
    // the reused area.
    if (done == size) Random(block, kBlockSize - block.WriteIndex());
    // Must stay the last change to the block, or Load will find a hash difference.
    PutU32(area.get(), BlockHash(area.get()));
    std::string path;
    if (!BlockPath(name, repository, n, &path, log)) return eOS_OutOfMemoryError;
    Debug(log, "SessionMasterFile::Save: Processing input file '" + path + "' (" +
                   std::to_string(n) + ") for '" + name + "'.");
    status = WriteBlock(path, area.get(), log);
    if (status != eOS_Ok) return status;
  }
  // Higher-numbered files of an earlier, longer save may remain. Load does not reach them, as it
  // stops at the block whose flag is 0.
  return eOS_Ok;
}

tFWXStatus SessionMasterFile::Load(const std::string& name, const std::string& repository,
                                   unsigned char** data, unsigned int* size, FileLog* log) {
  *data = nullptr;
  *size = 0;
  std::unique_ptr<unsigned char[]> area(new unsigned char[kBlockSize]);
  std::unique_ptr<unsigned char[]> out;
  unsigned got = 0;
  // Ends after a few rounds: a block with flag 0 returns either way, and one with flag 1 adds a
  // full data area until the announced size is reached.
  for (uint32_t n = 0;; ++n) {
    std::string path;
    if (!BlockPath(name, repository, n, &path, log)) return eOS_OutOfMemoryError;
    Debug(log, "SessionMasterFile::Load: Processing input file '" + path + "' (" +
                   std::to_string(n) + ") for '" + name + "'.");
    unsigned read = 0;
    if (FileBuffer::Read(path, area.get(), kBlockSize, &read, log) != eOS_Ok) {
      Error(log, "SessionMasterFile::Load: Failed to fill buffer.");
      // Any read failure gives this status, including one on a later block of a record whose first
      // block was read.
      return eOS_NoSuchSessionError;
    }
    if (read < kBlockSize) {
      Error(log,
            "SessionMasterFile::Load: Inconsistent Session Master File size encountered "
            "for '" +
                path + "' with " + std::to_string(read) + " bytes.\n");
      return eOS_CorruptedFileError;
    }
    // Checked before the flag and the size are used, so both come from a block that matches its
    // hash.
    if (BlockHash(area.get()) != GetU32(area.get())) {
      Error(log, "SessionMasterFile::Load: Hash difference detected while reading '" + path + "'.");
      return eOS_BadChecksumError;
    }
    bool more = area[kFlagOffset] != 0;
    unsigned pos = kDataOffset;
    if (n == 0) {
      uint32_t announced = GetU32(area.get() + kDataOffset);
      pos += kSizeField;
      // Bounds the allocation below, as the size comes from the file.
      if (announced > kMaxPayload) {
        Error(log, "SessionMasterFile::Load: Read datasize (" + std::to_string(announced) +
                       " bytes) higher than watchdog.");
        return eOS_CorruptedFileError;
      }
      Debug(log, "SessionMasterFile::Load: Total data size is " + std::to_string(announced) + ".");
      *size = announced;
      // Held by the unique_ptr until success, so error returns free it. A size of 0 still gives a
      // non-null array that the caller must delete.
      out.reset(new unsigned char[announced]);
    }
    unsigned take = std::min<unsigned>(*size - got, kBlockSize - pos);
    if (take > 0) memcpy(out.get() + got, area.get() + pos, take);
    got += take;
    // Flag and size must agree: data complete while the flag announces another block is an error,
    // as is a flag of 0 with data outstanding.
    if (got == *size) {
      if (more) {
        Error(log,
              "SessionMasterFile::Load: Read all data but still need to read remaining "
              "blocks.\n");
        *size = 0;
        return eOS_CorruptedFileError;
      }
      Debug(log, "SessionMasterFile::Load: Finished after having read " + std::to_string(got) +
                     " bytes.");
      *data = out.release();
      return eOS_Ok;
    }
    if (!more) {
      *size = 0;
      return eOS_CorruptedFileError;
    }
  }
}

// Adds three pieces of key material in a fixed order and leaves the key unfinalized, so that the
// caller can still add stored bytes.
void SessionMasterFile::KeyStream(BlowfishStream& stream, const std::string& name,
                                  const std::string& repository) {
  auto bytes = [](const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  };
  stream.SetKey(bytes(name), static_cast<unsigned>(name.size()));
  stream.SetKey(bytes(repository), static_cast<unsigned>(repository.size()));
  std::string joined = name + repository;
  unsigned char digest[20];
  sha1_digest(joined.data(), static_cast<unsigned>(joined.size()), digest);
  stream.SetKey(digest, sizeof(digest));
  // Unlike a plain memset before return, this call is not optimized away.
  OPENSSL_cleanse(digest, sizeof(digest));
}

// Text fields are copied up to their first NUL, or to the full field size when there is none, so
// an unterminated field is not read past its end. The file pointer must not be null.
SWFile::SWFile(const fwx_file* file)
    : file_id(file->file_id),
      filename(file->filename, strnlen(file->filename, sizeof(file->filename))),
      size(file->size),
      nb_chunk(file->nb_chunk),
      version(file->version, strnlen(file->version, sizeof(file->version))),
      checksum(file->checksum, strnlen(file->checksum, sizeof(file->checksum))) {}
