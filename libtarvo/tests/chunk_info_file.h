// What a session leaves on disk, read from outside the library: the session master-file name
// model and the chunk-info file. Shared by the host tests and the download benchmark.
#ifndef LIBTARVO_TESTS_CHUNK_INFO_FILE_H
#define LIBTARVO_TESTS_CHUNK_INFO_FILE_H

#include <openssl/evp.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

inline std::string Hex(const unsigned char* data, unsigned len, const char* digits) {
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

inline std::string Digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return Hex(out, len, "0123456789abcdef");
}

// The session master-file name model: SHA-1 over the name and the block counter laid into 200
// filler bytes, upper-case hex, ".bin".
inline std::string MasterFileName(const std::string& name, uint32_t counter) {
  std::string input(200, '\0');
  for (unsigned k = 0; k < 200; ++k) input[k] = static_cast<char>((k * k + k + 124) % 255);
  input.replace(0, name.size(), name);
  for (int i = 0; i < 4; ++i) input[name.size() + i] = static_cast<char>(counter >> (8 * i));
  unsigned char out[20];
  unsigned len = 0;
  EVP_Digest(input.data(), input.size(), out, &len, EVP_sha1(), nullptr);
  return Hex(out, len, "0123456789ABCDEF") + ".bin";
}

inline uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The chunks a plain chunk-info file records as (file id, chunk index), by their MD5 or as written
// with their digest still to come, and its downloaded bytes. A file cut short (a write broken off)
// counts its whole records, as the library does.
struct ChunkInfo {
  bool header = false;
  bool whole = false;
  uint32_t downloaded = 0;
  std::set<std::pair<uint32_t, uint32_t>> chunks;
  size_t written = 0;  // of `chunks`, those named as written only
};

// `s` is the file's whole content.
inline ChunkInfo ParseChunkInfo(const std::string& s) {
  ChunkInfo info;
  if (s.size() < 24) return info;
  uint32_t records = U32(s, 4), backups = U32(s, 20);
  size_t at = 24 + 4 * static_cast<size_t>(backups);
  if (s.size() < at) return info;
  info.header = true;
  auto chunk = [&s](size_t from) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[from + 4]) |
                                 static_cast<unsigned char>(s[from + 5]) << 8);
  };
  const size_t end = at + 38 * static_cast<size_t>(records);
  info.whole = s.size() == end;
  for (uint32_t r = 0; r < records && at + 38 <= s.size(); ++r, at += 38)
    info.chunks.insert({U32(s, at), chunk(at)});
  if (s.size() >= end + 4) {
    uint32_t written = U32(s, end);
    info.whole = s.size() == end + 4 + 6 * static_cast<size_t>(written);
    for (at = end + 4; written > 0 && at + 6 <= s.size(); --written, at += 6, ++info.written)
      info.chunks.insert({U32(s, at), chunk(at)});
  }
  info.downloaded = U32(s, 0);
  return info;
}

#endif  // LIBTARVO_TESTS_CHUNK_INFO_FILE_H
