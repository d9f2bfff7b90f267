#include "kzr_modules/system/kzr_sys_backup_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_no_space.h"

namespace {

struct archive_free {
  void operator()(archive* a) const { archive_read_free(a); }
};
using reader = std::unique_ptr<archive, archive_free>;

struct fd_close {
  int fd;
  ~fd_close() {
    if (fd >= 0) close(fd);
  }
};

constexpr size_t kBlock = 512;

// gzip through the library's own zlib (never an outside program), then tar and nothing else, or
// (raw) the decompressed bytes as they are.
reader open_reader(const std::string& data, bool raw = false) {
  reader a(archive_read_new());
  if (!a || archive_read_support_filter_gzip(a.get()) != ARCHIVE_OK ||
      (raw ? archive_read_support_format_raw(a.get()) : archive_read_support_format_tar(a.get())) !=
          ARCHIVE_OK ||
      archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) {
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive cannot be opened.");
    return nullptr;
  }
  return a;
}

// A path of plain parts: each printable, without "\\" (which a listing would escape), neither
// empty nor "." nor "..", at most parts_max of them.
[[nodiscard]] bool plain_path(std::string_view path, unsigned parts_max) {
  unsigned parts = 0;
  while (true) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || ++parts > parts_max) return false;
    for (char c : part) {
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
    }
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// The member a header names, checked against the kind and bounds a settings archive keeps; the
// header alone decides, before any of its data is read.
[[nodiscard]] bool member_of(archive* a, archive_entry* e, const kzr_sys_archive_limits& lim,
                             uint64_t* total, kzr_sys_archive_member* m) {
  const char* why = nullptr;
  const char* path = archive_entry_pathname(e);
  std::string_view name = path ? path : "";
  int format = archive_format(a);
  mode_t type = archive_entry_filetype(e);
  if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
    why = "not gzip";
  } else if (format != ARCHIVE_FORMAT_TAR_GNUTAR && format != ARCHIVE_FORMAT_TAR_USTAR) {
    why = "of an extended format";
  } else if (archive_filter_bytes(a, 0) - archive_read_header_position(a) !=
             static_cast<la_int64_t>(kBlock)) {
    // Long-name and pax records are read differently by different tars (a record's blanks, a
    // sparse key); the device writes none, so a member is one header block and its data.
    why = "with an extended header";
  } else if (archive_entry_hardlink(e) || archive_entry_symlink(e) ||
             (type != AE_IFREG && type != AE_IFDIR)) {
    why = "not a plain file or folder";
  } else if (archive_entry_sparse_count(e) != 0) {
    why = "sparse";
  } else if (!archive_entry_size_is_set(e) || archive_entry_size(e) < 0) {
    why = "of no size";
  }
  if (!why) {
    m->folder = type == AE_IFDIR;
    m->size = static_cast<uint64_t>(archive_entry_size(e));
    if (m->folder && name.ends_with('/')) name.remove_suffix(1);
    m->name.assign(name);
    m->at = static_cast<uint64_t>(archive_read_header_position(a));
    if (name.empty() || !plain_path(name, lim.parts_max)) {
      why = "of a name that leads elsewhere or too deep";
    } else if (m->folder && m->size != 0) {
      why = "a folder with data";
    } else if (m->size > lim.file_max || m->size > lim.total_max - *total) {
      why = "over the bound";
    }
  }
  if (why) {
    const std::string shown(name.substr(0, 128));
    KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive member %s refused: %s.", shown.c_str(),
                why);
    return false;
  }
  *total += m->size;
  return true;
}

// Calls each(member) for every header in order, the header checked first; each reads or skips the
// member's data. 0 at a clean end, -1 (logged) otherwise.
template <typename Each>
[[nodiscard]] int walk(const std::string& data, const kzr_sys_archive_limits& lim, Each each) {
  reader a = open_reader(data);
  if (!a) return -1;
  uint64_t total = 0;
  for (unsigned count = 0;; count++) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) return count == 0 ? -1 : 0;
    // A warning (a malformed extended record, say) is a header read one way among several.
    if (rc != ARCHIVE_OK) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive unreadable: %s.",
                  archive_error_string(a.get()) ? archive_error_string(a.get()) : "?");
      return -1;
    }
    kzr_sys_archive_member m;
    if (count >= lim.entries_max) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive holds over %u members.",
                  lim.entries_max);
      return -1;
    }
    if (!member_of(a.get(), e, lim, &total, &m) || each(a.get(), m) != 0) return -1;
  }
}

