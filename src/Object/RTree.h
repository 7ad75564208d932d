#pragma once
// An R-tree (Guttman, quadratic split) over rectangles {min x, min y, max x, max y} of ELEMTYPE,
// with areas computed in ELEMTYPEREAL and at most MAXNODES / at least MINNODES branches per node.
// The collision tree is RTree<CInstance*, int, float, 6, 2>: instance pointers as data, inclusive
// integer boxes, single-precision areas (max - min, no +1).
//
// Nodes come from a pool of blocks of 1024 nodes with a free list, so inserts and removals do not
// allocate per node once the pool has warmed up; blocks are freed only with the tree.
//
// Searches call back with each leaf's data whose box passes the box test; a callback answering
// false ends the whole search. Each search returns the number of leaves that passed.
// Main thread only.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Platform/MemoryManager.h"

template <class DATATYPE, class ELEMTYPE, class ELEMTYPEREAL, int MAXNODES, int MINNODES>
class RTree
{
    static_assert(MAXNODES > MINNODES && MINNODES > 0, "a node holds between MINNODES and MAXNODES branches");
    static_assert(MAXNODES <= 32, "a search keeps one bit per branch");
    static_assert(std::is_trivially_copyable_v<DATATYPE>, "leaf data is copied as bytes");

public:
    static constexpr int kMaxNodes = MAXNODES;
    static constexpr int kMinNodes = MINNODES;
    static constexpr int kNodesPerBlock = 1024;

    struct Rect
    {
        ELEMTYPE min[2];
        ELEMTYPE max[2];
    };

    struct Node;
    struct Branch
    {
        Rect rect;
        union
        {
            Node* child;   // inner nodes
            DATATYPE data; // leaves
        };
    };

    struct Node
    {
        int32_t count;
        int32_t level; // 0 for a leaf; -1 while fresh from the pool
        Branch branch[MAXNODES];
        bool IsLeaf() const { return level == 0; }
    };

    using Callback = bool (*)(DATATYPE data, void* user);

    RTree() { m_root = AllocNode(0); }
    virtual ~RTree() { FreeBlocks(); }
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    // Adds an entry. False only when no node could be obtained (the tree is unchanged then, apart
    // from a split that may already have been made).
    bool Insert(const ELEMTYPE min[2], const ELEMTYPE max[2], const DATATYPE& data)
    {
        Branch branch;
        branch.rect = MakeRect(min, max);
        branch.data = data;
        return InsertRect(branch, 0);
    }
    bool Insert(const Rect& rect, const DATATYPE& data) { return Insert(rect.min, rect.max, data); }

    // Removes one entry holding `data` among the leaves whose boxes overlap the given box
    // (touching counts). False when removed, true when not found.
    bool Remove(const ELEMTYPE min[2], const ELEMTYPE max[2], const DATATYPE& data)
    {
        return RemoveRect(MakeRect(min, max), data);
    }
    bool Remove(const Rect& rect, const DATATYPE& data) { return Remove(rect.min, rect.max, data); }

    // Every leaf whose box overlaps [min, max] (touching counts), depth first in branch order.
    int QueryRect(const ELEMTYPE min[2], const ELEMTYPE max[2], Callback callback, void* user) const
    {
        int found = 0;
        if (m_root != nullptr) {
            const Rect rect = MakeRect(min, max);
            SearchRect(m_root, rect, &found, callback, user);
        }
        return found;
    }

    // Every leaf whose box, taken as covering [min x, max x + 1) by [min y, max y + 1), the
    // segment (x1, y1)-(x2, y2) crosses.
    int QueryLine(ELEMTYPEREAL x1, ELEMTYPEREAL y1, ELEMTYPEREAL x2, ELEMTYPEREAL y2, Callback callback,
                  void* user) const
    {
        int found = 0;
        if (m_root == nullptr)
            return 0;
        if (x1 < x2)
            SearchSegment(m_root, x1, y1, x2 - x1, y2 - y1, &found, callback, user);
        else
            SearchSegment(m_root, x2, y2, x1 - x2, y1 - y2, &found, callback, user);
        return found;
    }

