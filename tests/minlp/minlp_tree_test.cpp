// The node store and the selection rules: record allocation in chunks and blocks, the dump,
// depth-first, best-bound, combination and guide selection with pruning (checked against a
// literal scan of the list), a full store and exhausted memory, which leave the tree usable.
#include <float.h>
#include <math.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "minlp/minlp_fixture.h"

namespace qbtest {
namespace {

std::string dumpText(const MINLP_tree *tree, const char *title) {
  FILE *f = tmpfile();
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return "";
  TREEdump(f, tree, title);
  rewind(f);
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof buf, f) != nullptr) text += buf;
  fclose(f);
  return text;
}

class TreeTest : public MinlpContextTest {
 protected:
  void TearDown() override {
    TREEfree(tree, 0);
    MinlpContextTest::TearDown();
  }
  void makeTree(int rule, int objSense = 0) {
    giveModel(2, {});
    ASSERT_EQ(runProtected(ctx, [&] {
      tree = TREEcreate(ctx, rule, 0, nullptr, objSense, 0, 0, 0, 0);
      return 0;
    }), 0);
    // A solved root whose bound is no tighter than its children's: they are selected by their
    // own bounds.
    setBound(TREEgetRoot(tree), objSense == 1 ? -100.0 : 100.0);
  }
  MINLP_node *newNode(MINLP_node *parent) {
    MINLP_node *node = nullptr;
    EXPECT_EQ(runProtected(ctx, [&] {
      node = TREEnewNode(tree, parent, 0);
      return 0;
    }), 0);
    return node;
  }
  void addActive(MINLP_node *node) {
    ASSERT_EQ(runProtected(ctx, [&] {
      TREEaddActive(node, tree);
      return 0;
    }), 0);
  }
  static void setBound(MINLP_node *node, double b) {
    node->boundKnown = 1;
    node->bound = b;
  }
  MINLP_tree *tree = nullptr;
};

TEST_F(TreeTest, FirstNewNodeMakesOneChunkOfRecords) {
  makeTree(1);
  EXPECT_NE(dumpText(tree, "").find("  Number of allocated nodes = 0 + root\n"), std::string::npos);
  MINLP_node *first = newNode(TREEgetRoot(tree));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(NODEgetSlotId(first), 0);
  EXPECT_EQ(NODEgetLevel(first), 1);
  std::string text = dumpText(tree, "after one");
  EXPECT_EQ(text,
            "--- BEGIN DUMP of MINLP tree -------------------------\n"
            "after one\n"
            "  Select rule: DEPTH FIRST (1)\n"
            "  Objective: MINIMIZE.\n"
            "  Number of allocated nodes = 100 + root\n"
            "    Number allocated still in use = 1 + root\n"
            "  Number active nodes = 0\n"
            "  Depth-first active list:\n"
            "    Number slots allocated = 0\n"
            "    Next free slot         = 0\n"
            "---   END DUMP of MINLP tree -------------------------\n");
  // Records 1..99 are handed out before the 101st node makes the next chunk.
  for (int k = 1; k < 100; ++k) EXPECT_EQ(NODEgetSlotId(newNode(first)), k);
  EXPECT_NE(dumpText(tree, "").find("  Number of allocated nodes = 100 + root\n"), std::string::npos);
  EXPECT_EQ(NODEgetSlotId(newNode(first)), 100);
  EXPECT_NE(dumpText(tree, "").find("  Number of allocated nodes = 200 + root\n"), std::string::npos);
}

// A retired record of the last block is handed out again, the lowest first.
TEST_F(TreeTest, RetiredRecordsOfTheLastBlockAreReusedLowestFirst) {
  makeTree(1);
  std::vector<MINLP_node *> nodes;
  for (int k = 0; k < 150; ++k) nodes.push_back(newNode(TREEgetRoot(tree)));
  NODEsetStatus(MINLP_NODE_INFEASIBLE, nodes[120], 0);
  NODEsetStatus(MINLP_NODE_PRUNED, nodes[7], 0);
  EXPECT_EQ(newNode(TREEgetRoot(tree)), nodes[7]);
  EXPECT_EQ(newNode(TREEgetRoot(tree)), nodes[120]);
  EXPECT_EQ(NODEgetSlotId(newNode(TREEgetRoot(tree))), 150);
  EXPECT_NE(dumpText(tree, "").find("    Number allocated still in use = 151 + root\n"), std::string::npos);
}

