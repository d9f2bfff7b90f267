/*
 * Holds the bytes of one chunk in a fixed heap block, with their length and an MD5 that is
 * computed on first request and then reused. set_content, SetValue and Clear mark the digest as
 * stale, and GetCheckSum recomputes it. Writing through the pointer from Content does not, so such
 * a caller has to call Clear before asking for the checksum.
 */
#include "chunkbuffer.h"

#include <cstdint>
#include <cstring>

#include "filelog.h"
#include "myhash.h"

class ChunkBufferImpl {
 public:
  explicit ChunkBufferImpl(FileLog* log) : _log(log) {}
  ChunkBufferImpl(const ChunkBufferImpl&) = delete;
  ChunkBufferImpl& operator=(const ChunkBufferImpl&) = delete;
  ~ChunkBufferImpl() { delete[] _content; }

  void Debug(const std::string& text) {
    if (_log) _log->AppendDebug(text);
  }

  // Not zero-filled: a connection's buffer is overwritten by every chunk it receives.
  unsigned char* _content = new unsigned char[ChunkBuffer::kCapacity];
  uint32_t _size = 0;
  unsigned char _digest[16] = {};
  bool _digest_valid = false;
  FileLog* _log;
};

ChunkBuffer::ChunkBuffer(FileLog* log) : _impl(new ChunkBufferImpl(log)) {
  _impl->Debug("ChunkBufferImpl::ChunkBufferImpl: Sub buffer [0] address is " +
               std::to_string(reinterpret_cast<uintptr_t>(_impl->_content)) + ".");
}

ChunkBuffer::ChunkBuffer(const ChunkBuffer& other) : _impl(new ChunkBufferImpl(other._impl->_log)) {
  _impl->Debug("ChunkBufferImpl::ChunkBufferImpl: Copy!!!");
  _impl->_size = other._impl->_size;
  // Only the filled part is copied, since the rest was never initialised. The digest is not taken
  // over, so the copy computes its own when asked.
  memcpy(_impl->_content, other._impl->_content, _impl->_size);
}

ChunkBuffer& ChunkBuffer::operator=(const ChunkBuffer& other) {
  // Without this test the memcpy calls below would get overlapping ranges.
  if (this == &other) return *this;
  _impl->_log = other._impl->_log;
  memcpy(_impl->_content, other._impl->_content, other._impl->_size);
  _impl->_size = other._impl->_size;
  memcpy(_impl->_digest, other._impl->_digest, sizeof(_impl->_digest));
  _impl->_digest_valid = other._impl->_digest_valid;
  return *this;
}

ChunkBuffer::~ChunkBuffer() { delete _impl; }

void ChunkBuffer::set_content(const unsigned char* src, unsigned len) {
  // An oversized chunk leaves the previous content, length and digest as they were.
  if (len > kCapacity) return;
  memcpy(_impl->_content, src, len);
  _impl->_size = len;
  _impl->_digest_valid = false;
}

unsigned char* ChunkBuffer::Content() { return _impl->_content; }
const unsigned char* ChunkBuffer::Content() const { return _impl->_content; }
unsigned ChunkBuffer::content_size() const { return _impl->_size; }

// Although const, this fills the cache behind _impl, so threads sharing a buffer need a lock of
// their own around it.
void ChunkBuffer::GetCheckSum(unsigned char* digest) const {
  if (!_impl->_digest_valid) {
    md5_digest(_impl->_content, _impl->_size, _impl->_digest);
    _impl->_digest_valid = true;
  }
  memcpy(digest, _impl->_digest, sizeof(_impl->_digest));
}

unsigned char ChunkBuffer::GetValue(unsigned pos) const {
  return pos < _impl->_size ? _impl->_content[pos] : 0;
}

void ChunkBuffer::SetValue(unsigned pos, unsigned char v) {
  if (pos >= kCapacity) return;
  _impl->_content[pos] = v;
  _impl->Debug("ChunkBufferImpl::SetValue(" + std::to_string(pos) + "," + std::to_string(v) +
               ") _buf[" + std::to_string(pos) + "]=" + std::to_string(_impl->_content[pos]) +
               " @ " + std::to_string(reinterpret_cast<uintptr_t>(&_impl->_content[pos])) +
               ". (Final value).");
  _impl->_digest_valid = false;
}

// Bytes and length stay; only the next GetCheckSum is made to hash again.
void ChunkBuffer::Clear() { _impl->_digest_valid = false; }