    // Empties the tree (the pool's blocks are kept).
    void RemoveAll()
    {
        const int32_t blocks = m_blockCount;
        m_free = nullptr;
        m_usedInLastBlock = 0;
        m_blockCount = blocks > 0 ? 1 : 0;
        for (int32_t i = 1; i < blocks; ++i)
            MM_FREE(m_blocks[i]);
        m_root = AllocNode(0);
    }

    // The root's level: 0 while every entry sits in the root leaf.
    int GetHeight() const { return m_root != nullptr ? m_root->level : 0; }
    const Node* GetRoot() const { return m_root; }
    // The cover of every entry; false for an empty tree.
    bool GetBounds(Rect* rect) const
    {
        if (m_root == nullptr || m_root->count == 0)
            return false;
        *rect = NodeCover(m_root);
        return true;
    }
    // Number of leaf entries (walks the tree).
    int Count() const { return m_root != nullptr ? CountRec(m_root) : 0; }
    int32_t GetBlockCount() const { return m_blockCount; }

    static ELEMTYPEREAL RectArea(const Rect& rect)
    {
        return Extent(rect.min[0], rect.max[0]) * Extent(rect.min[1], rect.max[1]);
    }
    static Rect CombineRect(const Rect& a, const Rect& b)
    {
        Rect out;
        for (int k = 0; k < 2; ++k) {
            out.min[k] = a.min[k] < b.min[k] ? a.min[k] : b.min[k];
            out.max[k] = a.max[k] > b.max[k] ? a.max[k] : b.max[k];
        }
        return out;
    }
    static bool Overlap(const Rect& a, const Rect& b)
    {
        return a.max[0] >= b.min[0] && b.max[0] >= a.min[0] && a.max[1] >= b.min[1] && b.max[1] >= a.min[1];
    }
    static Rect NodeCover(const Node* node)
    {
        Rect rect = node->branch[0].rect;
        for (int i = 1; i < node->count; ++i)
            rect = CombineRect(rect, node->branch[i].rect);
        return rect;
    }

private:
    static Rect MakeRect(const ELEMTYPE min[2], const ELEMTYPE max[2])
    {
        Rect rect;
        rect.min[0] = min[0];
        rect.min[1] = min[1];
        rect.max[0] = max[0];
        rect.max[1] = max[1];
        return rect;
    }

    // max - min in the area type, without integer overflow for boxes spanning the whole range.
    static ELEMTYPEREAL Extent(ELEMTYPE lo, ELEMTYPE hi)
    {
        if constexpr (std::is_integral_v<ELEMTYPE>)
            return static_cast<ELEMTYPEREAL>(static_cast<int64_t>(hi) - static_cast<int64_t>(lo));
        else
            return static_cast<ELEMTYPEREAL>(hi - lo);
    }

    // Node pool.
    struct FreeNode
    {
        FreeNode* next;
    };

    Node* AllocNode(int32_t level)
    {
        Node* node;
        if (m_free != nullptr) {
            node = reinterpret_cast<Node*>(m_free);
            m_free = m_free->next;
        } else {
            if (m_blockCount == 0 || m_usedInLastBlock >= kNodesPerBlock) {
                if (!AddBlock())
                    return nullptr;
            }
            node = m_blocks[m_blockCount - 1] + m_usedInLastBlock++;
        }
        node->count = 0;
        node->level = level;
        return node;
    }

    void FreeNodeToPool(Node* node)
    {
        auto* free = reinterpret_cast<FreeNode*>(node);
        free->next = m_free;
        m_free = free;
    }

    bool AddBlock()
    {
        if (m_blockCount >= m_blockCapacity) {
            const int32_t capacity = m_blockCapacity > 0 ? m_blockCapacity * 2 : 8;
            void* grown = MM_REALLOC(m_blocks, static_cast<size_t>(capacity) * sizeof(Node*));
            if (grown == nullptr)
                return false;
            m_blocks = static_cast<Node**>(grown);
            m_blockCapacity = capacity;
        }
        void* block = MM_ALLOC(sizeof(Node) * kNodesPerBlock, false);
        if (block == nullptr)
            return false;
        m_blocks[m_blockCount++] = static_cast<Node*>(block);
        m_usedInLastBlock = 0;
        return true;
    }

    void FreeBlocks()
    {
        for (int32_t i = 0; i < m_blockCount; ++i)
            MM_FREE(m_blocks[i]);
        MM_FREE(m_blocks);
        m_blocks = nullptr;
        m_blockCount = 0;
        m_blockCapacity = 0;
        m_usedInLastBlock = 0;
        m_free = nullptr;
        m_root = nullptr;
    }