TEST_F(TreeTest, DumpNamesRuleAndSense) {
  struct Case {
    int rule, sense;
    const char *ruleLine, *senseLine;
  } cases[] = {{0, 0, "  Select rule: AUTO (0)\n", "  Objective: MINIMIZE.\n"},
               {2, 1, "  Select rule: BEST BOUND (2)\n", "  Objective: MAXIMIZE.\n"},
               {3, 0, "  Select rule: COMBINATION_1 (3)\n", "  Objective: MINIMIZE.\n"},
               {4, 1, "  Select rule: UNKNOWN! (4)\n", "  Objective: MAXIMIZE.\n"}};
  for (const Case &c : cases) {
    makeTree(c.rule, c.sense);
    std::string text = dumpText(tree, "");
    EXPECT_NE(text.find(c.ruleLine), std::string::npos) << text;
    EXPECT_NE(text.find(c.senseLine), std::string::npos) << text;
    EXPECT_EQ(text.find("\n\n"), std::string::npos);  // an empty title prints no line
    TREEfree(tree, 0);
    tree = nullptr;
  }
}

TEST_F(TreeTest, DepthFirstReturnsTheLastAddedAndDropsPrunedNodes) {
  makeTree(1);
  MINLP_node *root = TREEgetRoot(tree);
  MINLP_node *a = newNode(root), *b = newNode(root), *c = newNode(root);
  setBound(a, 1.0);
  setBound(b, 5.0);
  setBound(c, 2.0);
  addActive(a);
  addActive(b);
  addActive(c);
  EXPECT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), c);
  // b does not beat the cutoff 5 (equality does not): dropped, a returned.
  EXPECT_EQ(TREEselectNode(nullptr, tree, 5.0), a);
  EXPECT_EQ(TREEgetNumActive(tree), 0);
  EXPECT_EQ(NODEisFree(b), 0);  // dropped, not retired
  EXPECT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), nullptr);
}

TEST_F(TreeTest, BestBoundPrefersTheLaterOfEqualBoundsAndPrunesTheRest) {
  for (int sense : {0, 1}) {
    SCOPED_TRACE(sense);
    makeTree(2, sense);
    MINLP_node *root = TREEgetRoot(tree);
    const double good = sense == 1 ? 10.0 : -10.0, worse = sense == 1 ? 3.0 : -3.0;
    MINLP_node *a = newNode(root), *b = newNode(root), *c = newNode(root);
    setBound(a, good);
    setBound(b, worse);
    setBound(c, good);
    addActive(a);
    addActive(b);
    addActive(c);
    const double noIncumbent = sense == 1 ? -DBL_MAX : DBL_MAX;
    EXPECT_EQ(TREEselectNode(nullptr, tree, noIncumbent), c);
    EXPECT_EQ(TREEselectNode(nullptr, tree, noIncumbent), a);
    // Only b is left and the incumbent equals its bound: null, and b stays in the list.
    EXPECT_EQ(TREEselectNode(nullptr, tree, worse), nullptr);
    EXPECT_EQ(TREEgetNumActive(tree), 1);
    EXPECT_EQ(TREEselectNode(nullptr, tree, noIncumbent), b);
    TREEfree(tree, 0);
    tree = nullptr;
  }
}

