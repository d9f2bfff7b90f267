#include "kzr_modules/3gdial/mulevent.h"

#include <cerrno>

#include "kzr_modules/3gdial/kzr_3gdial_assert.h"

namespace {

constexpr unsigned kEventCount = 8;
constexpr uint8_t kMask[kEventCount] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// Takes the lowest pending event after a unit of the count was taken. A withdrawal on another
// thread may have cleared the bit in between: the unit then stood for nothing, and the waiter
// waits again rather than report an event that no one raised.
[[nodiscard]] int take_first(mulevent* p) {
  pthread_mutex_lock(&p->lock);
  unsigned nr = mulevent_first_event(p->events);
  if (nr < kEventCount) mulevent_clear_bit(&p->events, nr);
  pthread_mutex_unlock(&p->lock);
  return nr < kEventCount ? static_cast<int>(nr) : -1;
}

}  // namespace

void mulevent_set_bit(uint8_t* events, unsigned nr) { *events |= kMask[nr]; }

void mulevent_clear_bit(uint8_t* events, unsigned nr) {
  *events = static_cast<uint8_t>(*events & ~kMask[nr]);
}

int mulevent_test_bit(uint8_t events, unsigned nr) { return (events & kMask[nr]) ? 1 : 0; }

unsigned mulevent_first_event(uint8_t events) {
  for (unsigned nr = 0; nr < kEventCount; nr++)
    if (mulevent_test_bit(events, nr)) return nr;
  return kEventCount;
}

void mulevent_init(mulevent* pmulevent) {
  KZR_3GDIAL_ASSERT(pmulevent, "pmulevent");
  pmulevent->events = 0;
  sem_init(&pmulevent->count, 0, 0);
  pthread_mutex_init(&pmulevent->lock, nullptr);
}

int mulevent_set_event(mulevent* pmulevent, unsigned nr) {
  KZR_3GDIAL_ASSERT(nr < kEventCount, "nr >=0 && nr < 8");
  int rc = -1;
  pthread_mutex_lock(&pmulevent->lock);
  if (!mulevent_test_bit(pmulevent->events, nr)) {
    mulevent_set_bit(&pmulevent->events, nr);
    sem_post(&pmulevent->count);
    rc = 0;
  }
  pthread_mutex_unlock(&pmulevent->lock);
  return rc;
}

int mulevent_clear_event(mulevent* pmulevent, unsigned nr) {
  KZR_3GDIAL_ASSERT(nr < kEventCount, "nr >=0 && nr < 8");
  pthread_mutex_lock(&pmulevent->lock);
  if (mulevent_test_bit(pmulevent->events, nr)) {
    mulevent_clear_bit(&pmulevent->events, nr);
    sem_trywait(&pmulevent->count);
  }
  pthread_mutex_unlock(&pmulevent->lock);
  return 0;
}

int mulevent_wait(mulevent* pmulevent) {
  for (;;) {
    while (sem_wait(&pmulevent->count) != 0) {
    }
    int nr = take_first(pmulevent);
    if (nr >= 0) return nr;
  }
}

int mulevent_wait_timeout(mulevent* pmulevent, const struct timespec* deadline) {
  for (;;) {
    int rc;
    while ((rc = sem_timedwait(&pmulevent->count, deadline)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return ETIMEDOUT;
    int nr = take_first(pmulevent);
    if (nr >= 0) return nr;
  }
}

// A semaphore nobody waits on cannot fail to go.
void mulevent_destroy(mulevent* pmulevent) { sem_destroy(&pmulevent->count); }
