// The process-wide timer service: an alarm sets a shared flag once its delay has passed; callers
// poll the flag from their own loops. One scheduler thread, started on first use, on the
// monotonic clock.
#ifndef LIBTARVO_MYTIMER_H
#define LIBTARVO_MYTIMER_H

#include <atomic>
#include <string>
#include <vector>

#include "fwx_types.h"
#include "mymutex.h"
#include "mythread.h"
#include "smartpointer.h"

class Timer {
 public:
  typedef SmartPointer<bool> tFlag;
  static constexpr unsigned kNoTimer = 0xFFFFFFFF;

  // Arms a one-shot alarm and clears the flag; kNoTimer when it cannot be stored.
  static unsigned create(unsigned delay_ms, unsigned long tag, tFlag flag);
  // Cancels `id` and, when that succeeded, arms a new alarm whose id replaces it.
  static bool update(unsigned& id, unsigned delay_ms, unsigned long tag, tFlag flag);
  // True when `id` was pending; its flag is cleared.
  static bool cancel(unsigned id, unsigned long tag);
  static unsigned timer_num();
  static void reset();
  static void shutdown();
  // The scheduler clock in microseconds (monotonic), as last sampled by the timer thread.
  static tUInt64 get_absolute_time();

  // Flag access shared with the timer thread.
  static bool is_set(const tFlag& flag);
  static void set(const tFlag& flag, bool value);
};

struct ScheduledEvent {
  tUInt64 due = 0;
  Timer::tFlag flag;
  unsigned long tag = 0;

  bool operator<(const ScheduledEvent& o) const { return due < o.due; }
  bool operator<=(const ScheduledEvent& o) const { return due <= o.due; }
  bool operator>(const ScheduledEvent& o) const { return due > o.due; }
  bool operator>=(const ScheduledEvent& o) const { return due >= o.due; }
  bool operator==(const ScheduledEvent& o) const { return due == o.due; }
  bool operator!=(const ScheduledEvent& o) const { return due != o.due; }
  std::string to_string() const;
};

class Scheduler : public Thread {
 public:
  static constexpr unsigned kInitialCapacity = 16;
  // Ids carry the slot in their low 16 bits and the slot's reuse count above it, so a stale id
  // never matches a newer event in the same slot.
  static constexpr unsigned kMaxCapacity = 0x8000;

  Scheduler();
  Scheduler(const Scheduler& model);
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler() override;

  void init();
  unsigned set_alarm_in(unsigned delay_ms, Timer::tFlag flag, unsigned long tag);
  bool cancel(unsigned id, unsigned long tag);
  void reset();
  void shutdown() { _shutdown = true; }
  unsigned event_num();
  tUInt64 get_time_flow();
  unsigned capacity();

 protected:
  void execute(void* arg) override;

 private:
  static constexpr unsigned kNone = 0xFFFFFFFF;
  static constexpr tUInt64 kNoAlarm = ~0ULL;

  void set_time_flow(tUInt64 now);
  tUInt64 get_alarm();
  void set_alarm(tUInt64 due);
  void clear_alarm() { set_alarm(kNoAlarm); }
  bool is_alarm();
  void ring_alarm();
  bool grow();
  void init_list();
  unsigned make_id(unsigned slot) const { return (_generation[slot] << 16) | slot; }

  Mutex _time_lock;
  Mutex _alarm_lock;
  Mutex _list_lock;
  std::atomic<bool> _shutdown{false};
  tUInt64 _time_flow = 0;
  tUInt64 _alarm = kNoAlarm;

  unsigned _head = 0;
  unsigned _free_head = kNone;
  std::vector<ScheduledEvent> _events;
  std::vector<unsigned> _prev;
  std::vector<unsigned> _next;
  std::vector<unsigned char> _used;
  std::vector<unsigned> _generation;
  unsigned _capacity = kInitialCapacity;
  unsigned _count = 0;
};

#endif  // LIBTARVO_MYTIMER_H
