// One download chunk (at most 307200 bytes) and its cached MD5 digest.
#ifndef LIBTARVO_CHUNKBUFFER_H
#define LIBTARVO_CHUNKBUFFER_H

class FileLog;
class ChunkBufferImpl;

class ChunkBuffer {
 public:
  static constexpr unsigned kCapacity = 307200;

  explicit ChunkBuffer(FileLog* log);
  ChunkBuffer(const ChunkBuffer& other);
  ChunkBuffer& operator=(const ChunkBuffer& other);
  ~ChunkBuffer();

  // Ignored when len is above the capacity; a buffer may be filled again and again.
  void set_content(const unsigned char* src, unsigned len);
  unsigned char* Content();
  const unsigned char* Content() const;
  unsigned content_size() const;
  void GetCheckSum(unsigned char* digest) const;
  // 0 past the content.
  unsigned char GetValue(unsigned pos) const;
  void SetValue(unsigned pos, unsigned char v);
  void Clear();

 private:
  ChunkBufferImpl* _impl;
};

#endif  // LIBTARVO_CHUNKBUFFER_H