// A node whose bound is not a number is never the best (a scan never keeps it) and never hangs
// the selection; a list holding only such nodes gives null.
TEST_F(TreeTest, NotANumberBoundIsNeverSelectedByBestBound) {
  makeTree(2);
  MINLP_node *root = TREEgetRoot(tree);
  MINLP_node *p = newNode(root);
  MINLP_node *a = newNode(p), *b = newNode(root);
  setBound(p, NAN);
  setBound(a, NAN);
  setBound(b, 3.0);
  EXPECT_TRUE(std::isnan(TREEselectionBound(tree, a)));
  addActive(a);
  addActive(b);
  EXPECT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), b);
  EXPECT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), nullptr);
  EXPECT_EQ(TREEgetNumActive(tree), 1);
}

// After branching into two children (the parent's third child slot is empty) the combination
// rule selects depth first; with three BRANCHED children under the current node's parent it
// selects by best bound.
TEST_F(TreeTest, CombinationRuleSwitchesOnlyAfterThreeBranchedChildren) {
  makeTree(3);
  MINLP_node *root = TREEgetRoot(tree);
  MINLP_node *k1 = newNode(root), *k2 = newNode(root);
  NODEsetChild1(k1, root);
  NODEsetChild2(k2, root);
  setBound(k1, 100.0);
  MINLP_node *best = newNode(k1), *last = newNode(k1);
  setBound(best, -5.0);
  setBound(last, 0.0);
  addActive(best);
  addActive(last);
  EXPECT_EQ(TREEselectNode(k1, tree, DBL_MAX), last);
  addActive(last);
  MINLP_node *k3 = newNode(root);
  NODEsetChild3(k3, root);
  k1->status = k2->status = k3->status = MINLP_NODE_BRANCHED;
  EXPECT_EQ(TREEselectNode(k1, tree, DBL_MAX), best);
}

TEST_F(TreeTest, GuideRuleTakesTheSmallestRoundedGuideValue) {
  makeTree(4);
  MINLP_node *root = TREEgetRoot(tree);
  MINLP_node *a = newNode(root), *b = newNode(root), *c = newNode(root);
  a->guideValue = 0.0021;   // 2
  b->guideValue = 0.0015;   // 2 (half away from zero), later than a: wins the tie
  c->guideValue = 0.0031;   // 3
  setBound(c, 1.0);
  addActive(a);
  addActive(b);
  addActive(c);
  ctx->outlev = 1;
  out.clear();
  EXPECT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), b);
  EXPECT_EQ(out, "dGuideBest: 2.000000e+00\n");
  setBound(a, 4.0);  // pruned by the cutoff 4: dropped, c comes next
  EXPECT_EQ(TREEselectNode(nullptr, tree, 4.0), c);
  out.clear();
  EXPECT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), nullptr);
  EXPECT_EQ(out, "dGuideBest: 1.797693e+308\n");
}

// Selection bound: a node without its own bound takes its parent's; with both the less tight
// one counts.
TEST_F(TreeTest, SelectionBoundCombinesNodeAndParent) {
  makeTree(2);
  MINLP_node *root = TREEgetRoot(tree);
  MINLP_node *p = newNode(root), *k = newNode(p);
  setBound(p, 2.0);
  EXPECT_EQ(TREEselectionBound(tree, k), 2.0);
  setBound(k, 3.0);
  EXPECT_EQ(TREEselectionBound(tree, k), 2.0);
  setBound(k, 1.0);
  EXPECT_EQ(TREEselectionBound(tree, k), 1.0);
}

// The literal rules over a plain list: the oracle for the heap-based selection.
struct Oracle {
  std::vector<MINLP_node *> list;
  int sense = 0;
  double sel(const MINLP_tree *t, MINLP_node *n) const { return TREEselectionBound(t, n); }
  bool beats(double b, double cutoff) const { return sense == 1 ? b > cutoff : b < cutoff; }
  MINLP_node *bestBound(const MINLP_tree *t, double cutoff) {
    double best = sense == 1 ? -DBL_MAX : DBL_MAX;
    int kept = -1;
    for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i) {
      double b = sel(t, list[i]);
      if (sense == 1 ? b > best : b < best) {
        best = b;
        kept = i;
      }
    }
    if (kept < 0) return nullptr;
    if (!beats(best, cutoff)) return nullptr;
    MINLP_node *n = list[kept];
    list.erase(list.begin() + kept);
    return n;
  }
  MINLP_node *depthFirst(const MINLP_tree *t, double cutoff) {
    while (!list.empty()) {
      MINLP_node *n = list.back();
      list.pop_back();
      if (beats(sel(t, n), cutoff)) return n;
    }
    return nullptr;
  }
};