// The header block as written holds what the library read from it, in the one form the device's
// tar writes and every tar reads alike: GNU or POSIX magic, the member's kind, its size in octal
// digits closed by a NUL or blank (a NUL in front reads as 0 to one tar and as the digits to
// another), a folder's size 0, and the same name.
[[nodiscard]] bool plain_block(const char* b, const kzr_sys_archive_member& m) {
  const bool gnu = memcmp(b + 257, "ustar  \0", 8) == 0;
  if (!gnu && memcmp(b + 257,
                     "ustar\0"
                     "00",
                     8) != 0)
    return false;
  if (m.folder ? b[156] != '5' : b[156] != '0' && b[156] != '\0') return false;
  uint64_t size = 0;
  for (int i = 124; i < 135; i++) {
    if (b[i] < '0' || b[i] > '7') return false;
    size = size * 8 + static_cast<uint64_t>(b[i] - '0');
  }
  if ((b[135] != '\0' && b[135] != ' ') || size != m.size) return false;
  std::string name(b, strnlen(b, 100));
  if (!gnu && b[345] != '\0') name = std::string(b + 345, strnlen(b + 345, 155)) + "/" + name;
  if (m.folder && name.ends_with('/')) name.pop_back();
  return name == m.name;
}

// Reads the decompressed archive once more as plain bytes and checks the header block of every
// listed member at the offset the library reported. 0, or -1 (logged).
[[nodiscard]] int check_blocks(const std::string& data,
                               const std::vector<kzr_sys_archive_member>& members) {
  reader a = open_reader(data, true);
  archive_entry* e = nullptr;
  if (!a || archive_read_next_header(a.get(), &e) != ARCHIVE_OK) return -1;
  char block[kBlock];
  size_t next = 0, got = 0;
  while (next < members.size()) {
    const void* chunk = nullptr;
    size_t len = 0;
    la_int64_t from = 0;
    if (archive_read_data_block(a.get(), &chunk, &len, &from) != ARCHIVE_OK) return -1;
    const uint64_t start = static_cast<uint64_t>(from), end = start + len;
    // Members come in stream order, each header after the one before.
    while (next < members.size()) {
      const uint64_t want = members[next].at + got;
      if (want < start) return -1;
      if (want >= end) break;
      size_t n = std::min<uint64_t>(kBlock - got, end - want);
      memcpy(block + got, static_cast<const char*>(chunk) + (want - start), n);
      got += n;
      if (got < kBlock) break;
      if (!plain_block(block, members[next])) {
        KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive member %s has an odd header.",
                    members[next].name.c_str());
        return -1;
      }
      next++;
      got = 0;
    }
  }
  return 0;
}

// The member's data into a new file under dir, exactly the size its header declared.
[[nodiscard]] int write_file(archive* a, const std::string& host, uint64_t size) {
  fd_close f{open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (f.fd < 0) {
    kzr_no_space_note(errno);
    return -1;
  }
  uint64_t done = 0;
  // On the heap: the module threads that restore run on small stacks.
  std::vector<char> buf(64 << 10);
  while (true) {
    la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0 || static_cast<uint64_t>(n) > size - done) return -1;
    for (la_ssize_t put = 0; put < n;) {
      ssize_t w = write(f.fd, buf.data() + put, static_cast<size_t>(n - put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w < 0) kzr_no_space_note(errno);
        return -1;
      }
      put += w;
    }
    done += static_cast<uint64_t>(n);
  }
  return done == size ? 0 : -1;
}

}  // namespace

int kzr_sys_archive_list(const std::string& archive, const kzr_sys_archive_limits& limits,
                         std::vector<kzr_sys_archive_member>* members) {
  members->clear();
  int rc = walk(archive, limits, [members](struct archive* a, kzr_sys_archive_member& m) {
    members->push_back(std::move(m));
    return archive_read_data_skip(a) == ARCHIVE_OK ? 0 : -1;
  });
  return rc == 0 ? check_blocks(archive, *members) : -1;
}

int kzr_sys_archive_extract(const std::string& archive, const kzr_sys_archive_limits& limits,
                            const std::vector<kzr_sys_archive_member>& members,
                            const std::string& dir) {
  size_t next = 0;
  int rc = walk(archive, limits, [&](struct archive* a, const kzr_sys_archive_member& m) {
    if (next >= members.size() || members[next].name != m.name ||
        members[next].folder != m.folder || members[next].size != m.size ||
        members[next].at != m.at) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive reads otherwise the second time.");
      return -1;
    }
    next++;
    std::string host = dir + "/" + m.name;
    if (m.folder) {
      struct stat st;
      if (mkdir(host.c_str(), 0700) == 0) return 0;
      return errno == EEXIST && lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
    }
    if (write_file(a, host, m.size) != 0) {
      KZR_OEM_LOG(KZR_OEM_LOG_ERROR, "Error, restore archive member %s cannot be written.",
                  m.name.c_str());
      return -1;
    }
    return 0;
  });
  return rc == 0 && next == members.size() ? 0 : -1;
}
