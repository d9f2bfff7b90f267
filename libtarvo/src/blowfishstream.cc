/*
 * Writes and reads integers and strings through a Blowfish CBC cipher, over a buffer that is
 * either the caller's or its own and growing. The key must be built first, with one or more SetKey
 * calls and then FinalizeKey; before that, writes are dropped and reads throw. Written bytes
 * gather in an 8-byte block that is encrypted when full, and PadAndFinalize or Content completes
 * the last one. Reading decrypts the buffer in place, block by block. BlowfishStream only forwards
 * to BlowfishStreamImpl, which holds all the state.
 */
#include "blowfishstream.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mybuffer.h"
#include "mycomputer.h"
#include "mycrypto.h"
#include "myhash.h"

namespace {

constexpr unsigned kBlock = BlowfishCipher::kBlock;
constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
constexpr unsigned kPartSize = 20;

// The initial chaining value, spread over the whole digest of the key material.
void DeriveVector(const unsigned char* d, unsigned char* v) {
  // For i from 0 to 7 the indexes i and i + 8 cover bytes 0 to 15, and 19 - i covers 19 down to
  // 12, so all 20 digest bytes take part.
  for (unsigned i = 0; i < kBlock; ++i)
    v[i] = static_cast<unsigned char>((d[i] ^ d[i + 8]) ^ (d[19 - i] | 0x5A));
}

// Declared without a general body, so ScanInteger links only for the four widths below.
template <typename T>
const char* ScanIntegerText();
template <>
const char* ScanIntegerText<uint64_t>() {
  return "BlowfishStreamImpl::ScanInteger(tUInt64 *value): end of buffer reached while looking "
         "for an integer value.";
}
template <>
const char* ScanIntegerText<uint32_t>() {
  return "BlowfishStreamImpl::ScanInteger(tUInt32 *value): end of buffer reached while looking "
         "for an integer value.";
}
template <>
const char* ScanIntegerText<uint16_t>() {
  return "BlowfishStreamImpl::ScanInteger(tUInt16 *value): end of buffer reached while looking "
         "for an integer value.";
}
template <>
const char* ScanIntegerText<uint8_t>() {
  return "BlowfishStreamImpl::ScanInteger(tUInt8 *value): end of buffer reached while looking "
         "for an integer value.";
}

}  // namespace

class BlowfishStreamImpl {
 public:
  // An external buffer is neither freed nor resized here; an owned one comes from realloc and is
  // released with free.
  BlowfishStreamImpl(unsigned char* data, uint32_t size, bool external)
      : _data(data), _size(size), _external(external) {}
  BlowfishStreamImpl(const BlowfishStreamImpl&) = delete;
  BlowfishStreamImpl& operator=(const BlowfishStreamImpl&) = delete;
  ~BlowfishStreamImpl() {
    Clear();
    OPENSSL_cleanse(_material.data(), _material.size());
    OPENSSL_cleanse(_read_cache, sizeof(_read_cache));
    OPENSSL_cleanse(_write_cache, sizeof(_write_cache));
  }

  // Each call adds one 20-byte digest, so the number and order of the calls shape the key. The
  // digest also covers the disks and the computer id, so data written on one machine cannot be
  // read on another where these differ.
  void SetKey(const unsigned char* bytes, unsigned n) {
    if (_finalized) return;
    Buffer input;
    std::vector<MyComputer::HardDisk> disks;
    MyComputer::GetHardDisks(disks);
    for (const MyComputer::HardDisk& disk : disks) MyComputer::operator<<(input, disk);
    input << static_cast<unsigned int>(MyComputer::GetComputerId());
    for (unsigned i = 0; i < n; ++i) input << bytes[i];
    unsigned char part[kPartSize];
    sha1_digest(input.Content(), input.WriteIndex(), part);
    _material.insert(_material.end(), part, part + kPartSize);
    OPENSSL_cleanse(part, sizeof(part));
    input.Clear();
  }

  // The collected digests are the cipher key: two SetKey calls give 40 bytes. Without any digest,
  // or once the key is set, the call does nothing.
  void FinalizeKey() {
    if (_finalized || _material.empty()) return;
    unsigned char d[kPartSize];
    sha1_digest(_material.data(), static_cast<unsigned>(_material.size()), d);
    unsigned char iv[kBlock];
    DeriveVector(d, iv);
    unsigned len = static_cast<unsigned>(_material.size());
    // Reading and writing use separate ciphers with the same start, so each keeps its own chain.
    // The digests are wiped even if an Init fails, so another attempt must begin with SetKey
    // again.
    _finalized = _encrypt.Init(BlowfishCipher::kCbc, true, _material.data(), len, iv) &&
                 _decrypt.Init(BlowfishCipher::kCbc, false, _material.data(), len, iv);
    OPENSSL_cleanse(_material.data(), _material.size());
    _material.clear();
    OPENSSL_cleanse(d, sizeof(d));
    OPENSSL_cleanse(iv, sizeof(iv));
  }