// Random adds (bounds drawn from a few values, so ties are common; some nodes without a bound
// of their own), bound changes and selections under changing cutoffs, for both senses and
// for rules 1 and 2 mixed on one list: every selection matches the literal scan.
TEST_F(TreeTest, SelectionMatchesTheLiteralScanOnRandomSequences) {
  for (int sense : {0, 1}) {
    SCOPED_TRACE(sense);
    makeTree(2, sense);
    std::mt19937 rng(1234 + sense);
    Oracle oracle;
    oracle.sense = sense;
    std::vector<MINLP_node *> parents = {TREEgetRoot(tree)};
    for (int step = 0; step < 4000; ++step) {
      int action = static_cast<int>(rng() % 10);
      if (action < 5 || oracle.list.empty()) {
        MINLP_node *parent = parents[rng() % parents.size()];
        MINLP_node *n = newNode(parent);
        if (rng() % 4 != 0) setBound(n, static_cast<double>(static_cast<int>(rng() % 7) - 3));
        if (rng() % 8 == 0) {
          // A later parent: it needs a bound of its own before it goes into the list.
          if (!n->boundKnown) setBound(n, static_cast<double>(static_cast<int>(rng() % 7) - 3));
          parents.push_back(n);
        }
        addActive(n);
        oracle.list.push_back(n);
      } else if (action == 5) {
        // A known bound of an active node tightens (never more promising): noticed by the tree
        // without being told.
        MINLP_node *n = oracle.list[rng() % oracle.list.size()];
        if (n->boundKnown) setBound(n, sense == 1 ? n->bound - 1.0 : n->bound + 1.0);
      } else {
        double cutoff = rng() % 3 == 0 ? (sense == 1 ? -DBL_MAX : DBL_MAX)
                                       : static_cast<double>(static_cast<int>(rng() % 7) - 3);
        if (action == 9) {
          tree->selectRule = 1;
          MINLP_node *want = oracle.depthFirst(tree, cutoff);
          ASSERT_EQ(TREEselectNode(nullptr, tree, cutoff), want) << step;
          tree->selectRule = 2;
        } else {
          MINLP_node *want = oracle.bestBound(tree, cutoff);
          ASSERT_EQ(TREEselectNode(nullptr, tree, cutoff), want) << step;
        }
      }
      ASSERT_EQ(TREEgetNumActive(tree), static_cast<int>(oracle.list.size()));
    }
    TREEfree(tree, 0);
    tree = nullptr;
  }
}

// Taking most entries from the middle of a long list and adding again closes the holes; the
// order of the remaining entries, and so every tie, is kept.
TEST_F(TreeTest, ClosingHolesKeepsTheOrderOfTheList) {
  makeTree(2);
  Oracle oracle;
  MINLP_node *root = TREEgetRoot(tree);
  auto add = [&](int i) {
    MINLP_node *n = newNode(root);
    setBound(n, static_cast<double>((i * 7919) % 97));
    addActive(n);
    oracle.list.push_back(n);
  };
  for (int i = 0; i < 1500; ++i) add(i);
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), oracle.bestBound(tree, DBL_MAX));
  const int capBefore = tree->activeCap;
  for (int i = 1500; i < 2300; ++i) add(i);
  EXPECT_EQ(tree->activeCap, capBefore);  // the holes made the room
  tree->selectRule = 1;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), oracle.depthFirst(tree, DBL_MAX));
  tree->selectRule = 2;
  while (!oracle.list.empty()) ASSERT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), oracle.bestBound(tree, DBL_MAX));
  EXPECT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), nullptr);
}

