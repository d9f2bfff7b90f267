/*
 * Implements Buffer as a thin front over BufferImpl, which holds the bytes and separate read and
 * write positions. The << operators go through Append and the >> operators through ScanInteger or
 * ScanString. No type marks are stored, so values must be read with the same types and in the same
 * order as they were written. Failed writes and reads raise no error; a caller can tell only by
 * comparing the indexes.
 */
#include "mybuffer.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "challenge.h"
#include "myhash.h"

// Two flags describe the storage. _fixed forbids growth, and _external means the memory belongs to
// the caller and is never freed here. The default buffer has neither, the sized one is fixed, and
// the one over caller memory is both. The write index never exceeds the size.
class BufferImpl {
 public:
  BufferImpl(unsigned char* data, uint32_t size, bool fixed, bool external)
      : _data(data), _size(size), _fixed(fixed), _external(external) {}
  BufferImpl(const BufferImpl&) = delete;
  BufferImpl& operator=(const BufferImpl&) = delete;
  ~BufferImpl() {
    if (!_external) free(_data);
    free(_hex);
  }

  template <typename T>
  void Append(T v) {
    if (!Reserve(sizeof(T))) return;
    // Shifting makes the layout independent of the machine's byte order: the 16-bit value 0x0102
    // is stored as 02 01.
    for (size_t i = 0; i < sizeof(T); ++i)
      _data[_write + i] = static_cast<unsigned char>(v >> (8 * i));
    _write += sizeof(T);
  }

  void Append(const std::string& v) {
    uint64_t n = v.size();
    if (n + 1 > UINT32_MAX || !Reserve(static_cast<uint32_t>(n + 1))) return;
    // Characters up to the first NUL among them; the rest of the n bytes become NULs.
    size_t text = strnlen(v.data(), v.size());
    memcpy(_data + _write, v.data(), text);
    // The text "ab", NUL, "cd" has 5 bytes and is stored as a, b and four NULs, 6 bytes in all.
    // ScanString then returns "ab" and moves by 3, so the other three NULs are still ahead of the
    // read index.
    memset(_data + _write + text, 0, v.size() - text + 1);
    _write += static_cast<uint32_t>(n + 1);
  }

  template <typename T>
  void ScanInteger(T* out) {
    // The sum is made in 64 bits, so an index near the 32-bit limit cannot wrap round and pass the
    // test.
    if (uint64_t{_read} + sizeof(T) > _size) return;
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<T>(static_cast<T>(_data[_read + i]) << (8 * i));
    *out = value;
    _read += sizeof(T);
  }

  void ScanString(std::string* out) {
    // Never looks past the size: an unterminated text ends there.
    if (_read >= _size) return;
    const unsigned char* start = _data + _read;
    const void* nul = memchr(start, 0, _size - _read);
    size_t len = nul ? static_cast<const unsigned char*>(nul) - start : _size - _read;
    out->assign(reinterpret_cast<const char*>(start), len);
    // A NUL that was found is stepped over; without one the index stops at the size.
    _read += static_cast<uint32_t>(nul ? len + 1 : len);
  }

  // Two digits a byte and a closing NUL: 3 bytes need 7 characters. The text area is reused and
  // replaced only when too small, so a later call may overwrite or free the text returned earlier.
  const char* AsciiHexContent() {
    uint64_t need = uint64_t{_size} * 2 + 1;
    if (_hex_capacity < need) {
      free(_hex);
      _hex = static_cast<char*>(malloc(need));
      if (!_hex) {
        _hex_capacity = 0;
        return "";
      }
      _hex_capacity = static_cast<uint32_t>(need);
    }
    Bin2Ascii(_data, static_cast<int>(_size), _hex, 1);
    return _hex;
  }

  // Moves both indexes, so the next write overwrites from this position too. The size itself is a
  // valid position; anything beyond it is ignored.
  void Seek(unsigned pos) {
    if (pos <= _size) _read = _write = pos;
  }

  // Storage owned by the buffer is given up and the size becomes 0, after which a fixed buffer
  // accepts no more writes. Caller memory keeps its content and size, and only the indexes go back
  // to 0.
  void Clear() {
    if (!_external && _size > 0) {
      memset(_data, 0, _size);
      free(_data);
      _data = nullptr;
      _size = 0;
    }
    _read = _write = 0;
  }

  unsigned char* _data;
  uint32_t _size;
  uint32_t _read = 0;
  uint32_t _write = 0;
  bool _fixed;
  bool _external;
  char* _hex = nullptr;
  uint32_t _hex_capacity = 0;

