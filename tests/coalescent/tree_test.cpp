// Tree storage, node arrays, the 1/(n choose 2) table and Newick output.

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "coalescent/deme_collection.h"
#include "coalescent/tree.h"

namespace {

// The new capacity is twice the old one plus one, so the fifth Add on a full array of 4 gives 2 *
// 4 + 1 = 9. The pointers already stored must survive the move in their order.
TEST(NodeArray, GrowsToTwiceItsCapacityPlusOne) {
  TNode nodes[5];
  TNodeArray a(4);
  for (int i = 0; i < 4; ++i) a.Add(&nodes[i]);
  EXPECT_EQ(a.capacity, 4);
  a.Add(&nodes[4]);
  EXPECT_EQ(a.capacity, 9);
  ASSERT_EQ(a.count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], &nodes[i]);

  // An array with no capacity grows by the same rule to 2 * 0 + 1 = 1. Doubling alone would leave
  // it at zero.
  TNodeArray empty;
  empty.Add(&nodes[0]);
  EXPECT_EQ(empty.capacity, 1);
}

TEST(NodeArray, AssignmentKeepsLargerStorageAndCopiesContents) {
  TNode nodes[3];
  TNodeArray source(3);
  for (auto& n : nodes) source.Add(&n);
  TNodeArray target(10);
  // The old address is kept because an unchanged capacity alone would not show that the storage
  // was reused.
  TNode** storage = target.items;
  target = source;
  EXPECT_EQ(target.items, storage) << "a large enough target is not reallocated";
  EXPECT_EQ(target.capacity, 10);
  ASSERT_EQ(target.count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(target[i], &nodes[i]);

  // Room for 1 cannot hold 3 items, so this assignment has to grow. Only a lower bound on the
  // capacity is checked, which leaves the exact new size open.
  TNodeArray small(1);
  small = source;
  EXPECT_GE(small.capacity, 3);
  EXPECT_EQ(small.count(), 3);
  EXPECT_EQ(small[2], &nodes[2]);
}

TEST(InvNChoose2, HoldsThreeTimesTheSampleSize) {
  // A sample size of 4 gives 3 * 4 + 1 = 13 entries, so the valid indices run from 0 to 12.
  TDemeCollection::calcInvNChoose2(4);
  ASSERT_EQ(TDemeCollection::invNChoose2Size, 13);
  // For k = 0 and k = 1, k(k - 1) / 2 is zero. These entries hold 0 instead of the result of a
  // division by zero.
  EXPECT_EQ(TDemeCollection::invNChoose2[0], 0.0);
  EXPECT_EQ(TDemeCollection::invNChoose2[1], 0.0);
  EXPECT_EQ(TDemeCollection::invNChoose2[2], 1.0);
  // For example, k = 4 has 6 pairs, so its entry is 1/6.
  for (int k = 3; k <= 12; ++k) EXPECT_DOUBLE_EQ(TDemeCollection::invNChoose2[k], 1.0 / (k * (k - 1) / 2.0)) << k;
  // The table is static and would otherwise outlive this test.
  TDemeCollection::freeStaticArrays();
}

// Two leaves of deme 0 joined 1000 generations ago:
//      2 (t = 0.001)
//     /  |
//    0   1
struct TwoLeafTree {
  TTree tree;
  TwoLeafTree() {
    // numPop is static and sets how many counts each node gets, so it must be assigned before
    // allocate_tree. It also keeps its value between tests, which is why each test that allocates
    // a tree sets it anew.
    TNode::numPop = 1;
    // Two leaves need 2 * 2 - 1 = 3 nodes. ASSERT_TRUE cannot be used here because it returns a
    // value-less return, which a constructor does not allow.
    EXPECT_TRUE(tree.allocate_tree(2));
    TNode* n = tree.nodes.nodes;
    n[0].sampleDeme = n[1].sampleDeme = 0;
    n[2].time = 0.001;
    n[2].desc1 = &n[0];
    n[2].desc2 = &n[1];
    n[0].ancestor = n[1].ancestor = &n[2];
    n[0].numMutations = 3;
    n[1].numMutations = 0;
    // Only leaf 0 gets a score. The ASC_SCORE case expects 0 for leaf 1, so it also relies on the
    // score a new node starts with.
    n[0].ascScore = 2;
    tree.root = &n[2];
  }
};

TEST(Newick, LabelsByOutputType) {
  struct Case {
    tree_output_type type;
    double rate;
    char const* text;
  };
  // Both parts of a leaf label count from one: leaf 1 of deme 0 prints as 2.1. A time of 0.001
  // prints as 1000 generations, and at a rate of 0.002 that makes 1000 * 0.002 = 2 mutations. The
  // rate plays no part in the other types, so they pass 0.
  const Case cases[] = {
      {BRANCH_LENGTH_GENERATIONS, 0, "(1.1:1000.00000, 2.1:1000.00000);\n"},
      {BRANCH_LENGTH_MUTATIONS, 0.002, "(1.1:2.00000, 2.1:2.00000);\n"},
      {NUM_MUTATIONS, 0, "(1.1:3, 2.1:0);\n"},
      {ASC_SCORE, 0, "(1.1:2, 2.1:0);\n"},
  };
  for (Case const& c : cases) {
    TwoLeafTree t;
    std::ostringstream os;
    t.tree.root->print_tree_structure(os, c.type, c.rate);
    EXPECT_EQ(os.str(), c.text) << "output type " << c.type;
  }
}

TEST(Tree, AllocationKeepsNodesForTheSameSizeAndResizesOtherwise) {
  TNode::numPop = 2;
  TTree tree;
  ASSERT_TRUE(tree.allocate_tree(5));
  // This address shows below whether a second allocation kept the nodes.
  TNode* first = tree.nodes.nodes;
  // A binary tree with n leaves has 2n - 1 nodes: 9 for 5 leaves, 13 for 7.
  ASSERT_EQ(tree.nodes.count, 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(first[i].index, i);
    ASSERT_NE(first[i].descPerPool, nullptr);
    EXPECT_EQ(first[i].descPerPool[0], 0);
    EXPECT_EQ(first[i].descPerPool[1], 0);
  }
  ASSERT_TRUE(tree.allocate_tree(5));
  EXPECT_EQ(tree.nodes.nodes, first);
  ASSERT_TRUE(tree.allocate_tree(7));
  EXPECT_EQ(tree.nodes.count, 13);
  EXPECT_EQ(tree.numLeaves, 7);
  EXPECT_FALSE(tree.allocate_tree(0));
}

// The nodes and their per-pool counts share one block per store: a store of
// thousands of nodes (past half a huge page) is made like a small one.
TEST(Tree, LargeStoreGivesEveryNodeItsIndexAndZeroedCounts) {
  TNode::numPop = 3;
  TTree tree;
  ASSERT_TRUE(tree.allocate_tree(6000));
  ASSERT_EQ(tree.nodes.count, 11999);
  for (int i = 0; i < tree.nodes.count; ++i) {
    TNode const& node = tree.nodes[i];
    ASSERT_EQ(node.index, i);
    ASSERT_EQ(node.descPerPoolSize, 3);
    // The bitwise OR is zero only if all three counts are zero.
    ASSERT_EQ(node.descPerPool[0] | node.descPerPool[1] | node.descPerPool[2], 0) << i;
    ASSERT_EQ(node.desc1, nullptr);
    ASSERT_EQ(node.ancestor, nullptr);
    // Neighbouring nodes must have their counts at least three slots apart, or writing one node's
    // counts would change the next one's. Node 0 has no predecessor to compare with.
    if (i > 0) {
      ASSERT_GE(node.descPerPool, tree.nodes[i - 1].descPerPool + 3) << "count slots overlap";
    }
  }
}

// Stores not laid out children first (the root elsewhere than last, a child
// made after its parent) are summed as the recursion sums them, and a
// negative branch gives the recursion's -1.
TEST(Tree, TreeLengthOfAnyLayoutIsTheRecursionsSum) {
  struct TCase {
    char const* what;
    int root;              // index of the root among 5 nodes
    int children[5][2];    // per node, its descendants' indices (-1: none)
    double times[5];
  };
  // In the first case node 3 adds 1.5 + 1.5 and the root adds 1.25 + 2.5, 6.75 in all. In the
  // last, leaf 2 at time 3 lies above the root at time 2. The plain sum would be 2.5, so the
  // expected -1 is a marker and not a length.
  const TCase cases[] = {
      {"children first", 4, {{-1, -1}, {-1, -1}, {-1, -1}, {0, 1}, {3, 2}}, {0, 0, 0.25, 1.5, 2.75}},
      {"root not last", 3, {{-1, -1}, {-1, -1}, {-1, -1}, {4, 2}, {0, 1}}, {0, 0.5, 0, 3, 1}},
      {"child after parent", 4, {{-1, -1}, {-1, -1}, {3, 1}, {-1, -1}, {2, 0}}, {0, 0, 1, 0.125, 2}},
      {"negative branch", 4, {{-1, -1}, {-1, -1}, {-1, -1}, {0, 1}, {3, 2}}, {0, 0, 3, 1.5, 2}},
  };
  TNode::numPop = 1;
  for (TCase const& k : cases) {
    SCOPED_TRACE(k.what);
    TTree tree;
    ASSERT_TRUE(tree.allocate_tree(3));
    TNode* n = tree.nodes.nodes;
    for (int i = 0; i < 5; ++i) {
      n[i].time = k.times[i];
      n[i].desc1 = k.children[i][0] >= 0 ? &n[k.children[i][0]] : nullptr;
      n[i].desc2 = k.children[i][1] >= 0 ? &n[k.children[i][1]] : nullptr;
      for (int child : k.children[i])
        if (child >= 0) n[child].ancestor = &n[i];
    }
    tree.root = &n[k.root];
    // One scratch value for each of the 5 nodes.
    std::vector<double> scratch(5, 0.0);
    const double recursion = tree.root->calcTreeSizeC();
    // Exact comparison works because the times are multiples of 1/8, which doubles add without
    // rounding in whatever order the nodes are visited.
    EXPECT_EQ(tree.lengthChildrenFirst(scratch.data()), recursion);
    // Only the negative branch case has time 3 at node 2.
    if (k.times[2] == 3) {
      EXPECT_EQ(recursion, -1) << "a leaf above its parent";
    }
  }
}

TEST(Tree, CopiedStoreHoldsTheSameCountsInItsOwnSlotsAndPointsIntoItself) {
  TNode::numPop = 2;
  TTree source;
  ASSERT_TRUE(source.allocate_tree(3));  // leaves 0 1 2, then ((0, 1) 3, 2) 4
  TNode* s = source.nodes.nodes;
  s[3].desc1 = &s[0];
  s[3].desc2 = &s[1];
  s[4].desc1 = &s[3];
  s[4].desc2 = &s[2];
  s[0].ancestor = s[1].ancestor = &s[3];
  s[3].ancestor = s[2].ancestor = &s[4];
  // Every count is different, node 4 holding 40 and 41, so a slot copied to the wrong node or pool
  // would show.
  for (int i = 0; i < 5; ++i) {
    s[i].descPerPool[0] = 10 * i;
    s[i].descPerPool[1] = 10 * i + 1;
    s[i].time = i;
  }
  for (int targetPools : {2, 3}) {  // a store made with as many pools, or with more (then remade)
    SCOPED_TRACE(targetPools);
    // This sizes the target's slots only. The source was allocated with 2 pools, and the copy must
    // end with 2 even while numPop is 3.
    TNode::numPop = targetPools;
    TTree copy;
    ASSERT_TRUE(copy.allocate_tree(3));
    copy.nodes.copyVecTreeForRecs(source.nodes, copy);
    TNode* c = copy.nodes.nodes;
    ASSERT_EQ(copy.nodes.count, 5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(c[i].index, i);
      EXPECT_EQ(c[i].time, i);
      ASSERT_EQ(c[i].descPerPoolSize, 2);
      // A copied pointer would make both stores share one set of counts.
      EXPECT_NE(c[i].descPerPool, s[i].descPerPool);
      EXPECT_EQ(c[i].descPerPool[0], 10 * i);
      EXPECT_EQ(c[i].descPerPool[1], 10 * i + 1);
      // Links are compared by index: s[3].desc1 is &s[0], so c[3].desc1 must be &c[0]. Null links
      // stay null.
      EXPECT_EQ(c[i].desc1, s[i].desc1 ? &c[s[i].desc1->index] : nullptr);
      EXPECT_EQ(c[i].desc2, s[i].desc2 ? &c[s[i].desc2->index] : nullptr);
      EXPECT_EQ(c[i].ancestor, s[i].ancestor ? &c[s[i].ancestor->index] : nullptr);
    }
    // Writing to the copy must leave the source's 10 * 4 + 1 = 41 in place.
    c[4].descPerPool[1] = -1;
    EXPECT_EQ(s[4].descPerPool[1], 41) << "the copy's counts are its own";
  }
}

}  // namespace