    // Insertion.

    // Adds `branch` at `level`; a root split grows the tree by one level.
    bool InsertRect(const Branch& branch, int32_t level)
    {
        if (m_root == nullptr && (m_root = AllocNode(0)) == nullptr)
            return false;
        Node* split = nullptr;
        bool ok = true;
        if (InsertRectRec(branch, m_root, &split, level, &ok)) {
            Node* root = AllocNode(m_root->level + 1);
            if (root == nullptr)
                return false;
            Branch a;
            a.rect = NodeCover(m_root);
            a.child = m_root;
            Branch b;
            b.rect = NodeCover(split);
            b.child = split;
            root->branch[0] = a;
            root->branch[1] = b;
            root->count = 2;
            m_root = root;
        }
        return ok;
    }

    // True when `node` split (the second half in *split).
    bool InsertRectRec(const Branch& branch, Node* node, Node** split, int32_t level, bool* ok)
    {
        if (node->level > level) {
            const int index = PickBranch(branch.rect, node);
            Node* childSplit = nullptr;
            if (!InsertRectRec(branch, node->branch[index].child, &childSplit, level, ok)) {
                node->branch[index].rect = CombineRect(branch.rect, node->branch[index].rect);
                return false;
            }
            node->branch[index].rect = NodeCover(node->branch[index].child);
            Branch added;
            added.rect = NodeCover(childSplit);
            added.child = childSplit;
            return AddBranch(added, node, split, ok);
        }
        return AddBranch(branch, node, split, ok);
    }

    bool AddBranch(const Branch& branch, Node* node, Node** split, bool* ok)
    {
        if (node->count < MAXNODES) {
            node->branch[node->count++] = branch;
            return false;
        }
        Node* other = AllocNode(node->level);
        if (other == nullptr) {
            *ok = false;
            return false;
        }
        SplitNode(node, branch, other);
        *split = other;
        return true;
    }