  template <typename T>
  void Append(T v) {
    // Space is checked for the whole value first, so it is stored completely or silently dropped.
    // Bytes go in lowest first: the 16-bit value 0x0102 is written as 02 01.
    if (!Reserve(sizeof(T))) return;
    for (size_t i = 0; i < sizeof(T); ++i) PutByte(static_cast<unsigned char>(v >> (8 * i)));
  }

  void Append(const std::string& v) {
    // One byte more than the text, for the zero that marks its end. ScanString stops at the first
    // zero, so a zero inside the string would cut it short on reading.
    if (uint64_t{v.size()} + 1 > UINT32_MAX || !Reserve(static_cast<uint32_t>(v.size() + 1)))
      return;
    for (char c : v) PutByte(static_cast<unsigned char>(c));
    PutByte(0);
  }

  // With 5 bytes waiting, 3 zeros are added and _write moves on by 8. Data written afterwards
  // starts in a new block, so a reader has to step over the padding.
  void PadAndFinalize() {
    if (!_pending) return;
    while (_fill < kBlock) _write_cache[_fill++] = 0;
    FlushBlock();
  }

  template <typename T>
  void ScanInteger(T* out) {
    RequireKey();
    // The sum is taken in 64 bits so that it cannot wrap. A throw leaves _read where it was.
    if (uint64_t{_read} + sizeof(T) > _size) throw BSException(ScanIntegerText<T>());
    LoadBlock(_read / kBlock);
    // A value can span two blocks: 4 bytes at position 6 end at 9, so blocks 0 and 1 are both
    // decrypted, in that order, as the chain requires.
    uint32_t last = _read + static_cast<uint32_t>(sizeof(T)) - 1;
    if (last / kBlock != _read / kBlock) LoadBlock(last / kBlock);
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<T>(static_cast<T>(_data[_read + i]) << (8 * i));
    *out = value;
    _read += static_cast<uint32_t>(sizeof(T));
  }

  // Decrypts a block whenever the scan enters it and moves _read past the terminator. If no zero
  // byte is found, _read is unchanged.
  void ScanString(std::string* out) {
    RequireKey();
    if (_read >= _size)
      throw BSException("BlowfishStreamImpl::ScanString: reading past the end of buffer.");
    for (uint32_t i = _read; i < _size; ++i) {
      if (i == _read || i % kBlock == 0) LoadBlock(i / kBlock);
      if (_data[i] == 0) {
        out->assign(reinterpret_cast<const char*>(_data + _read), i - _read);
        _read = i + 1;
        return;
      }
    }
    throw BSException(
        "BlowfishStreamImpl::ScanString: end of buffer reached while looking for end of string.");
  }

  void SetBuffer(unsigned char* p, unsigned n) {
    // An owned buffer is wiped with its old size before the new pointer and size replace it. The
    // new buffer stays the caller's to free.
    if (!_external) {
      if (_data) OPENSSL_cleanse(_data, _size);
      free(_data);
    }
    _data = p;
    _size = n;
    _external = true;
  }

  // Completes the last block first, so that everything written is in the buffer. A later write may
  // move an owned buffer and make the pointer invalid.
  unsigned char* Content() {
    PadAndFinalize();
    return _data;
  }

  // Moves both positions together; a position past the end is ignored.
  void Seek(unsigned pos) {
    if (pos <= _size) _read = _write = pos;
  }

