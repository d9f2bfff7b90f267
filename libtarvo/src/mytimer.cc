/*
 * Keeps pending alarms in a list sorted by due time and sets each one's flag from a single polling
 * thread. The Timer functions take one process-wide lock, find or start the scheduler and pass the
 * call on; the scheduler's thread never takes that lock. Events live in arrays indexed by slot,
 * linked by _prev and _next, and an id combines slot and reuse count. Locks nest in one order:
 * timer lock, list lock, then the alarm or time lock.
 */
#include "mytimer.h"

#include <cassert>
#include <ctime>
#include <iostream>
#include <sstream>

namespace {

tUInt64 MonotonicMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<tUInt64>(ts.tv_sec) * 1000000ULL + static_cast<tUInt64>(ts.tv_nsec) / 1000;
}

Mutex& timer_lock() {
  static Mutex lock;
  return lock;
}

// Guarded by timer_lock(); null before first use and again after shutdown.
Scheduler* g_scheduler = nullptr;

// Under the timer lock.
Scheduler& running_scheduler() {
  if (!g_scheduler) {
    g_scheduler = new Scheduler;
    // init() samples the clock before the thread exists, so that the first alarm is not computed
    // from a time of zero.
    g_scheduler->init();
    g_scheduler->start(nullptr);
  }
  return *g_scheduler;
}

}  // namespace

std::string ScheduledEvent::to_string() const {
  std::ostringstream out;
  out << "[Alarm=" << due << " flag(" << static_cast<const void*>(flag.get()) << ")=";
  if (flag.get()) {
    out << (Timer::is_set(flag) ? "true" : "false");
  } else {
    out << "none";
  }
  out << "]";
  return out.str();
}

Scheduler::Scheduler() { init_list(); }

// Copying the scheduler is a programming error.
Scheduler::Scheduler(const Scheduler&) : Thread() {
  std::cerr << "Scheduler::Scheduler(const Scheduler &model): This function is not supposed to be "
               "called! Crashing."
            << std::endl;
  assert(0);
  std::abort();
}

// Only asks the loop to stop and does not wait for it; Timer::shutdown() joins the thread before
// deleting.
Scheduler::~Scheduler() { _shutdown = true; }

// Slots 0 to _capacity - 1 form the free list. The extra slot at _capacity is the end of the
// pending list: _head pointing at it means empty, and its _prev is the last event. _generation is
// resized, not reassigned, so reuse counts survive a reset.
void Scheduler::init_list() {
  _events.assign(_capacity + 1, ScheduledEvent());
  _prev.assign(_capacity + 1, kNone);
  _next.assign(_capacity + 1, kNone);
  _used.assign(_capacity + 1, 0);
  _generation.resize(_capacity + 1, 0);
  for (unsigned i = 0; i < _capacity; ++i) _next[i] = i + 1;
  _next[_capacity - 1] = kNone;
  _used[_capacity] = 1;
  _free_head = 0;
  _head = _capacity;
  _count = 0;
}

void Scheduler::init() {
  set_time_flow(MonotonicMicroseconds());
  clear_alarm();
}

void Scheduler::set_time_flow(tUInt64 now) {
  MutexLock hold(_time_lock);
  _time_flow = now;
}

tUInt64 Scheduler::get_time_flow() {
  MutexLock hold(_time_lock);
  return _time_flow;
}

tUInt64 Scheduler::get_alarm() {
  MutexLock hold(_alarm_lock);
  return _alarm;
}

void Scheduler::set_alarm(tUInt64 due) {
  MutexLock hold(_alarm_lock);
  _alarm = due;
}

bool Scheduler::is_alarm() {
  tUInt64 alarm = get_alarm();
  return alarm != kNoAlarm && alarm < get_time_flow();
}

// The list is sorted, so the walk stops at the first event still in the future and makes it the
// next alarm. With no such event the alarm stays in the past, and the next pass of the loop comes
// here again.
void Scheduler::ring_alarm() {
  MutexLock hold(_list_lock);
  tUInt64 now = get_time_flow();
  // Rung events stay pending and keep setting their flags until they are cancelled.
  for (unsigned slot = _head; slot != _capacity; slot = _next[slot]) {
    if (_events[slot].due > now) {
      set_alarm(_events[slot].due);
      return;
    }
    if (!Timer::is_set(_events[slot].flag)) Timer::set(_events[slot].flag, true);
  }
}

// A pass lasts about a millisecond because of yield(), which bounds both the precision of alarms
// and the age of the sampled time.
void Scheduler::execute(void*) {
  while (!_shutdown) {
    set_time_flow(MonotonicMicroseconds());
    Thread::yield();
    if (is_alarm()) ring_alarm();
  }
}

// Doubles the slots, with the list lock held and the free list empty. Going from 16 to 32, slots
// 17 to 31 are chained as free, the end slot moves from 16 to 32, and 16 heads the free list.
// Pending events keep their slots, so ids already handed out stay valid.
bool Scheduler::grow() {
  unsigned c = _capacity;
  if (c * 2 > kMaxCapacity) return false;
  unsigned n = 2 * c;
  _events.resize(n + 1);
  _prev.resize(n + 1, kNone);
  _next.resize(n + 1, kNone);
  _used.resize(n + 1, 0);
  _generation.resize(n + 1, 0);
  for (unsigned i = c + 1; i < n; ++i) {
    _used[i] = 0;
    _next[i] = i + 1;
  }
  _next[n - 1] = kNone;
  // The end slot moves from c to n; the old end slot becomes the first free slot.
  _prev[n] = _prev[c];
  _next[n] = kNone;
  _events[n] = ScheduledEvent();
  _used[n] = 1;
  if (_prev[n] != kNone) {
    _next[_prev[n]] = n;
  } else {
    _head = n;
  }
  _events[c] = ScheduledEvent();
  _used[c] = 0;
  _prev[c] = kNone;
  _next[c] = c + 1 < n ? c + 1 : kNone;
  _free_head = c;
  _capacity = n;
  return true;
}

