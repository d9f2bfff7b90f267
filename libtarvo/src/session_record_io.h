// The items of one stored session description, shared by the session list (an encrypted stream)
// and the session backup file (a plain buffer): name, device, file set, file records, masks.
#ifndef LIBTARVO_SESSION_RECORD_IO_H
#define LIBTARVO_SESSION_RECORD_IO_H

#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "blowfishstream.h"
#include "fwx_types.h"
#include "mybuffer.h"

struct StoredFile {
  unsigned file_id = 0, size = 0, nb_chunk = 0;
  std::string filename, version, checksum;
};

struct StoredEntry {
  std::string name, device_id, model, com_ref, version, description, to_version, from_version;
  unsigned upgrade_mode = 0, client_type = 0, file_nb = 0, type = 0, reserved = 0;
  std::vector<StoredFile> files;
  std::vector<unsigned> masks;
};

inline std::string StoredField(const char* text, size_t size) {
  return std::string(text, strnlen(text, size));
}

template <typename Stream>
void ReadStoredFile(Stream& s, StoredFile* f) {
  s >> &f->file_id >> &f->filename >> &f->size >> &f->nb_chunk >> &f->version >> &f->checksum;
}

// Reads one description; `max_files` bounds the count before anything is allocated for it. The
// stream throws BSException when the data ends early.
template <typename Stream>
void ReadStoredEntry(Stream& s, unsigned max_files, StoredEntry* e) {
  s >> &e->name >> &e->device_id >> &e->model >> &e->com_ref >> &e->version >> &e->upgrade_mode >>
      &e->client_type >> &e->file_nb >> &e->description >> &e->to_version >> &e->type >>
      &e->from_version >> &e->reserved;
  if (e->file_nb > max_files) throw BSException("incoherent number of files");
  e->files.resize(e->file_nb);
  for (StoredFile& f : e->files) ReadStoredFile(s, &f);
  e->masks.resize(e->file_nb);
  for (unsigned& m : e->masks) s >> &m;
}

template <typename Stream>
void WriteStoredEntry(Stream& s, const session_info* r) {
  const fwx_device_info* d = r->device_info;
  const file_set_info* set = r->file_set_info;
  unsigned n = set ? set->file_nb : 0;
  auto text = [](const char* field, size_t size) { return StoredField(field, size); };
  s << StoredField(r->session_name, sizeof(r->session_name))
    << (d ? text(d->device_id, sizeof(d->device_id)) : "")
    << (d ? text(d->model, sizeof(d->model)) : "")
    << (d ? text(d->com_ref, sizeof(d->com_ref)) : "")
    << (d ? text(d->version, sizeof(d->version)) : "")
    << static_cast<unsigned>(d ? d->upgrade_mode : 0)
    << static_cast<unsigned>(d ? d->client_type : 0) << n
    << (set ? text(set->description, sizeof(set->description)) : "")
    << (set ? text(set->to_version, sizeof(set->to_version)) : "")
    << static_cast<unsigned>(set ? set->type : 0)
    << (set ? text(set->from_version, sizeof(set->from_version)) : "")
    << static_cast<unsigned>(set ? set->reserved : 0);
  for (unsigned i = 0; i < n; ++i) {
    const fwx_file& f = set->file_list[i];
    s << static_cast<unsigned>(f.file_id) << text(f.filename, sizeof(f.filename))
      << static_cast<unsigned>(f.size) << static_cast<unsigned>(f.nb_chunk)
      << text(f.version, sizeof(f.version)) << text(f.checksum, sizeof(f.checksum));
  }
  for (unsigned i = 0; i < n; ++i) s << static_cast<unsigned>(set->file_mask[i]);
}

// A payload loaded from a master file, zero-filled before it is released: it is the plain form
// of key-derived data.
struct LoadedPayload {
  unsigned char* data = nullptr;
  unsigned size = 0;
  ~LoadedPayload() {
    if (data) OPENSSL_cleanse(data, size);
    delete[] data;
  }
};

// A plain buffer read as strictly as the stream: a read that finds nothing left throws.
class CheckedBuffer {
 public:
  explicit CheckedBuffer(Buffer& b) : _b(b) {}
  template <typename T>
  CheckedBuffer& operator>>(T* v) {
    unsigned before = _b.ReadIndex();
    _b >> v;
    if (_b.ReadIndex() == before) throw BSException("the file ends early");
    return *this;
  }

 private:
  Buffer& _b;
};

#endif  // LIBTARVO_SESSION_RECORD_IO_H
