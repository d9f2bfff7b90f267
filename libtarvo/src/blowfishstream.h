// Typed values serialised as by Buffer and kept Blowfish-CBC encrypted, block by block as they are
// written and decrypted in place as they are read. The key mixes caller parts with the identity
// of the machine, so a stream reads back only on the machine that wrote it, with the same parts in
// the same order. A wrong key is not detected: the values read are garbage.
#ifndef LIBTARVO_BLOWFISHSTREAM_H
#define LIBTARVO_BLOWFISHSTREAM_H

#include <exception>
#include <string>

class BSException : public std::exception {
 public:
  explicit BSException(const std::string& text) : _text(text) {}
  explicit BSException(const char* text) : _text(text) {}
  const char* what() const noexcept override { return _text.c_str(); }

 private:
  std::string _text;
};

class BlowfishStreamImpl;

class BlowfishStream {
 public:
  BlowfishStream();
  // Over the caller's n bytes, which the stream never grows or frees.
  BlowfishStream(unsigned char* p, unsigned n);
  BlowfishStream(const BlowfishStream&) = delete;
  BlowfishStream& operator=(const BlowfishStream&) = delete;
  virtual ~BlowfishStream();

  // Key parts count in their order; FinalizeKey ends the key. Later calls of either are ignored.
  virtual void SetKey(const unsigned char* bytes, unsigned n);
  virtual void FinalizeKey();
  virtual unsigned char* Content();
  virtual void SetBuffer(unsigned char* p, unsigned n);

  // Writes before FinalizeKey, and writes that do not fit the caller's bytes, are dropped.
  virtual BlowfishStream& operator<<(const std::string& v);
  virtual BlowfishStream& operator<<(unsigned long long v);
  virtual BlowfishStream& operator<<(unsigned int v);
  virtual BlowfishStream& operator<<(unsigned short v);
  virtual BlowfishStream& operator<<(unsigned char v);
  // Reads past the end, or before FinalizeKey, throw BSException and move nothing.
  virtual BlowfishStream& operator>>(std::string* v);
  virtual BlowfishStream& operator>>(unsigned long long* v);
  virtual BlowfishStream& operator>>(unsigned int* v);
  virtual BlowfishStream& operator>>(unsigned short* v);
  virtual BlowfishStream& operator>>(unsigned char* v);

  virtual void Seek(unsigned pos);
  virtual void Clear();
  virtual unsigned ReadIndex() const;
  virtual unsigned WriteIndex() const;
  virtual unsigned Size() const;
  // Pads pending bytes with zeros to a whole block and encrypts it.
  virtual void PadAndFinalize();

 private:
  BlowfishStreamImpl* _impl;
};

#endif  // LIBTARVO_BLOWFISHSTREAM_H
