// Growable arrays with fixed growth steps.
//
// Simulation code presizes these arrays (constructor bound, Reallocate,
// ResizeCarefully) and reuses them between replicates by flushing, so growth is
// by a fixed step (delta), never geometric. Indexing is unchecked in release
// builds and asserted in debug builds.
#pragma once

#include <cassert>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <class T>
class MY_TArrayAsVector {
public:
  T* items;      // OWNED: capacity default-constructed elements
  int capacity;  // elements allocated
  int count;     // elements in use, at most capacity
  int delta;     // growth step

  MY_TArrayAsVector() : items(new T[11]()), capacity(11), count(0), delta(10) {}
  MY_TArrayAsVector(int upper, int growth)
      : items(new T[upper + 1]()), capacity(upper + 1), count(0), delta(growth) {}
  MY_TArrayAsVector(MY_TArrayAsVector const& other)
      : items(new T[other.capacity > 0 ? other.capacity : 1]()), capacity(other.capacity),
        count(other.count), delta(other.delta) {
    for (int i = 0; i < count; ++i) items[i] = other.items[i];
  }
  ~MY_TArrayAsVector() { delete[] items; }

  // Fresh storage of other.capacity elements; the first count elements assigned.
  MY_TArrayAsVector& operator=(MY_TArrayAsVector const& other) {
    if (this == &other) return *this;
    T* fresh = new T[other.capacity > 0 ? other.capacity : 1]();
    for (int i = 0; i < other.count; ++i) fresh[i] = other.items[i];
    delete[] items;
    items = fresh;
    capacity = other.capacity;
    count = other.count;
    delta = other.delta;
    return *this;
  }

  // Appends; grows by delta elements when full. Returns the new count.
  int Add(T const& item) {
    if (count == capacity) grow(capacity + (delta > 0 ? delta : 1));
    items[count] = item;
    return ++count;
  }

  T& operator[](int i) {
    assert(i >= 0 && i < capacity);
    return items[i];
  }
  T const& operator[](int i) const {
    assert(i >= 0 && i < capacity);
    return items[i];
  }
  int GetItemsInContainer() const { return count; }
  int getCapacity() const { return capacity; }
  void Flush() { count = 0; }

  // Drops every element and provides n fresh ones; count becomes 0.
  void Reallocate(int n) {
    T* fresh = new T[n > 0 ? n : 1]();
    delete[] items;
    items = fresh;
    capacity = n;
    count = 0;
  }

  // n fresh elements, the old ones assigned into the first places; count kept.
  void ResizeCarefully(int n) {
    if (n < capacity) n = capacity;
    grow(n);
  }
  void Resize(int n) { ResizeCarefully(n); }

  // Byte copy of an array of plain data: storage replaced only if capacities differ.
  void directMemCopy(MY_TArrayAsVector const& other) {
    static_assert(std::is_trivially_copyable_v<T>, "directMemCopy is for plain data");
    if (capacity != other.capacity) {
      delete[] items;
      items = new T[other.capacity > 0 ? other.capacity : 1]();
      capacity = other.capacity;
    }
    count = other.count;
    delta = other.delta;
    if (capacity > 0) std::memcpy(static_cast<void*>(items), other.items, sizeof(T) * static_cast<size_t>(capacity));
  }

  // Ascending order of the first count elements, in place and not stable: the
  // smallest element goes to index 0, then the rest is heap-sorted.
  void quickSortArray() {
    if (count < 2) return;
    int smallest = 0;
    for (int i = 1; i < count; ++i)
      if (items[i] < items[smallest]) smallest = i;
    std::swap(items[0], items[smallest]);
    heapSort(items, count - 1);  // items[1..count-1], items[0] is the sentinel
  }

protected:
  void grow(int n) {
    T* fresh = new T[n > 0 ? n : 1]();
    for (int i = 0; i < capacity && i < n; ++i) fresh[i] = std::move(items[i]);
    delete[] items;
    items = fresh;
    capacity = n;
  }

  // Heap sort of a[1..n] (one-based, a[0] untouched).
  static void heapSort(T* a, int n) {
    if (n < 2) return;
    int l = (n >> 1) + 1;
    int ir = n;
    for (;;) {
      T rra;
      if (l > 1) {
        rra = a[--l];
      } else {
        rra = a[ir];
        a[ir] = a[1];
        if (--ir == 1) {
          a[1] = rra;
          break;
        }
      }
      int i = l;
      int j = l + l;
      while (j <= ir) {
        if (j < ir && a[j] < a[j + 1]) j++;
        if (rra < a[j]) {
          a[i] = a[j];
          i = j;
          j <<= 1;
        } else {
          break;
        }
      }
      a[i] = rra;
    }
  }
};

