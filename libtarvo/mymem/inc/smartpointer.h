// Shared ownership of one heap object through a lock-protected reference count, so that copies
// may live on different threads. SmartArrPointer (smartarrpointer.h) is the array twin.
#ifndef LIBTARVO_SMARTPOINTER_H
#define LIBTARVO_SMARTPOINTER_H

#include <cassert>
#include <cstdint>

#include "mymutex.h"

typedef uint32_t counter_t;

// The record shared by all copies of one smart pointer.
template <typename T, bool Array>
class RefRecord {
 public:
  explicit RefRecord(T* object) : _object(object), _ref_counter(0) {}
  RefRecord(const RefRecord&) = delete;
  RefRecord& operator=(const RefRecord&) = delete;

  counter_t IncRef() {
    MutexLock hold(_lock);
    ++_ref_counter;
    // Array records never wrap in practice; only objects guard it.
    if constexpr (!Array) assert(_ref_counter != 0 && "ref_counter!=0");
    return _ref_counter;
  }

  counter_t DecRef() {
    MutexLock hold(_lock);
    assert(_ref_counter != 0 && "_ref_counter!=0");
    return --_ref_counter;
  }

  // Called once the count reached 0: deletes the object, then the record.
  void Destroy() {
    {
      MutexLock hold(_lock);
      assert(_ref_counter == 0 && "_ref_counter==0");
    }
    if constexpr (Array) {
      delete[] _object;
    } else {
      delete _object;
    }
    _object = nullptr;
    delete this;
  }

  T* object() const { return _object; }

 private:
  ~RefRecord() = default;

  T* _object;
  counter_t _ref_counter;
  Mutex _lock;
};

template <typename T>
using RefPtr = RefRecord<T, false>;

template <typename T, bool Array>
class BasicSmartPointer {
 public:
  BasicSmartPointer() : _ref(nullptr) {}
  explicit BasicSmartPointer(T* p) : _ref(nullptr) { Bind(p); }
  BasicSmartPointer(const BasicSmartPointer& other) : _ref(other._ref) {
    if (_ref) _ref->IncRef();
  }
  ~BasicSmartPointer() { UnBind(); }

  BasicSmartPointer& operator=(const BasicSmartPointer& other) {
    // Taking the new reference first makes self-assignment harmless.
    if (other._ref) other._ref->IncRef();
    RefRecord<T, Array>* ref = other._ref;
    UnBind();
    _ref = ref;
    return *this;
  }

  BasicSmartPointer& operator=(T* p) {
    UnBind();
    Bind(p);
    return *this;
  }

  void UnBind() {
    if (!_ref) return;
    if (_ref->DecRef() == 0) _ref->Destroy();
    _ref = nullptr;
  }

  T* get() const { return _ref ? _ref->object() : nullptr; }
  bool empty() const { return _ref == nullptr; }
  explicit operator bool() const { return _ref != nullptr; }

 protected:
  RefRecord<T, Array>* _ref;

 private:
  void Bind(T* p) {
    if (!p) return;
    _ref = new RefRecord<T, Array>(p);
    _ref->IncRef();
  }
};

template <typename T>
class SmartPointer : public BasicSmartPointer<T, false> {
 public:
  using BasicSmartPointer<T, false>::BasicSmartPointer;
  using BasicSmartPointer<T, false>::operator=;

  T* operator->() const {
    assert(this->_ref && "0");
    return this->_ref->object();
  }
  T& operator*() const { return *this->_ref->object(); }
};

#endif  // LIBTARVO_SMARTPOINTER_H
