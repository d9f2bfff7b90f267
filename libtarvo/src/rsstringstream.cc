/*
 * Text and numbers all reach the buffer through Put, which moves _pos on. str() ends the text in
 * place without moving _pos, so appending may continue, but that changes the text returned
 * earlier.
 */
#include "rsstringstream.h"

#include <cstring>

rsstringstream::rsstringstream() : _buffer(new char[kCapacity]) {}

rsstringstream::~rsstringstream() {
  _buffer = nullptr;
  _pos = 0;
}

void rsstringstream::Put(const char* text, size_t len) {
  // One byte stays reserved, so _pos never passes kCapacity - 1, where str() can still write its
  // zero.
  size_t room = kCapacity - 1 - _pos;
  if (len > room) len = room;
  memcpy(&_buffer[_pos], text, len);
  _pos += static_cast<unsigned>(len);
}

rsstringstream& rsstringstream::operator<<(const char* text) {
  if (text) Put(text, strlen(text));
  return *this;
}

rsstringstream& rsstringstream::operator<<(const std::string& text) {
  // A zero byte inside the string ends the text.
  Put(text.c_str(), strlen(text.c_str()));
  return *this;
}

rsstringstream& rsstringstream::operator<<(unsigned long long v) {
  return *this << std::to_string(v);
}
rsstringstream& rsstringstream::operator<<(unsigned int v) { return *this << std::to_string(v); }
rsstringstream& rsstringstream::operator<<(int v) { return *this << std::to_string(v); }
rsstringstream& rsstringstream::operator<<(unsigned short v) { return *this << std::to_string(v); }
rsstringstream& rsstringstream::operator<<(unsigned char v) {
  return *this << std::to_string(static_cast<unsigned>(v));
}

const char* rsstringstream::str() {
  _buffer[_pos] = '\0';
  return &_buffer[0];
}