unsigned Scheduler::set_alarm_in(unsigned delay_ms, Timer::tFlag flag, unsigned long tag) {
  ScheduledEvent event;
  event.due = get_time_flow() + static_cast<tUInt64>(delay_ms) * 1000ULL;
  event.flag = flag;
  event.tag = tag;
  MutexLock hold(_list_lock);
  if (_free_head == kNone && !grow()) return Timer::kNoTimer;
  // A new event goes in front of pending events with the same due time.
  unsigned at = _head;
  while (at != _capacity && event.due > _events[at].due) at = _next[at];
  unsigned slot = _free_head;
  _free_head = _next[slot];
  _events[slot] = event;
  _used[slot] = 1;
  _next[slot] = at;
  _prev[slot] = _prev[at];
  if (_prev[at] != kNone) {
    _next[_prev[at]] = slot;
  } else {
    _head = slot;
  }
  _prev[at] = slot;
  ++_count;
  // Cleared while the list lock is held; otherwise ring_alarm() could set the flag first and the
  // clear would wipe out the ring.
  Timer::set(flag, false);
  tUInt64 alarm = get_alarm();
  if (alarm == kNoAlarm || event.due < alarm) set_alarm(event.due);
  return make_id(slot);
}

// The tag plays no part; the id alone decides. With reuse count 2, slot 3 has id 0x00020003;
// cancelling raises the count to 3, so that id is refused from then on. kNoTimer is refused too,
// its low bits being 0xFFFF, above any capacity.
bool Scheduler::cancel(unsigned id, unsigned long) {
  MutexLock hold(_list_lock);
  unsigned slot = id & 0xFFFF;
  if (slot >= _capacity || !_used[slot] || make_id(slot) != id) return false;
  Timer::set(_events[slot].flag, false);
  _used[slot] = 0;
  ++_generation[slot];
  _generation[slot] &= 0xFFFF;
  if (_prev[slot] != kNone) {
    _next[_prev[slot]] = _next[slot];
  } else {
    _head = _next[slot];
  }
  // A pending event always has a successor, if only the end slot, so this index is valid.
  _prev[_next[slot]] = _prev[slot];
  _prev[slot] = kNone;
  _next[slot] = _free_head;
  _free_head = slot;
  if (--_count == 0) clear_alarm();
  return true;
}

// Drops all events without touching their flags and keeps the grown capacity. The counts must be
// raised before init_list() clears _used, or old ids could match new events.
void Scheduler::reset() {
  MutexLock hold(_list_lock);
  init();
  for (unsigned slot = 0; slot < _capacity; ++slot) {
    if (_used[slot]) _generation[slot] = (_generation[slot] + 1) & 0xFFFF;
  }
  init_list();
}

unsigned Scheduler::event_num() {
  MutexLock hold(_list_lock);
  return _count;
}

unsigned Scheduler::capacity() {
  MutexLock hold(_list_lock);
  return _capacity;
}

unsigned Timer::create(unsigned delay_ms, unsigned long tag, tFlag flag) {
  MutexLock hold(timer_lock());
  return running_scheduler().set_alarm_in(delay_ms, flag, tag);
}

// Takes no lock itself, as cancel() and create() each take the timer lock. If create() fails, id
// keeps its old value although that alarm is already gone.
bool Timer::update(unsigned& id, unsigned delay_ms, unsigned long tag, tFlag flag) {
  if (!cancel(id, tag)) return false;
  set(flag, false);
  unsigned new_id = create(delay_ms, tag, flag);
  if (new_id == kNoTimer) return false;
  id = new_id;
  return true;
}

bool Timer::cancel(unsigned id, unsigned long tag) {
  MutexLock hold(timer_lock());
  return g_scheduler && g_scheduler->cancel(id, tag);
}

unsigned Timer::timer_num() {
  MutexLock hold(timer_lock());
  return g_scheduler ? g_scheduler->event_num() : 0;
}

void Timer::reset() {
  MutexLock hold(timer_lock());
  if (g_scheduler) g_scheduler->reset();
}

// The timer lock can be held through the join because the scheduler's loop never asks for it. A
// later create() starts a new scheduler.
void Timer::shutdown() {
  MutexLock hold(timer_lock());
  if (!g_scheduler) return;
  g_scheduler->shutdown();
  (void)g_scheduler->wait_terminated(5000);
  // The loop checks the flag every pass, so the join below cannot wait long; the scheduler is
  // never deleted while its thread runs.
  g_scheduler->join();
  delete g_scheduler;
  g_scheduler = nullptr;
}

tUInt64 Timer::get_absolute_time() {
  MutexLock hold(timer_lock());
  return running_scheduler().get_time_flow();
}

// Acquire pairs with the release in set(), so whoever sees the new value also sees what was
// written before it. The flag must not be null.
bool Timer::is_set(const tFlag& flag) {
  return std::atomic_ref<bool>(*flag).load(std::memory_order_acquire);
}

void Timer::set(const tFlag& flag, bool value) {
  std::atomic_ref<bool>(*flag).store(value, std::memory_order_release);
}