// A bound that becomes more promising while the node is active is reported to the tree.
TEST_F(TreeTest, ReportedBoundImprovementReordersTheSelection) {
  makeTree(2);
  MINLP_node *root = TREEgetRoot(tree);
  MINLP_node *a = newNode(root), *b = newNode(root);
  setBound(a, 1.0);
  setBound(b, 2.0);
  addActive(a);
  addActive(b);
  setBound(b, 0.0);
  TREEnodeBoundChanged(tree, b);
  EXPECT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), b);
  EXPECT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), a);
}

// A full store reports the limit and -503 and keeps the tree usable: selection, the dump and
// the release still work.
TEST_F(TreeTest, FullStoreGivesNoMemoryWithTheTreeIntact) {
  makeTree(1);
  TREEsetBlockLimit(tree, 1);
  MINLP_node *root = TREEgetRoot(tree);
  MINLP_node *last = nullptr;
  for (int k = 0; k < MINLP_TREE_BLOCK_SIZE; ++k) last = newNode(root);
  addActive(last);
  ctx->outlev = 1;
  out.clear();
  int rc = runProtected(ctx, [&] {
    TREEnewNode(tree, root, 0);
    return 0;
  });
  EXPECT_EQ(rc, QB_RC_NO_MEMORY);
  EXPECT_EQ(out, "ERROR: Too many nodes created, maximum number is 10000.\n");
  EXPECT_NE(dumpText(tree, "").find("  Number of allocated nodes = 10000 + root\n"), std::string::npos);
  EXPECT_EQ(TREEselectNode(nullptr, tree, DBL_MAX), last);
  // A retired record makes room again.
  NODEsetStatus(MINLP_NODE_INFEASIBLE, last, 0);
  EXPECT_EQ(newNode(root), last);
}

// Every allocation of a run of new nodes and active-list growth fails in turn: each run ends
// with 0 or -503, the tree still answers consistently afterwards, and nothing leaks.
TEST_F(TreeTest, ExhaustedMemoryGivesNoMemoryWithTheTreeIntact) {
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    giveModel(2, {false, false, false});
    int made = 0, added = 0;
    MINLP_tree *t = nullptr;
    setAllocFailAt(ctx, k);
    int rc = runProtected(ctx, [&] {
      t = TREEcreate(ctx, 2, 0, nullptr, 0, 0, 0, 0, 1);
      return 0;
    });
    if (rc == 0) {
      rc = runProtected(ctx, [&] {
        for (int i = 0; i < 1150; ++i) {
          MINLP_node *n = TREEnewNode(t, TREEgetRoot(t), 1);
          ++made;
          n->boundKnown = 1;
          n->bound = -static_cast<double>(i % 17);
          TREEaddActive(n, t);
          ++added;
        }
        return 0;
      });
    }
    setAllocFailAt(ctx, 0);
    ASSERT_TRUE(rc == 0 || rc == QB_RC_NO_MEMORY) << rc;
    if (t != nullptr) {
      // The active list holds exactly the nodes added, and selection drains it in bound order.
      ASSERT_EQ(TREEgetNumActive(t), added);
      double prev = -DBL_MAX;
      int drained = 0;
      while (MINLP_node *n = TREEselectNode(nullptr, t, DBL_MAX)) {
        EXPECT_GE(TREEselectionBound(t, n), prev);
        prev = TREEselectionBound(t, n);
        ++drained;
      }
      EXPECT_EQ(drained, added);
      // New nodes can still be made after the failure.
      EXPECT_EQ(runProtected(ctx, [&] {
        TREEnewNode(t, TREEgetRoot(t), 1);
        return 0;
      }), 0);
    }
    TREEfree(t, 1);
    freeIntArray(&ctx->cTypes);
    freeDoubleArray(&ctx->cLoBnds);
    freeDoubleArray(&ctx->cUpBnds);
    if (rc == 0) break;
    ASSERT_LT(k, 5000);
  }
}

}  // namespace
}  // namespace qbtest
