// Up to eight numbered events (0 to 7) raised by any thread for one waiting thread. An event is
// pending or not, so repeated raises of one kind collapse into one; the waiter always takes the
// lowest pending number first, which makes the numbers priorities.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>
#include <ctime>

struct mulevent {
  uint8_t events;  // bit n set while event n is pending
  pthread_mutex_t lock;
  sem_t count;  // one unit per pending event
};

// A NULL object is a fatal assertion ("pmulevent").
void mulevent_init(mulevent* pmulevent);
// 0 when raised; -1 when the event was already pending. nr of 8 or more is a fatal assertion.
[[nodiscard]] int mulevent_set_event(mulevent* pmulevent, unsigned nr);
// Withdraws a pending event; one that is not pending is left alone. 0.
[[nodiscard]] int mulevent_clear_event(mulevent* pmulevent, unsigned nr);
// Blocks until an event is pending, takes the lowest-numbered one and returns its number.
[[nodiscard]] int mulevent_wait(mulevent* pmulevent);
// The same until the absolute CLOCK_REALTIME deadline: ETIMEDOUT (110) when it passed first.
[[nodiscard]] int mulevent_wait_timeout(mulevent* pmulevent, const struct timespec* deadline);
// Destroys the semaphore; the result of that call.
void mulevent_destroy(mulevent* pmulevent);

void mulevent_set_bit(uint8_t* events, unsigned nr);
void mulevent_clear_bit(uint8_t* events, unsigned nr);
[[nodiscard]] int mulevent_test_bit(uint8_t events, unsigned nr);
// Number of the lowest set bit, 8 when none is set.
unsigned mulevent_first_event(uint8_t events);
