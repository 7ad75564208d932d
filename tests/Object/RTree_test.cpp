/*
 * Checks an R-tree of integer boxes: node splits, removal, rectangle and line searches, extreme
 * coordinates and the reuse of its blocks. Small helpers build boxes and gather hits through a
 * callback into a sorted list, while a recursive walk over the nodes verifies the structure after
 * changes. The hand-picked cases pin down single rules; the random ones compare the tree with a
 * plain map, with a walk of its own nodes, or with a second tree holding one entry. Each test
 * builds its own tree, so they can run in any order. Throughout, Remove returns false when it took
 * the entry out and true when it found nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "Object/RTree.h"

namespace {

using Tree = RTree<int, int, float, 6, 2>;
using Rect = Tree::Rect;

// Corners are stored as given, without swapping, so callers must pass the smaller coordinate first
// on each axis.
Rect MakeRect(int x1, int y1, int x2, int y2)
{
    Rect r;
    r.min[0] = x1;
    r.min[1] = y1;
    r.max[0] = x2;
    r.max[1] = y2;
    return r;
}

// Returning true lets the search go on to the next hit. `user` must point at a std::vector<int>,
// since the cast is unchecked.
bool Collect(int data, void* user)
{
    static_cast<std::vector<int>*>(user)->push_back(data);
    return true;
}

// Sorting makes results comparable with lists in id order and usable by binary_search, but it
// discards the visiting order; the test of that order therefore calls the tree directly. The inner
// check ties the tree's returned count to the number of callbacks made.
std::vector<int> QueryRect(const Tree& tree, const Rect& r)
{
    std::vector<int> found;
    const int passed = tree.QueryRect(r.min, r.max, Collect, &found);
    EXPECT_EQ(passed, static_cast<int>(found.size()));
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<int> QueryLine(const Tree& tree, float x1, float y1, float x2, float y2)
{
    std::vector<int> found;
    tree.QueryLine(x1, y1, x2, y2, Collect, &found);
    std::sort(found.begin(), found.end());
    return found;
}

// Checks the shape of the tree: every node but the root holds 2..6 branches, levels fall by one
// towards the leaves, and every inner branch's box is exactly its child's cover. Returns the
// number of leaf entries.
int CheckNode(const Tree::Node* node, bool root, int* errors)
{
    if (!root && (node->count < Tree::kMinNodes || node->count > Tree::kMaxNodes))
        ++*errors;
    // Stops before the loop below could index past the branch array. An overfull root adds no
    // error here, but the 0 returned makes the caller's comparison of entry totals fail.
    if (node->count > Tree::kMaxNodes || node->count < 0)
        return 0;
    if (node->IsLeaf())
        return node->count;
    int entries = 0;
    for (int i = 0; i < node->count; ++i) {
        const Tree::Node* child = node->branch[i].child;
        // Together with leaves being the end of the recursion, this keeps all leaves at the same
        // depth.
        if (child->level != node->level - 1)
            ++*errors;
        const Rect cover = Tree::NodeCover(child);
        const Rect& box = node->branch[i].rect;
        // Equality is required, not mere containment: a box left too large after a removal would
        // still give right answers but would make searches descend needlessly, and one too small
        // would hide entries.
        if (child->count == 0 || cover.min[0] != box.min[0] || cover.min[1] != box.min[1] ||
            cover.max[0] != box.max[0] || cover.max[1] != box.max[1])
            ++*errors;
        entries += CheckNode(child, false, errors);
    }
    return entries;
}

void ExpectWellFormed(const Tree& tree, int expectedEntries)
{
    int errors = 0;
    const Tree::Node* root = tree.GetRoot();
    // A failed ASSERT here returns from this helper only; the calling test carries on.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(CheckNode(root, true, &errors), expectedEntries);
    EXPECT_EQ(errors, 0);
    if (!root->IsLeaf()) {
        // An inner root with a single branch adds a level for nothing; removal is expected to
        // replace it by its child.
        EXPECT_GE(root->count, 2);
    }
}

bool Overlaps(const Rect& a, const Rect& b)
{
    // Closed intervals: a box ending at x = 5 overlaps one starting at x = 5. It is written out
    // here instead of using Tree::Overlap, so that the random comparison does not rest on the code
    // it checks.
    return a.max[0] >= b.min[0] && b.max[0] >= a.min[0] && a.max[1] >= b.min[1] && b.max[1] >= a.min[1];
}

TEST(RTree, SeventhEntryInALeafSplitsItIntoTwoToFive)
{
    Tree tree;
    for (int i = 0; i < 6; ++i)
        tree.Insert(MakeRect(i * 10, 0, i * 10 + 5, 5), i);
    // Height counts the levels above the leaves, so six entries still fit in a root that is itself
    // a leaf.
    EXPECT_EQ(tree.GetHeight(), 0);
    tree.Insert(MakeRect(3, 3, 8, 8), 6);
    ASSERT_EQ(tree.GetHeight(), 1);
    const Tree::Node* root = tree.GetRoot();
    ASSERT_EQ(root->count, 2);
    for (int i = 0; i < 2; ++i) {
        // Seven entries are shared by two nodes of at least 2 each, which leaves at most 7 - 2 = 5
        // for the other.
        EXPECT_GE(root->branch[i].child->count, 2);
        EXPECT_LE(root->branch[i].child->count, 5);
    }
    ExpectWellFormed(tree, 7);
    for (int i = 0; i < 7; ++i) {
        const std::vector<int> all = QueryRect(tree, MakeRect(-100, -100, 100, 100));
        EXPECT_TRUE(std::binary_search(all.begin(), all.end(), i));
    }
}

TEST(RTree, QuadraticSplitSeparatesTwoClusters)
{
    // Three boxes at the left, four at the right: the seeds are the farthest pair and each
    // cluster ends in its own node.
    Tree tree;
    // The first six boxes fill the leaf, and the one at 1006 forces the split. The left cluster
    // ends at x = 5 and the right one starts at 1000, so any mixed group would have a far larger
    // cover.
    const int xs[] = {0, 2, 4, 1000, 1002, 1004, 1006};
    for (int i = 0; i < 7; ++i)
        tree.Insert(MakeRect(xs[i], 0, xs[i] + 1, 1), i);
    const Tree::Node* root = tree.GetRoot();
    ASSERT_EQ(root->count, 2);
    std::set<int> groups[2];
    for (int g = 0; g < 2; ++g)
        for (int i = 0; i < root->branch[g].child->count; ++i)
            groups[g].insert(root->branch[g].child->branch[i].data);
    const std::set<int> left = {0, 1, 2}, right = {3, 4, 5, 6};
    // Which half becomes branch 0 is left open.
    EXPECT_TRUE((groups[0] == left && groups[1] == right) || (groups[0] == right && groups[1] == left));
}

TEST(RTree, RemoveFindsByOverlapAndCollapsesTheRoot)
{
    Tree tree;
    for (int i = 0; i < 7; ++i)
        tree.Insert(MakeRect(i * 10, 0, i * 10 + 5, 5), i);
    ASSERT_EQ(tree.GetHeight(), 1);
    // Not found: wrong data, or a box that does not touch the entry's.
    EXPECT_TRUE(tree.Remove(MakeRect(0, 0, 5, 5), 99));
    EXPECT_TRUE(tree.Remove(MakeRect(500, 500, 600, 600), 3));
    // A stale box that no longer touches the entry: found again under the root's cover.
    Rect bounds;
    ASSERT_TRUE(tree.GetBounds(&bounds));
    // The root's cover overlaps every entry, so the search then depends on the data value alone.
    EXPECT_FALSE(tree.Remove(bounds, 3));
    // Touching counts.
    EXPECT_FALSE(tree.Remove(MakeRect(45, 5, 45, 5), 4));
    // Seven entries less 3 and 4. The touching removal above worked because entry 4 spans x 40 to
    // 45 and y 0 to 5, making the point (45, 5) its corner.
    ExpectWellFormed(tree, 5);
    // Leaves only entry 6, whose box is 60 to 65.
    for (int i : {0, 1, 2, 5})
        EXPECT_FALSE(tree.Remove(MakeRect(i * 10, 0, i * 10 + 5, 5), i));
    EXPECT_EQ(tree.GetHeight(), 0); // the single child became the root
    ExpectWellFormed(tree, 1);
    EXPECT_FALSE(tree.Remove(MakeRect(60, 0, 65, 5), 6));
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_FALSE(tree.GetBounds(&bounds));
    EXPECT_TRUE(QueryRect(tree, MakeRect(-1000, -1000, 1000, 1000)).empty());
}

TEST(RTree, QueryRectStopsWhenTheCallbackSaysSo)
{
    Tree tree;
    for (int i = 0; i < 50; ++i)
        tree.Insert(MakeRect(i, i, i + 2, i + 2), i);
    int seen = 0;
    // The temporaries' min and max arrays live until the end of this full expression, so the
    // pointers stay valid for the whole call. The box covers all 50 entries, so only the callback
    // can end the search early.
    const int passed = tree.QueryRect(
        MakeRect(0, 0, 100, 100).min, MakeRect(0, 0, 100, 100).max,
        [](int, void* user) { return ++*static_cast<int*>(user) < 3; }, &seen);
    EXPECT_EQ(seen, 3);
    // The hit on which the callback returns false is counted too: two accepted and the third
    // refused give 3.
    EXPECT_EQ(passed, 3);
}

TEST(RTree, BoxesSpanningTheWholeIntegerRangeDoNotOverflow)
{
    Tree tree;
    tree.Insert(MakeRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 1);
    for (int i = 0; i < 20; ++i)
        tree.Insert(MakeRect(i * 3, 0, i * 3 + 1, 1), 10 + i);
    ExpectWellFormed(tree, 21);
    // The small boxes all start at 0 or above, so a point at -5 touches only the huge one.
    EXPECT_EQ(QueryRect(tree, MakeRect(-5, -5, -5, -5)), std::vector<int>{1});
    // The width is 4294967295, which does not fit in a 32-bit int; with a height of 1 the area is
    // about 4.29e9 only if the subtraction is done in a wider or floating type.
    EXPECT_GT(Tree::RectArea(MakeRect(INT32_MIN, 0, INT32_MAX, 1)), 4.0e9f);
}

TEST(RTree, QueryLineTreatsBoxesAsReachingOnePastTheirMaxima)
{
    Tree tree;
    tree.Insert(MakeRect(10, 10, 20, 20), 1);
    // For the box 10 to 20, the line rule covers 10 up to but not including 21 on both axes: 20.5
    // hits and 21 misses. The diagonal miss runs from (0, 25) to (10, 35), so it is already at y =
    // 35 when it reaches the box's left side.
    const struct
    {
        const char* what;
        float x1, y1, x2, y2;
        bool hit;
    } cases[] = {
        {"through the middle", 0, 15, 30, 15, true},
        {"reversed", 30, 15, 0, 15, true},
        {"vertical on the right edge", 20, 0, 20, 30, true},
        {"vertical just inside max x + 1", 20.5f, 0, 20.5f, 30, true},
        {"vertical past max x + 1", 21, 0, 21, 30, false},
        {"vertical, both ends the same x, from below", 15, 30, 15, 0, true},
        {"above the box", 0, 5, 30, 5, false},
        {"on the bottom edge + 1", 0, 21, 30, 21, false},
        {"on the bottom edge", 0, 20.5f, 30, 20.5f, true},
        {"ends before the box", 0, 15, 9, 15, false},
        {"diagonal through", 0, 0, 30, 30, true},
        {"diagonal missing the corner", 0, 25, 10, 35, false},
        {"steep, ending inside", 12, 0, 14, 12, true},
        {"a point inside", 15, 15, 15, 15, true},
    };
    for (const auto& c : cases) {
        const std::vector<int> found = QueryLine(tree, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(found.size(), c.hit ? 1u : 0u) << c.what;
    }
}

// Random inserts, removes (some under stale boxes, then under the root's cover) and rectangle
// queries, checked against a plain list.
TEST(RTree, MatchesABruteForceOracle)
{
    // A fixed seed repeats the same sequence on every run, so a reported step number can be
    // reproduced.
    std::mt19937 random(12345);
    // Centred on zero: coord(2000) gives -1000 to 999.
    auto coord = [&](int range) { return static_cast<int>(random() % range) - range / 2; };
    Tree tree;
    std::map<int, Rect> live;
    int nextId = 0;
    for (int step = 0; step < 6000; ++step) {
        const unsigned action = random() % 10;
        // Half of the steps insert, three in ten remove and two in ten query. An empty list also
        // inserts, which keeps the modulo by live.size() below from dividing by zero.
        if (action < 5 || live.empty()) {
            const int x = coord(2000), y = coord(2000);
            const Rect r = MakeRect(x, y, x + static_cast<int>(random() % 60), y + static_cast<int>(random() % 60));
            ASSERT_TRUE(tree.Insert(r, nextId));
            live[nextId++] = r;
        } else if (action < 8) {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            if (random() % 4 == 0) {
                // A box that may not touch the entry's: when that misses, the root's cover finds it.
                const int x = coord(2000), y = coord(2000);
                // True means a miss. A random box may happen to touch the entry, in which case it
                // is already gone and the second removal must not run.
                if (tree.Remove(MakeRect(x, y, x + 5, y + 5), it->first)) {
                    Rect bounds;
                    ASSERT_TRUE(tree.GetBounds(&bounds));
                    ASSERT_FALSE(tree.Remove(bounds, it->first));
                }
            } else {
                ASSERT_FALSE(tree.Remove(it->second, it->first));
            }
            live.erase(it);
            // Ids start at 0, so -1 matches no entry although this box covers them all; the
            // removal must search the whole tree and report a miss.
            ASSERT_TRUE(tree.Remove(MakeRect(-100000, -100000, 100000, 100000), -1));
        } else {
            const int x = coord(2200), y = coord(2200);
            const Rect q = MakeRect(x, y, x + static_cast<int>(random() % 400), y + static_cast<int>(random() % 400));
            std::vector<int> expected;
            // The map iterates by ascending id, so the expected list needs no sort to match the
            // helper's result.
            for (const auto& [id, r] : live)
                if (Overlaps(q, r))
                    expected.push_back(id);
            ASSERT_EQ(QueryRect(tree, q), expected) << "step " << step;
        }
        if (step % 500 == 0)
            ExpectWellFormed(tree, static_cast<int>(live.size()));
    }
    ExpectWellFormed(tree, static_cast<int>(live.size()));
    // Drain everything: the tree ends as an empty leaf root.
    for (const auto& [id, r] : live)
        ASSERT_FALSE(tree.Remove(r, id));
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_EQ(tree.GetHeight(), 0);
}

// The order of a rectangle search is part of its answer (without a result list the first hit
// wins): branches in order, depth first, read straight off the nodes here. Checked on a tree
// shaped by inserts and removals, for small and large search boxes, and for a search that the
// callback stops part way.
void DepthFirst(const Tree::Node* node, const Rect& q, std::vector<int>* out)
{
    for (int i = 0; i < node->count; ++i) {
        const Tree::Branch& branch = node->branch[i];
        // Uses the tree's own overlap test, so that this walk isolates the visiting order and does
        // not judge the rule itself.
        if (!Tree::Overlap(q, branch.rect))
            continue;
        if (node->IsLeaf())
            out->push_back(branch.data);
        else
            DepthFirst(branch.child, q, out);
    }
}

TEST(RTree, RectangleSearchVisitsBranchesInOrderDepthFirst)
{
    std::mt19937 random(4242);
    Tree tree;
    std::vector<Rect> boxes;
    for (int i = 0; i < 3000; ++i) {
        const int x = static_cast<int>(random() % 1500), y = static_cast<int>(random() % 1500);
        boxes.push_back(MakeRect(x, y, x + static_cast<int>(random() % 40), y + static_cast<int>(random() % 40)));
        ASSERT_TRUE(tree.Insert(boxes.back(), i));
    }
    for (int i = 0; i < 3000; i += 3)
        ASSERT_FALSE(tree.Remove(boxes[i], i));
    // Indices 0, 3, up to 2997 are 1000 removals out of 3000.
    ExpectWellFormed(tree, 2000);
    for (int q = 0; q < 400; ++q) {
        const int x = static_cast<int>(random() % 1600) - 50, y = static_cast<int>(random() % 1600) - 50;
        // Every fourth search box is up to 599 wide, the others at most 39.
        const int size = q % 4 == 0 ? static_cast<int>(random() % 600) : static_cast<int>(random() % 40);
        const Rect box = MakeRect(x, y, x + size, y + size);
        std::vector<int> expected;
        DepthFirst(tree.GetRoot(), box, &expected);
        std::vector<int> found;
        const int passed = tree.QueryRect(box.min, box.max, Collect, &found);
        EXPECT_EQ(passed, static_cast<int>(found.size()));
        ASSERT_EQ(found, expected) << "query " << q;
        // The comparison below takes expected.begin() + 2, which would run past the end with fewer
        // than two hits.
        if (expected.size() < 2)
            continue;
        // Stopped at the second hit: exactly the first two, in the same order.
        struct Stop
        {
            std::vector<int> seen;
        } stop;
        const int stoppedAt = tree.QueryRect(
            box.min, box.max,
            [](int data, void* user) {
                auto* s = static_cast<Stop*>(user);
                s->seen.push_back(data);
                return s->seen.size() < 2;
            },
            &stop);
        EXPECT_EQ(stoppedAt, 2);
        ASSERT_EQ(stop.seen, std::vector<int>(expected.begin(), expected.begin() + 2)) << "query " << q;
    }
}

TEST(RTree, LineQueriesAgreeWithTheBoxRuleOnEveryEntry)
{
    // The segment rule applied to each entry alone must give what the tree gives.
    std::mt19937 random(777);
    Tree tree;
    std::vector<Rect> boxes;
    for (int i = 0; i < 800; ++i) {
        const int x = static_cast<int>(random() % 1000), y = static_cast<int>(random() % 1000);
        boxes.push_back(MakeRect(x, y, x + static_cast<int>(random() % 30), y + static_cast<int>(random() % 30)));
        tree.Insert(boxes.back(), i);
    }
    // Holds one entry at a time, so its answer is the line rule applied to that box with no covers
    // above it.
    Tree single;
    for (int q = 0; q < 300; ++q) {
        const float x1 = static_cast<float>(random() % 1000), y1 = static_cast<float>(random() % 1000);
        // Every seventh line is vertical, the case where a slope in y over x would divide by zero.
        const float x2 = q % 7 == 0 ? x1 : static_cast<float>(random() % 1000);
        const float y2 = static_cast<float>(random() % 1000);
        std::vector<int> expected;
        for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
            single.Insert(boxes[i], i);
            if (!QueryLine(single, x1, y1, x2, y2).empty())
                expected.push_back(i);
            // Without this, an earlier box could answer for a later one and wrongly add it to the
            // expected list.
            single.Remove(boxes[i], i);
        }
        const std::vector<int> found = QueryLine(tree, x1, y1, x2, y2);
        // Every entry the rule accepts is found through the covers above it.
        for (int id : expected)
            EXPECT_TRUE(std::binary_search(found.begin(), found.end(), id)) << "query " << q << " entry " << id;
        // Since each expected id was found, equal sizes also rule out extra hits.
        EXPECT_EQ(found.size(), expected.size()) << "query " << q;
    }
}

TEST(RTree, RemoveAllKeepsOneBlockAndStartsOver)
{
    Tree tree;
    // A grid of 100 columns by 50 rows, spaced 10 apart: i = 250 lands in column 50, row 2, with
    // its corner at (500, 20).
    for (int i = 0; i < 5000; ++i)
        tree.Insert(MakeRect(i % 100 * 10, i / 100 * 10, i % 100 * 10 + 5, i / 100 * 10 + 5), i);
    EXPECT_GT(tree.GetBlockCount(), 1);
    tree.RemoveAll();
    EXPECT_EQ(tree.GetBlockCount(), 1);
    EXPECT_EQ(tree.Count(), 0);
    tree.Insert(MakeRect(0, 0, 1, 1), 1);
    // The old entry 0 also covered the origin, so anything left over from before would show up
    // here as an extra 0.
    EXPECT_EQ(QueryRect(tree, MakeRect(0, 0, 0, 0)), std::vector<int>{1});
}

} // namespace
