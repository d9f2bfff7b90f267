/*
 * Reads the wall clock and does carrying arithmetic on second and microsecond pairs. Results stay
 * normalised as long as both operands are.
 */
#include "mytime.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

Time::Time() : _sec(0), _usec(0) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  _sec = static_cast<int32_t>(tv.tv_sec);
  _usec = static_cast<int32_t>(tv.tv_usec);
}

Time& Time::operator+=(const Time& other) {
  // 0.7 s + 0.6 s gives 1300000 us: one second carried, 300000 left.
  ldiv_t carry = ldiv(static_cast<long>(_usec) + other._usec, 1000000L);
  _usec = static_cast<int32_t>(carry.rem);
  _sec = static_cast<int32_t>(_sec + carry.quot + other._sec);
  return *this;
}

Time& Time::operator-=(const Time& other) {
  // Borrows a second when needed: 5.2 - 3.7 takes 200000 - 700000 + 1000000 = 500000 us and 5 - 3
  // - 1 = 1 s.
  if (_usec < other._usec) {
    _usec = _usec - other._usec + 1000000;
    _sec = _sec - other._sec - 1;
  } else {
    _usec -= other._usec;
    _sec -= other._sec;
  }
  return *this;
}

std::string Time::to_string() const {
  char usec[12];
  snprintf(usec, sizeof(usec), "%6.6u", static_cast<unsigned>(_usec));
  return std::to_string(_sec) + "." + usec + "s";
}

std::ostream& operator<<(std::ostream& out, const Time& t) { return out << t.to_string(); }