    // The branch needing the least growth to take `rect`; then the smaller one; then the first.
    int PickBranch(const Rect& rect, const Node* node) const
    {
        int best = 0;
        ELEMTYPEREAL bestGrowth = 0;
        ELEMTYPEREAL bestArea = 0;
        for (int i = 0; i < node->count; ++i) {
            const Rect& current = node->branch[i].rect;
            const ELEMTYPEREAL area = RectArea(current);
            const ELEMTYPEREAL growth = RectArea(CombineRect(rect, current)) - area;
            if (i == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea)) {
                best = i;
                bestGrowth = growth;
                bestArea = area;
            }
        }
        return best;
    }

    // Quadratic split of a full node plus one branch into `node` (group 0) and `other` (group 1).
    void SplitNode(Node* node, const Branch& extra, Node* other)
    {
        constexpr int kTotal = MAXNODES + 1;
        Branch buffer[kTotal];
        for (int i = 0; i < MAXNODES; ++i)
            buffer[i] = node->branch[i];
        buffer[MAXNODES] = extra;

        ELEMTYPEREAL area[kTotal];
        for (int i = 0; i < kTotal; ++i)
            area[i] = RectArea(buffer[i].rect);

        int group[kTotal];
        for (int i = 0; i < kTotal; ++i)
            group[i] = -1;
        int members[2] = {0, 0};
        Rect cover[2];
        ELEMTYPEREAL coverArea[2];

        // Seeds: the pair wasting the most area together.
        int seed0 = 0, seed1 = 1;
        ELEMTYPEREAL worst = 0;
        bool first = true;
        for (int i = 0; i < kTotal - 1; ++i) {
            for (int j = i + 1; j < kTotal; ++j) {
                const ELEMTYPEREAL waste = RectArea(CombineRect(buffer[i].rect, buffer[j].rect)) - area[i] - area[j];
                if (first || waste > worst) {
                    first = false;
                    worst = waste;
                    seed0 = i;
                    seed1 = j;
                }
            }
        }
        auto classify = [&](int index, int g) {
            group[index] = g;
            cover[g] = members[g] == 0 ? buffer[index].rect : CombineRect(buffer[index].rect, cover[g]);
            coverArea[g] = RectArea(cover[g]);
            ++members[g];
        };
        classify(seed0, 0);
        classify(seed1, 1);

        constexpr int kLimit = kTotal - MINNODES;
        while (members[0] + members[1] < kTotal && members[0] < kLimit && members[1] < kLimit) {
            ELEMTYPEREAL biggest = -1;
            int chosen = -1;
            int chosenGroup = 0;
            for (int i = 0; i < kTotal; ++i) {
                if (group[i] != -1)
                    continue;
                const ELEMTYPEREAL grow0 = RectArea(CombineRect(buffer[i].rect, cover[0])) - coverArea[0];
                const ELEMTYPEREAL grow1 = RectArea(CombineRect(buffer[i].rect, cover[1])) - coverArea[1];
                ELEMTYPEREAL diff = grow1 - grow0;
                int prefers = 0;
                if (!(diff >= 0)) {
                    prefers = 1;
                    diff = -diff;
                }
                if (chosen < 0 || diff > biggest) {
                    biggest = diff;
                    chosen = i;
                    chosenGroup = prefers;
                } else if (diff == biggest && members[prefers] < members[chosenGroup]) {
                    chosen = i;
                    chosenGroup = prefers;
                }
            }
            classify(chosen, chosenGroup);
        }
        if (members[0] + members[1] < kTotal) {
            const int rest = members[0] >= kLimit ? 1 : 0;
            for (int i = 0; i < kTotal; ++i) {
                if (group[i] == -1)
                    classify(i, rest);
            }
        }

        node->count = 0;
        other->count = 0;
        other->level = node->level;
        for (int i = 0; i < kTotal; ++i) {
            Node* target = group[i] == 0 ? node : other;
            target->branch[target->count++] = buffer[i];
        }
    }

    // Removal.

    bool RemoveRect(const Rect& rect, const DATATYPE& data)
    {
        if (m_root == nullptr)
            return true;
        Node* reinsert = nullptr;
        if (RemoveRectRec(rect, data, m_root, &reinsert))
            return true;
        while (reinsert != nullptr) {
            Node* node = reinsert;
            reinsert = PendingNext(node);
            for (int i = 0; i < node->count; ++i)
                InsertRect(node->branch[i], node->level);
            FreeNodeToPool(node);
        }
        if (m_root->count == 1 && !m_root->IsLeaf()) {
            Node* child = m_root->branch[0].child;
            FreeNodeToPool(m_root);
            m_root = child;
        }
        return false;
    }

    // Nodes put aside for re-insertion are linked through their last branch, which is unused:
    // such a node holds fewer than MINNODES branches.
    static Node*& PendingNext(Node* node) { return node->branch[MAXNODES - 1].child; }

    // False when removed.
    bool RemoveRectRec(const Rect& rect, const DATATYPE& data, Node* node, Node** reinsert)
    {
        if (!node->IsLeaf()) {
            uint32_t mask = OverlapMask(node, rect);
            for (uint32_t pending = mask; pending != 0; pending &= pending - 1)
                PrefetchNode(node->branch[std::countr_zero(pending)].child);
            for (; mask != 0; mask &= mask - 1) {
                const int i = std::countr_zero(mask);
                Node* child = node->branch[i].child;
                if (!RemoveRectRec(rect, data, child, reinsert)) {
                    if (child->count >= MINNODES) {
                        node->branch[i].rect = NodeCover(child);
                    } else {
                        PendingNext(child) = *reinsert;
                        *reinsert = child;
                        node->branch[i] = node->branch[node->count - 1];
                        --node->count;
                    }
                    return false;
                }
            }
            return true;
        }
        for (int i = 0; i < node->count; ++i) {
            if (std::memcmp(&node->branch[i].data, &data, sizeof(DATATYPE)) == 0) {
                node->branch[i] = node->branch[node->count - 1];
                --node->count;
                return false;
            }
        }
        return true;
    }

    // Searches.

    // Bit i is set when branch i's box overlaps `rect` (touching counts). The comparisons are
    // combined without branching: whether a box passes is hard to foresee, and a wrong guess
    // costs more than the comparisons it would save.
    static uint32_t OverlapMask(const Node* node, const Rect& rect)
    {
        uint32_t mask = 0;
        const int count = node->count;
        for (int i = 0; i < count; ++i) {
            const Rect& box = node->branch[i].rect;
            const uint32_t pass = static_cast<uint32_t>(box.max[0] >= rect.min[0]) &
                                  static_cast<uint32_t>(rect.max[0] >= box.min[0]) &
                                  static_cast<uint32_t>(box.max[1] >= rect.min[1]) &
                                  static_cast<uint32_t>(rect.max[1] >= box.min[1]);
            mask |= pass << i;
        }
        return mask;
    }

    // Asks for every cache line of a node that is about to be searched, so that the misses of
    // sibling subtrees overlap instead of following one another.
    static void PrefetchNode(const Node* node)
    {
        const char* bytes = reinterpret_cast<const char*>(node);
        for (size_t offset = 0; offset < sizeof(Node); offset += 64)
            __builtin_prefetch(bytes + offset);
        __builtin_prefetch(bytes + sizeof(Node) - 1);
    }

    bool SearchRect(const Node* node, const Rect& rect, int* found, Callback callback, void* user) const
    {
        uint32_t mask = OverlapMask(node, rect);
        if (node->IsLeaf()) {
            for (; mask != 0; mask &= mask - 1) {
                ++*found;
                if (callback != nullptr && !callback(node->branch[std::countr_zero(mask)].data, user))
                    return false;
            }
            return true;
        }
        for (uint32_t pending = mask; pending != 0; pending &= pending - 1)
            PrefetchNode(node->branch[std::countr_zero(pending)].child);
        for (; mask != 0; mask &= mask - 1) {
            if (!SearchRect(node->branch[std::countr_zero(mask)].child, rect, found, callback, user))
                return false;
        }
        return true;
    }

    bool SearchSegment(const Node* node, ELEMTYPEREAL sx, ELEMTYPEREAL sy, ELEMTYPEREAL dx, ELEMTYPEREAL dy, int* found,
                       Callback callback, void* user) const
    {
        const ELEMTYPEREAL ex = sx + dx;
        const ELEMTYPEREAL ey = sy + dy;
        const ELEMTYPEREAL lowY = sy < ey ? sy : ey;
        const ELEMTYPEREAL highY = sy < ey ? ey : sy;
        for (int i = 0; i < node->count; ++i) {
            const Branch& branch = node->branch[i];
            const ELEMTYPEREAL minX = static_cast<ELEMTYPEREAL>(branch.rect.min[0]);
            const ELEMTYPEREAL minY = static_cast<ELEMTYPEREAL>(branch.rect.min[1]);
            const ELEMTYPEREAL maxX = static_cast<ELEMTYPEREAL>(branch.rect.max[0]);
            const ELEMTYPEREAL endX = maxX + 1;
            const ELEMTYPEREAL endY = static_cast<ELEMTYPEREAL>(branch.rect.max[1]) + 1;
            if (sx >= endX || ex < minX || lowY >= endY || minY > highY)
                continue;
            const ELEMTYPEREAL entryY = sx < minX ? sy + dy * (minX - sx) / dx : sy;
            ELEMTYPEREAL exitY = ey;
            if (ex > maxX) {
                // Brought back along the segment to x = max x. A vertical segment (no run inside
                // the box) keeps its end.
                const ELEMTYPEREAL run = ex - (sx > minX ? sx : minX);
                if (run > 0)
                    exitY += (exitY - entryY) * (maxX - ex) / run;
            }
            if ((entryY < minY && exitY < minY) || (entryY >= endY && exitY >= endY))
                continue;
            if (node->IsLeaf()) {
                ++*found;
                if (callback != nullptr && !callback(branch.data, user))
                    return false;
            } else if (!SearchSegment(branch.child, sx, sy, dx, dy, found, callback, user)) {
                return false;
            }
        }
        return true;
    }

    int CountRec(const Node* node) const
    {
        if (node->IsLeaf())
            return node->count;
        int total = 0;
        for (int i = 0; i < node->count; ++i)
            total += CountRec(node->branch[i].child);
        return total;
    }

    Node* m_root = nullptr;
    Node** m_blocks = nullptr;
    int32_t m_blockCount = 0;
    int32_t m_blockCapacity = 0;
    int32_t m_usedInLastBlock = 0;
    FreeNode* m_free = nullptr;
};