// Array of pointers; with ownsItems set it deletes the objects it points to
// when it is flushed, reallocated or destroyed.
template <class T>
class MY_TIArrayAsVector {
public:
  T** items;  // OWNED storage; the objects are owned when ownsItems is set
  int capacity;
  int count;
  int delta;
  bool ownsItems;

  MY_TIArrayAsVector() : items(new T*[11]()), capacity(11), count(0), delta(10), ownsItems(false) {}
  MY_TIArrayAsVector(int upper, int growth)
      : items(new T*[upper + 1]()), capacity(upper + 1), count(0), delta(growth), ownsItems(false) {}
  MY_TIArrayAsVector(MY_TIArrayAsVector const& other) : items(nullptr), capacity(0), count(0), delta(10), ownsItems(true) {
    copyFrom(other);
  }
  ~MY_TIArrayAsVector() {
    deleteObjects();
    delete[] items;
  }

  // Deep copy: the receiver's own objects are deleted, each of the other's
  // first count objects is copied.
  MY_TIArrayAsVector& operator=(MY_TIArrayAsVector const& other) {
    if (this == &other) return *this;
    deleteObjects();
    delete[] items;
    items = nullptr;
    copyFrom(other);
    return *this;
  }

  // Returns the new count, or 0 when memory ran out (the array is then empty).
  int Add(T* item) {
    if (count == capacity) {
      T** fresh = new (std::nothrow) T*[capacity + (delta > 0 ? delta : 1)]();
      if (!fresh) {
        deleteObjects();
        count = 0;
        return 0;
      }
      for (int i = 0; i < capacity; ++i) fresh[i] = items[i];
      delete[] items;
      items = fresh;
      capacity += delta > 0 ? delta : 1;
    }
    items[count] = item;
    return ++count;
  }

  T*& operator[](int i) {
    assert(i >= 0 && i < capacity);
    return items[i];
  }
  T* operator[](int i) const {
    assert(i >= 0 && i < capacity);
    return items[i];
  }
  int GetItemsInContainer() const { return count; }
  int getCapacity() const { return capacity; }

  void Flush() {
    deleteObjects();
    count = 0;
  }
  // Deletes the objects (when owning), nulls every pointer, keeps the storage.
  void FlushFast() {
    deleteObjects();
    for (int i = 0; i < capacity; ++i) items[i] = nullptr;
    count = 0;
  }
  void Reallocate(int n) {
    deleteObjects();
    delete[] items;
    items = new T*[n > 0 ? n : 1]();
    capacity = n;
    count = 0;
  }
  void ResizeCarefully(int n) {
    if (n < capacity) n = capacity;
    T** fresh = new T*[n > 0 ? n : 1]();
    for (int i = 0; i < capacity; ++i) fresh[i] = items[i];
    delete[] items;
    items = fresh;
    capacity = n;
  }
  void deleteArray() {
    deleteObjects();
    delete[] items;
    items = new T*[1]();
    capacity = 0;
    count = 0;
  }

private:
  void deleteObjects() {
    if (!ownsItems || !items) return;
    for (int i = 0; i < count; ++i) {
      delete items[i];
      items[i] = nullptr;
    }
  }
  void copyFrom(MY_TIArrayAsVector const& other) {
    capacity = other.capacity;
    count = other.count;
    delta = other.delta;
    ownsItems = other.ownsItems;
    items = new T*[capacity > 0 ? capacity : 1]();
    for (int i = 0; i < count; ++i) items[i] = other.items[i] ? new T(*other.items[i]) : nullptr;
  }
};

// Array kept in ascending order of the elements' key (operator<); elements with
// equal keys stay in insertion order.
template <class T>
class MY_TSArrayAsVector : public MY_TArrayAsVector<T> {
public:
  using MY_TArrayAsVector<T>::MY_TArrayAsVector;

  // Returns the index where the new element came to rest.
  int Add(T const& item) {
    MY_TArrayAsVector<T>::Add(item);
    int i = this->count - 1;
    while (i > 0 && this->items[i] < this->items[i - 1]) {
      std::swap(this->items[i], this->items[i - 1]);
      --i;
    }
    return i;
  }
};
