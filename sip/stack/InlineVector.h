#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace sip {

// A vector whose first N elements live inside the object: the one parameter
// of most header values, the one line of a text header or the few extension
// headers of a message then cost no allocation of their own. Contiguous; past
// N the elements move to the heap. T must be nothrow-movable. Value type; no
// locking.
template <class T, size_t N>
class InlineVector {
  static_assert(N > 0);
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVector() noexcept : mData(inlineData()) {}
  InlineVector(const InlineVector& other) : mData(inlineData()) {
    reserve(other.mSize);
    try {
      for (const T& v : other) emplace_back(v);
    } catch (...) {
      release();
      throw;
    }
  }
  InlineVector(InlineVector&& other) noexcept : mData(inlineData()) { takeFrom(other); }
  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      InlineVector copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      release();
      takeFrom(other);
    }
    return *this;
  }
  // Not release(): a message ends dozens of these, and setting each back to
  // empty and inline was stores nobody reads.
  ~InlineVector() {
    std::destroy(mData, mData + mSize);
    if (onHeap()) std::allocator<T>().deallocate(mData, mCapacity);
  }

  size_t size() const { return mSize; }
  bool empty() const { return mSize == 0; }
  size_t capacity() const { return mCapacity; }
  T* begin() { return mData; }
  T* end() { return mData + mSize; }
  const T* begin() const { return mData; }
  const T* end() const { return mData + mSize; }
  T& front() { return mData[0]; }
  const T& front() const { return mData[0]; }
  T& back() { return mData[mSize - 1]; }
  const T& back() const { return mData[mSize - 1]; }
  T& operator[](size_t i) { return mData[i]; }
  const T& operator[](size_t i) const { return mData[i]; }

  void reserve(size_t n) {
    if (n > mCapacity) moveTo(n);
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (mSize < mCapacity) {
      T* v = ::new (static_cast<void*>(mData + mSize)) T(std::forward<Args>(args)...);
      ++mSize;
      return *v;
    }
    return growAndEmplace(std::forward<Args>(args)...);
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  T* erase(const T* pos) {
    T* at = mData + (pos - mData);
    for (T* p = at; p + 1 < end(); ++p) *p = std::move(p[1]);
    --mSize;
    std::destroy_at(mData + mSize);
    return at;
  }
  // The elements in [first, last); the rest move up.
  T* erase(const T* first, const T* last) {
    T* at = mData + (first - mData);
    if (first == last) return at;  // a move onto itself would empty a string
    T* newEnd = std::move(mData + (last - mData), end(), at);
    std::destroy(newEnd, end());
    mSize = static_cast<uint32_t>(newEnd - mData);
    return at;
  }
  void clear() noexcept {
    std::destroy(mData, mData + mSize);
    mSize = 0;
  }

 private:
  T* inlineData() noexcept { return reinterpret_cast<T*>(mInline); }
  bool onHeap() const noexcept { return mData != reinterpret_cast<const T*>(mInline); }

  // Leaves the vector empty and inline.
  void release() noexcept {
    clear();
    if (onHeap()) std::allocator<T>().deallocate(mData, mCapacity);
    mData = inlineData();
    mCapacity = N;
  }
  void takeFrom(InlineVector& other) noexcept {
    if (other.onHeap()) {
      mData = other.mData;
      mCapacity = other.mCapacity;
      mSize = other.mSize;
      other.mData = other.inlineData();
      other.mCapacity = N;
      other.mSize = 0;
      return;
    }
    std::uninitialized_move(other.mData, other.mData + other.mSize, mData);
    mSize = other.mSize;
    other.clear();
  }
  void adopt(T* fresh, size_t capacity) noexcept {
    std::uninitialized_move(mData, mData + mSize, fresh);
    std::destroy(mData, mData + mSize);
    if (onHeap()) std::allocator<T>().deallocate(mData, mCapacity);
    mData = fresh;
    mCapacity = static_cast<uint32_t>(capacity);
  }
  // The heap paths stay out of line: inlined into every caller they made the
  // parsers' hot loops too large for the instruction cache.
  [[gnu::noinline]] void moveTo(size_t capacity) { adopt(std::allocator<T>().allocate(capacity), capacity); }
  template <class... Args>
  [[gnu::noinline]] T& growAndEmplace(Args&&... args) {
    // The new element first: the arguments may refer to an element here.
    // Never less than one past the size, which gcc's bounds check needs told.
    const size_t capacity = std::max<size_t>(size_t(mCapacity) * 2, size_t(mSize) + 1);
    T* fresh = std::allocator<T>().allocate(capacity);
    try {
      ::new (static_cast<void*>(fresh + mSize)) T(std::forward<Args>(args)...);
    } catch (...) {
      std::allocator<T>().deallocate(fresh, capacity);
      throw;
    }
    adopt(fresh, capacity);
    return mData[mSize++];
  }

  T* mData;
  uint32_t mSize = 0;
  uint32_t mCapacity = N;
  alignas(T) unsigned char mInline[N * sizeof(T)];
};

}  // namespace sip
