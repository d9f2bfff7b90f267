// A wall-clock instant or duration with microsecond resolution.
#ifndef LIBTARVO_MYTIME_H
#define LIBTARVO_MYTIME_H

#include <cstdint>
#include <ostream>
#include <string>

class Time {
 public:
  // Starts at the current time, not at zero; use Time(0, 0) for an empty duration.
  Time();
  // Seconds and milliseconds; the microseconds are not normalised.
  Time(int seconds, int milliseconds) : _sec(seconds), _usec(milliseconds * 1000) {}
  Time(const Time&) = default;
  Time& operator=(const Time&) = default;
  ~Time() = default;

  Time& operator+=(const Time& other);
  Time& operator-=(const Time& other);
  Time operator+(const Time& other) const { return Time(*this) += other; }
  Time operator-(const Time& other) const { return Time(*this) -= other; }
  bool operator==(const Time& o) const { return _sec == o._sec && _usec == o._usec; }
  bool operator!=(const Time& o) const { return !(*this == o); }
  // Seconds decide and microseconds only break a tie, so both sides must be normalised: Time(0,
  // 1500) holds 1500000 us yet compares as less than Time(1, 0).
  bool operator>=(const Time& o) const {
    return _sec > o._sec || (_sec == o._sec && _usec >= o._usec);
  }
  bool operator<=(const Time& o) const {
    return _sec < o._sec || (_sec == o._sec && _usec <= o._usec);
  }
  bool operator<(const Time& o) const { return !(*this >= o); }
  bool operator>(const Time& o) const { return !(*this <= o); }

  std::string to_string() const;
  // As a member it takes the stream on the right, as in t << out; the free operator below gives
  // the usual order.
  std::ostream& operator<<(std::ostream& out) const { return out << to_string(); }

  int32_t seconds() const { return _sec; }
  int32_t microseconds() const { return _usec; }

 private:
  // Signed, so a difference may be negative: 1.0 - 1.5 is kept as -1 s and 500000 us.
  int32_t _sec;
  int32_t _usec;
};

std::ostream& operator<<(std::ostream& out, const Time& t);

#endif  // LIBTARVO_MYTIME_H
