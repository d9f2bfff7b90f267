// A text builder over one fixed 1 MiB buffer. Text past the capacity is cut off, keeping room for
// the terminating zero byte that str() adds.
#ifndef LIBTARVO_RSSTRINGSTREAM_H
#define LIBTARVO_RSSTRINGSTREAM_H

#include <string>

#include "smartarrpointer.h"

class rsstringstream {
 public:
  static constexpr unsigned kCapacity = 1048576;

  rsstringstream();
  rsstringstream(const rsstringstream&) = delete;
  rsstringstream& operator=(const rsstringstream&) = delete;
  ~rsstringstream();

  rsstringstream& operator<<(const char* text);
  rsstringstream& operator<<(const std::string& text);
  rsstringstream& operator<<(unsigned long long v);
  rsstringstream& operator<<(unsigned int v);
  rsstringstream& operator<<(int v);
  rsstringstream& operator<<(unsigned short v);
  rsstringstream& operator<<(unsigned char v);
  const char* str();

 private:
  void Put(const char* text, size_t len);

  SmartArrPointer<char> _buffer;
  unsigned _pos = 0;
};

#endif  // LIBTARVO_RSSTRINGSTREAM_H