 private:
  // Grows by exactly n bytes at the end of the current size (no doubling).
  bool Reserve(uint32_t n) {
    // With size 10, write index 8 and 4 bytes to add, 12 does not fit, so the size grows by 4 to
    // 14 and 2 spare bytes remain after the write.
    if (uint64_t{_write} + n <= _size) return true;
    if (_fixed || uint64_t{_size} + n > UINT32_MAX) return false;
    void* grown = realloc(_data, _size + n);
    // When realloc fails the old block is untouched, so the buffer keeps its data and only this
    // write is dropped.
    if (!grown) return false;
    _data = static_cast<unsigned char*>(grown);
    _size += n;
    return uint64_t{_write} + n <= _size;
  }
};

Buffer::Buffer() : _impl(new BufferImpl(nullptr, 0, false, false)) {}

Buffer::Buffer(int n)
    : _impl(new BufferImpl(n > 0 ? static_cast<unsigned char*>(malloc(n)) : nullptr,
                           n > 0 ? static_cast<uint32_t>(n) : 0, true, false)) {
  // If the allocation failed, size 0 makes the range checks refuse access to the null pointer.
  if (n > 0 && !_impl->_data) _impl->_size = 0;
}

Buffer::Buffer(void* p, int n)
    : _impl(new BufferImpl(static_cast<unsigned char*>(p), n > 0 ? static_cast<uint32_t>(n) : 0,
                           true, true)) {}

// Copying a buffer is a programming error.
Buffer::Buffer(const Buffer&) : _impl(nullptr) {
  std::cerr << "Buffer::Buffer(const Buffer &model): This function is not supposed to be called! "
               "Crashing."
            << std::endl;
  assert(0);
  // Still stops the program where NDEBUG removes the assert.
  std::abort();
}

Buffer::~Buffer() { delete _impl; }

unsigned char* Buffer::Content() { return _impl->_data; }
const char* Buffer::AsciiHexContent() const { return _impl->AsciiHexContent(); }
// 255 can also be a stored byte, so compare the index with Size() to tell the two apart.
unsigned char Buffer::operator[](unsigned i) const {
  return i < _impl->_size ? _impl->_data[i] : 255;
}

Buffer& Buffer::operator<<(const std::string& v) {
  _impl->Append(v);
  return *this;
}
// The operand's type alone sets the width: 8 bytes here, then 4, 2 and 1 for the smaller types
// below.
Buffer& Buffer::operator<<(unsigned long long v) {
  _impl->Append<uint64_t>(v);
  return *this;
}
Buffer& Buffer::operator<<(unsigned int v) {
  _impl->Append<uint32_t>(v);
  return *this;
}
Buffer& Buffer::operator<<(unsigned short v) {
  _impl->Append<uint16_t>(v);
  return *this;
}
Buffer& Buffer::operator<<(unsigned char v) {
  _impl->Append<uint8_t>(v);
  return *this;
}

// Bytes are appended one at a time, so a fixed buffer that runs full keeps the first part of the
// blob.
Buffer& Buffer::operator<<(const Challenge& c) {
  const unsigned char* blob = c.Content();
  if (!blob) return *this;
  for (unsigned i = 0; i < c.Size(); ++i) _impl->Append<uint8_t>(blob[i]);
  return *this;
}

// Read byte by byte as well: if the data ends early, the front of the blob is overwritten and the
// rest keeps its old content.
Buffer& Buffer::operator>>(Challenge* c) {
  unsigned char* blob = c->Content();
  if (!blob) return *this;
  for (unsigned i = 0; i < c->Size(); ++i) _impl->ScanInteger(&blob[i]);
  return *this;
}

Buffer& Buffer::operator>>(std::string* v) {
  _impl->ScanString(v);
  return *this;
}
Buffer& Buffer::operator>>(unsigned long long* v) {
  _impl->ScanInteger(v);
  return *this;
}
Buffer& Buffer::operator>>(unsigned int* v) {
  _impl->ScanInteger(v);
  return *this;
}
Buffer& Buffer::operator>>(unsigned short* v) {
  _impl->ScanInteger(v);
  return *this;
}
Buffer& Buffer::operator>>(unsigned char* v) {
  _impl->ScanInteger(v);
  return *this;
}

void Buffer::Seek(unsigned pos) { _impl->Seek(pos); }
void Buffer::Clear() { _impl->Clear(); }
unsigned Buffer::ReadIndex() const { return _impl->_read; }
unsigned Buffer::WriteIndex() const { return _impl->_write; }
unsigned Buffer::Size() const { return _impl->_size; }