  void Clear() {
    static const unsigned char kZero[kBlock] = {};
    _encrypt.SetIv(kZero);
    _decrypt.SetIv(kZero);
    OPENSSL_cleanse(_read_cache, sizeof(_read_cache));
    OPENSSL_cleanse(_write_cache, sizeof(_write_cache));
    // Only an owned buffer is wiped and released; a caller's buffer keeps its contents.
    if (!_external && _data) {
      OPENSSL_cleanse(_data, _size);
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

 private:
  void RequireKey() const {
    if (!_finalized) throw BSException("BlowfishStreamImpl: reading before the key is finalized.");
  }

  // Room for n more bytes behind the pending ones, in whole blocks.
  bool Reserve(uint32_t n) {
    if (!_finalized) return false;
    uint64_t needed = uint64_t{_write} + _fill + n;
    // Rounding up to whole blocks ensures that FlushBlock always has room for 8 bytes. With _write
    // 8, _fill 3 and n 4, 15 becomes 16.
    needed = (needed + kBlock - 1) / kBlock * kBlock;
    if (needed <= _size) return true;
    if (_external || needed > UINT32_MAX) return false;
    void* grown = realloc(_data, needed);
    // After a failed realloc the old buffer is still valid and unchanged.
    if (!grown) return false;
    _data = static_cast<unsigned char*>(grown);
    _size = static_cast<uint32_t>(needed);
    return true;
  }

  void PutByte(unsigned char b) {
    _write_cache[_fill++] = b;
    _pending = true;
    if (_fill == kBlock) FlushBlock();
  }

  void FlushBlock() {
    // The cipher carries the chain from one block to the next, so blocks have to be flushed in the
    // order they are stored.
    _encrypt.Run(_write_cache, kBlock);
    memcpy(_data + _write, _write_cache, kBlock);
    _write += kBlock;
    _fill = 0;
    _pending = false;
  }

  // Decrypts block b in place once; an incomplete last block stays as stored.
  void LoadBlock(uint32_t b) {
    uint64_t start = uint64_t{b} * kBlock;
    if (start == _read_cache_block || start >= _size) return;
    _read_cache_block = static_cast<uint32_t>(start);
    if (start + kBlock > _size) return;
    memcpy(_read_cache, _data + start, kBlock);
    _decrypt.Run(_read_cache, kBlock);
    memcpy(_data + start, _read_cache, kBlock);
  }

  // Digests from SetKey; emptied by FinalizeKey.
  std::vector<unsigned char> _material;
  BlowfishCipher _encrypt;
  BlowfishCipher _decrypt;
  bool _finalized = false;
  bool _external;
  unsigned char _read_cache[kBlock] = {};
  // Byte offset of the block loaded last, not its number. The start value is no multiple of 8, so
  // it never equals a real offset.
  uint32_t _read_cache_block = kNoBlock;
  unsigned char _write_cache[kBlock] = {};
  // Number of bytes waiting in _write_cache; below 8 between calls, as a full block is flushed at
  // once.
  uint32_t _fill = 0;
  bool _pending = false;
};

BlowfishStream::BlowfishStream() : _impl(new BlowfishStreamImpl(nullptr, 0, false)) {}
BlowfishStream::BlowfishStream(unsigned char* p, unsigned n)
    : _impl(new BlowfishStreamImpl(p, n, true)) {}
BlowfishStream::~BlowfishStream() { delete _impl; }

void BlowfishStream::SetKey(const unsigned char* bytes, unsigned n) { _impl->SetKey(bytes, n); }
void BlowfishStream::FinalizeKey() { _impl->FinalizeKey(); }
unsigned char* BlowfishStream::Content() { return _impl->Content(); }
void BlowfishStream::SetBuffer(unsigned char* p, unsigned n) { _impl->SetBuffer(p, n); }

BlowfishStream& BlowfishStream::operator<<(const std::string& v) {
  _impl->Append(v);
  return *this;
}
BlowfishStream& BlowfishStream::operator<<(unsigned long long v) {
  _impl->Append<uint64_t>(v);
  return *this;
}
BlowfishStream& BlowfishStream::operator<<(unsigned int v) {
  _impl->Append<uint32_t>(v);
  return *this;
}
BlowfishStream& BlowfishStream::operator<<(unsigned short v) {
  _impl->Append<uint16_t>(v);
  return *this;
}
BlowfishStream& BlowfishStream::operator<<(unsigned char v) {
  _impl->Append<uint8_t>(v);
  return *this;
}

BlowfishStream& BlowfishStream::operator>>(std::string* v) {
  _impl->ScanString(v);
  return *this;
}
BlowfishStream& BlowfishStream::operator>>(unsigned long long* v) {
  // uint64_t may be a different type from unsigned long long even at the same width, so the value
  // goes through a local instead of passing the pointer on.
  uint64_t value = 0;
  _impl->ScanInteger(&value);
  *v = value;
  return *this;
}
BlowfishStream& BlowfishStream::operator>>(unsigned int* v) {
  _impl->ScanInteger<uint32_t>(v);
  return *this;
}
BlowfishStream& BlowfishStream::operator>>(unsigned short* v) {
  _impl->ScanInteger<uint16_t>(v);
  return *this;
}
BlowfishStream& BlowfishStream::operator>>(unsigned char* v) {
  _impl->ScanInteger<uint8_t>(v);
  return *this;
}

void BlowfishStream::Seek(unsigned pos) { _impl->Seek(pos); }
void BlowfishStream::Clear() { _impl->Clear(); }
unsigned BlowfishStream::ReadIndex() const { return _impl->_read; }
// Counts flushed blocks only: after one unsigned int it is still 0, and 8 once the block is
// padded.
unsigned BlowfishStream::WriteIndex() const { return _impl->_write; }
// For an owned buffer this is the space reserved so far, in whole blocks, so it already includes
// bytes that are still waiting.
unsigned BlowfishStream::Size() const { return _impl->_size; }
void BlowfishStream::PadAndFinalize() { _impl->PadAndFinalize(); }
