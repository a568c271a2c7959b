/*
 * Checks growable arrays of values, a sorted array and an array of pointers, mostly through their
 * public capacity and count. A size given to a constructor yields one slot more, and a full array
 * then grows by its fixed step. Copies are tested by changing one side and reading the other.
 * Ownership is tested with a static count of live objects, which must return to its earlier value
 * once the owning arrays are flushed.
 */
#include "core/arrays.h"
#include "core/my_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(ArrayGrowth, GrowsByTheFixedStep) {
  MY_TArrayAsVector<int> a;
  EXPECT_EQ(a.capacity, 11);
  for (int i = 0; i < 11; ++i) a.Add(i);
  EXPECT_EQ(a.capacity, 11);
  a.Add(11);  // the twelfth element
  EXPECT_EQ(a.capacity, 21);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a[i], i);

  // Size 4 gives five slots; the sixth Add brings one step of 3, making 8. Flush then drops the
  // elements but keeps the storage.
  MY_TArrayAsVector<double> b(4, 3);
  EXPECT_EQ(b.capacity, 5);
  for (int i = 0; i < 6; ++i) b.Add(i * 0.5);
  EXPECT_EQ(b.capacity, 8);
  EXPECT_EQ(b.count, 6);
  b.Flush();
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(b.capacity, 8);
}

TEST(ArrayResize, ReallocateAndResizeCarefully) {
  MY_TArrayAsVector<my_string> a;
  a.Add("x");
  a.Add("y");
  // Both calls take the capacity exactly as given, but only this one keeps the elements;
  // Reallocate starts again with empty ones.
  a.ResizeCarefully(40);
  EXPECT_EQ(a.capacity, 40);
  EXPECT_EQ(a.count, 2);
  EXPECT_STREQ(a[1].c_str(), "y");
  a.Reallocate(5);
  EXPECT_EQ(a.capacity, 5);
  EXPECT_EQ(a.count, 0);
  EXPECT_TRUE(a[0].empty());
}

TEST(ArrayCopies, AssignmentIsDeepAndDirectMemCopyMatchesCapacity) {
  MY_TArrayAsVector<my_string> a(2, 7);
  a.Add("one");
  a.Add("two");
  MY_TArrayAsVector<my_string> b;
  b = a;
  b[0] = "changed";
  EXPECT_STREQ(a[0].c_str(), "one");
  EXPECT_EQ(b.count, 2);
  EXPECT_EQ(b.delta, 7);
  EXPECT_EQ(b.capacity, a.capacity);

  MY_TArrayAsVector<double> src(30, 4);
  for (int i = 0; i < 25; ++i) src.Add(i + 0.25);
  MY_TArrayAsVector<double> dst;
  dst.directMemCopy(src);
  EXPECT_EQ(dst.capacity, 31);
  EXPECT_EQ(dst.count, 25);
  EXPECT_EQ(dst.delta, 4);
  EXPECT_DOUBLE_EQ(dst[24], 24.25);
  dst[0] = -1;
  EXPECT_DOUBLE_EQ(src[0], 0.25);
}

struct Event {
  long time = 0;
  int tag = 0;
  // Only time is compared, so events with equal times are ties and the tag reveals their insertion
  // order.
  bool operator<(Event const& o) const { return time < o.time; }
};

TEST(SortedArray, KeepsEqualKeysInInsertionOrder) {
  MY_TSArrayAsVector<Event> events;
  EXPECT_EQ(events.Add({100, 1}), 0);
  EXPECT_EQ(events.Add({50, 2}), 0);
  EXPECT_EQ(events.Add({100, 3}), 2);
  EXPECT_EQ(events.Add({0, 4}), 0);
  // Add returns the insertion index: among times 0, 50, 100, 100 the second 50 goes after the
  // first, at 2.
  EXPECT_EQ(events.Add({50, 5}), 2);
  const int expectedTags[] = {4, 2, 5, 1, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(events[i].tag, expectedTags[i]) << i;
}

TEST(ArraySort, QuickSortArrayOrdersAscending) {
  // The last input has twelve values, so the array also grows past its default 11 slots before
  // sorting.
  std::vector<std::vector<double>> inputs = {{}, {3}, {2, 1}, {5, 1, 4, 1, 9, 2, 6, 5, 3, 5}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1, 7}};
  for (const auto& in : inputs) {
    MY_TArrayAsVector<double> a;
    for (double v : in) a.Add(v);
    a.quickSortArray();
    std::vector<double> expected = in;
    std::sort(expected.begin(), expected.end());
    for (int i = 0; i < a.count; ++i) EXPECT_DOUBLE_EQ(a[i], expected[static_cast<size_t>(i)]);
  }
}

struct Counted {
  static int alive;
  int v;
  explicit Counted(int x) : v(x) { ++alive; }
  Counted(Counted const& o) : v(o.v) { ++alive; }
  ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(PointerArray, OwnershipAndDeepCopy) {
  {
    MY_TIArrayAsVector<Counted> owning(2, 2);
    owning.ownsItems = true;
    // Add returns the new count here, not an index as in the sorted array.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(owning.Add(new Counted(i)), i + 1);
    EXPECT_EQ(owning.capacity, 5);  // 3, then one step of 2
    MY_TIArrayAsVector<Counted> copy;
    copy = owning;
    EXPECT_EQ(Counted::alive, 10);
    copy[0]->v = 42;
    EXPECT_EQ(owning[0]->v, 0);
    // Deletes the copy's five objects and nulls its slots, leaving the five of the source alive.
    copy.FlushFast();
    EXPECT_EQ(Counted::alive, 5);
    EXPECT_EQ(copy[0], nullptr);
    owning.Flush();
    EXPECT_EQ(Counted::alive, 0);
  }
  Counted keep(1);
  {
    // Without ownership the destructor must leave the stack object alone.
    MY_TIArrayAsVector<Counted> borrowing;
    borrowing.Add(&keep);
  }
  EXPECT_EQ(Counted::alive, 1);
}

}  // namespace
