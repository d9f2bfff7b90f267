// Shared ownership of one heap array (deleted with delete[]).
#ifndef LIBTARVO_SMARTARRPOINTER_H
#define LIBTARVO_SMARTARRPOINTER_H

#include <cstddef>

#include "smartpointer.h"

template <typename T>
using RefArrPtr = RefRecord<T, true>;

template <typename T>
class SmartArrPointer : public BasicSmartPointer<T, true> {
 public:
  using BasicSmartPointer<T, true>::BasicSmartPointer;
  using BasicSmartPointer<T, true>::operator=;

  T& operator[](size_t i) const { return this->_ref->object()[i]; }
};

#endif  // LIBTARVO_SMARTARRPOINTER_H
