// Serialisation buffer: typed values written at a write index and read back at a read index.
// Integers are little-endian; a string is its characters and one NUL, without a length prefix.
#ifndef LIBTARVO_MYBUFFER_H
#define LIBTARVO_MYBUFFER_H

#include <string>

class BufferImpl;
class Challenge;

class Buffer {
 public:
  Buffer();                // growable, owned
  explicit Buffer(int n);  // n bytes, fixed, owned
  Buffer(void* p, int n);  // the caller's n bytes, fixed
  Buffer(const Buffer& model);
  Buffer& operator=(const Buffer&) = delete;
  virtual ~Buffer();

  virtual unsigned char* Content();
  // The whole data as upper-case hex text, owned by the buffer.
  virtual const char* AsciiHexContent() const;
  // data[i], or 255 past the size.
  virtual unsigned char operator[](unsigned i) const;

  // Writes that do not fit a fixed buffer are dropped; reads past the size leave the target and
  // the read index unchanged.
  virtual Buffer& operator<<(const std::string& v);
  virtual Buffer& operator<<(unsigned long long v);
  virtual Buffer& operator<<(unsigned int v);
  virtual Buffer& operator<<(unsigned short v);
  virtual Buffer& operator<<(unsigned char v);
  // The challenge's 620 blob bytes, raw; nothing for a challenge without a blob.
  virtual Buffer& operator<<(const Challenge& c);
  virtual Buffer& operator>>(std::string* v);
  virtual Buffer& operator>>(unsigned long long* v);
  virtual Buffer& operator>>(unsigned int* v);
  virtual Buffer& operator>>(unsigned short* v);
  virtual Buffer& operator>>(unsigned char* v);
  virtual Buffer& operator>>(Challenge* c);

  virtual void Seek(unsigned pos);
  virtual void Clear();
  virtual unsigned ReadIndex() const;
  virtual unsigned WriteIndex() const;
  virtual unsigned Size() const;

 private:
  BufferImpl* _impl;
};

#endif  // LIBTARVO_MYBUFFER_H
