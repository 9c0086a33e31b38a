// The node store and best-bound selection at scale. The first run grows a tree to 10^6 nodes (each
// under a random earlier node, all added to the active list) and prints the resident memory at
// every 10^5 nodes, with the bytes per node. The second holds active lists of 10^3 to 10^6 nodes
// and times a best-bound selection followed by one new node added (the steady state of a tree
// search), per call; next to it the same step done by a literal scan of the list from the end,
// keeping the strictly better bound and removing by shifting (the plain method; measured only
// up to 10^5 entries). Both pick the same nodes: the bench checks it.
#include <float.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <vector>

#include "context/context.h"
#include "context/protocol.h"
#include "minlp/minlp_tree.h"
#include "xquembra.h"

namespace {

double residentMiB() {
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0.0;
  long size = 0, resident = 0;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  fclose(f);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

MINLP_tree *makeTree(QBX_context *ctx) {
  MINLP_tree *tree = nullptr;
  runProtected(ctx, [&] {
    tree = TREEcreate(ctx, 2, 0, nullptr, 0, 0, 0, 0, 0);
    return 0;
  });
  MINLP_node *root = TREEgetRoot(tree);
  root->boundKnown = 1;
  root->bound = 1e9;  // no tighter than any child: children are picked by their own bounds
  return tree;
}

MINLP_node *addNode(QBX_context *ctx, MINLP_tree *tree, MINLP_node *parent, double bound) {
  MINLP_node *node = nullptr;
  runProtected(ctx, [&] {
    node = TREEnewNode(tree, parent, 0);
    node->boundKnown = 1;
    node->bound = bound;
    TREEaddActive(node, tree);
    return 0;
  });
  return node;
}

// The plain method over a vector of (bound, node).
struct ScanList {
  std::vector<std::pair<double, MINLP_node *>> entries;
  MINLP_node *select() {
    double best = DBL_MAX;
    int kept = -1;
    for (int i = static_cast<int>(entries.size()) - 1; i >= 0; --i)
      if (entries[i].first < best) {
        best = entries[i].first;
        kept = i;
      }
    if (kept < 0) return nullptr;
    MINLP_node *n = entries[kept].second;
    entries.erase(entries.begin() + kept);
    return n;
  }
};

}  // namespace

int main() {
  QBX_context *ctx = QBX_new_puts([](const char *, void *) { return 0; }, nullptr);
  std::mt19937_64 rng(7);

  // First: memory while the tree grows to 10^6 nodes.
  printf("# growth: nodes, resident MiB, bytes per node since the start, seconds\n");
  const double base = residentMiB();
  MINLP_tree *tree = makeTree(ctx);
  std::vector<MINLP_node *> nodes;
  nodes.reserve(1000000);
  auto t0 = std::chrono::steady_clock::now();
  for (int k = 1; k <= 1000000; ++k) {
    MINLP_node *parent = nodes.empty() ? TREEgetRoot(tree) : nodes[rng() % nodes.size()];
    nodes.push_back(addNode(ctx, tree, parent, static_cast<double>(rng() % 1000000)));
    if (k % 100000 == 0) {
      double mib = residentMiB() - base;
      printf("%8d %10.1f %10.1f %8.2f\n", k, mib, mib * 1024.0 * 1024.0 / k, seconds(t0));
    }
  }
  TREEfree(tree, 0);
  nodes.clear();

  // Second: per-call cost of best-bound selection at steady list sizes.
  printf("# best bound: active nodes, heap us/call, scan us/call\n");
  for (int size : {1000, 10000, 100000, 1000000}) {
    tree = makeTree(ctx);
    ScanList scan;
    MINLP_node *root = TREEgetRoot(tree);
    for (int k = 0; k < size; ++k) {
      double b = static_cast<double>(rng() % 1000000);
      MINLP_node *n = addNode(ctx, tree, root, b);
      scan.entries.emplace_back(b, n);
    }
    const int calls = 20000;
    std::vector<double> bounds(calls);
    for (double &b : bounds) b = static_cast<double>(rng() % 1000000);
    // The tree: select the best, add a new node.
    std::vector<MINLP_node *> picked, added;
    picked.reserve(calls);
    added.reserve(calls);
    t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < calls; ++c) {
      picked.push_back(TREEselectNode(nullptr, tree, DBL_MAX));
      added.push_back(addNode(ctx, tree, root, bounds[c]));
    }
    const double heapUs = seconds(t0) * 1e6 / calls;
    // The same steps by the plain method, adding the nodes the tree made.
    double scanUs = -1.0;
    bool same = true;
    if (size <= 100000) {
      const int scanCalls = size <= 10000 ? calls : 2000;
      t0 = std::chrono::steady_clock::now();
      for (int c = 0; c < scanCalls; ++c) {
        same = same && scan.select() == picked[c];
        scan.entries.emplace_back(bounds[c], added[c]);
      }
      scanUs = seconds(t0) * 1e6 / scanCalls;
    }
    printf("%8d %10.3f %10.3f%s\n", size, heapUs, scanUs, same ? "" : "  PICKS DIFFER");
    TREEfree(tree, 0);
  }
  QBX_free(&ctx);
  return 0;
}
