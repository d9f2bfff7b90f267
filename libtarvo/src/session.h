// One download session of the library core, as far as the chunk-download connections use it:
// the download path and size of each file of its file set.
#ifndef LIBTARVO_SESSION_H
#define LIBTARVO_SESSION_H

#include <map>
#include <string>

#include "fwx_types.h"

class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Takes the id, download URL and size of every file of `set`.
  void set_file_set(const file_set_info& set);

  // The download path of a file (without scheme and host); empty for an unknown id.
  const std::string& get_file_url(unsigned file_id) const;
  // The size in bytes of a file; 0 for an unknown id.
  tUInt32 get_file_size(unsigned file_id) const;

 private:
  struct File {
    std::string url;
    tUInt32 size = 0;
  };
  std::map<unsigned, File> _files;
};

#endif  // LIBTARVO_SESSION_H
