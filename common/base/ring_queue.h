// A first-in first-out queue in one ring of slots: pushing at the back and
// taking from the front cost no allocation once the ring has grown to the
// queue's working size (a std::deque allocates and frees a block every few
// elements as the queue moves through memory). The ring doubles when full;
// Trim gives back the room of a ring that has emptied after a flood.
//
// A taken slot is assigned a default-made T at once, so that what it held
// (a reference, a buffer) goes with it, not when the slot is reused.
//
// Thread contract: none; the owner's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace base {

template <class T>
class RingQueue {
 public:
  RingQueue() = default;
  RingQueue(const RingQueue&) = delete;
  RingQueue& operator=(const RingQueue&) = delete;

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }
  T& back() { return slots_[(head_ + size_ - 1) & (capacity_ - 1)]; }
  // The i-th element from the front.
  T& operator[](size_t i) { return slots_[(head_ + i) & (capacity_ - 1)]; }
  const T& operator[](size_t i) const { return slots_[(head_ + i) & (capacity_ - 1)]; }

  void push_back(T value) {
    if (size_ == capacity_) Grow();
    slots_[(head_ + size_) & (capacity_ - 1)] = std::move(value);
    ++size_;
  }
  void pop_front() {
    slots_[head_] = T();
    head_ = (head_ + 1) & (capacity_ - 1);
    --size_;
  }
  // Empties the queue; the ring keeps its room.
  void clear() {
    while (size_ != 0) pop_front();
    head_ = 0;
  }
  // An empty queue whose ring has grown past `max_capacity` slots gives
  // the ring back.
  void Trim(size_t max_capacity) {
    if (size_ != 0 || capacity_ <= max_capacity) return;
    slots_.reset();
    capacity_ = 0;
    head_ = 0;
  }

 private:
  static constexpr size_t kFirstCapacity = 16;

  void Grow() {
    const size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    // Not "slots": Qt makes that a macro in the files that include both.
    std::unique_ptr<T[]> grown(new T[capacity]);
    for (size_t i = 0; i < size_; ++i) grown[i] = std::move((*this)[i]);
    slots_ = std::move(grown);
    capacity_ = capacity;
    head_ = 0;
  }

  std::unique_ptr<T[]> slots_;
  size_t capacity_ = 0;  // a power of two, or 0
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace base
