/*
 * Checks the motion planning grid: creating and destroying grids, marking cells as forbidden,
 * finding a path between two points, and copying or drawing the result. A grid is known by a small
 * integer id, and a cell reads 0 when free and -1 when forbidden. Tests mark cells, run a search
 * that fills a path object, then compare its points with hand-traced lists. The random test
 * instead keeps its own copy of the forbidden cells and measures the distances with a separate
 * breadth-first search. Grids are shared state that outlives a test body, so the fixture frees
 * them after each test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

#include "Code/Code_Error.h"
#include "Motion/Motion_Grid.h"
#include "Path/Path_Class.h"

namespace {

class MotionGridTest : public ::testing::Test
{
protected:
    // Tests that expect particular ids, such as 0, 1 and 2 for the first three grids, depend on no
    // grid being left over from an earlier test.
    void TearDown() override { MPGrid_FreeAll(); }

    // Path points as integers.
    static std::vector<std::pair<int, int>> Points(const CPath& path)
    {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < path.GetNumberOfPoints(); ++i)
            out.emplace_back(static_cast<int>(path.GetPoint(i).x), static_cast<int>(path.GetPoint(i).y));
        return out;
    }
};

using PointList = std::vector<std::pair<int, int>>;

TEST_F(MotionGridTest, CreateRefusesBadAndHugeSizesAndReusesEmptySlots)
{
    // Besides zero and negative sizes, the list holds sizes that overflow 32-bit arithmetic:
    // 100000 x 100000 is 10^10 cells, INT_MAX - 10 plus 5 cells of 16 puts the right edge past
    // INT_MAX, and 2 cells of width INT_MAX do the same.
    const struct
    {
        int left, top, h, v, w, hh;
    } refused[] = {
        {0, 0, 0, 5, 16, 16},           {0, 0, 5, 0, 16, 16},
        {0, 0, -5, 5, 16, 16},          {0, 0, 5, 5, 0, 16},
        {0, 0, 5, 5, 16, -1},           {0, 0, 100000, 100000, 1, 1},
        {0, 0, INT_MAX, INT_MAX, 1, 1}, {INT_MAX - 10, 0, 5, 5, 16, 16},
        {0, 0, 2, 2, INT_MAX, 1},
    };
    for (const auto& r : refused)
        EXPECT_EQ(MPGrid_Create(r.left, r.top, r.h, r.v, r.w, r.hh), -1) << r.h << " x " << r.v;
    EXPECT_EQ(MPGrid_Count(), 0);

    EXPECT_EQ(MPGrid_Create(0, 0, 4, 4, 16, 16), 0);
    EXPECT_EQ(MPGrid_Create(-100, -100, 4, 4, 16, 16), 1);
    EXPECT_EQ(MPGrid_Create(0, 0, 1, 1, 1, 1), 2);
    // Destroying a grid twice, or an id that was not handed out, must change nothing: of three
    // grids exactly two remain.
    MPGrid_Destroy(1);
    MPGrid_Destroy(1);
    MPGrid_Destroy(9);
    EXPECT_EQ(MPGrid_Count(), 2);
    // The freed slot 1 is filled before a new slot 3 would be opened, so an id kept after its grid
    // was destroyed can later name a different grid.
    EXPECT_EQ(MPGrid_Create(0, 0, 2, 2, 8, 8), 1);
    EXPECT_EQ(MPGrid_Count(), 3);
}

TEST_F(MotionGridTest, CellsAndRectangles)
{
    const int id = MPGrid_Create(0, 0, 4, 3, 16, 16);
    MPGrid_AddCell(id, 1, 2);
    MPGrid_AddCell(id, 4, 0); // outside: nothing
    MPGrid_AddCell(id, -1, 0);
    EXPECT_EQ(MPGrid_GetCell(id, 1, 2), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 0, 0), 0);
    // The answer -1 stands for a cell outside the grid and for an unknown grid as well as for a
    // forbidden cell, so a caller cannot tell these apart by the value.
    EXPECT_EQ(MPGrid_GetCell(id, 4, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 0, 3), -1);
    EXPECT_EQ(MPGrid_GetCell(id + 1, 0, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(-1, 0, 0), -1);
    MPGrid_ClearCell(id, 1, 2);
    EXPECT_EQ(MPGrid_GetCell(id, 1, 2), 0);

    // Corners in either order mark the same cells: columns 1..2, rows 0..1.
    auto forbidden = [&] {
        // Snapshot of all 12 cells, column by column, so that two markings can be compared as a
        // whole.
        std::vector<int> cells;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                cells.push_back(MPGrid_GetCell(id, i, j));
        return cells;
    };
    // With 16-unit cells, x 20 and 40 give columns 20/16 = 1 and 40/16 = 2, and y 5 and 16 give
    // rows 0 and 1. The far corner is inclusive.
    MPGrid_AddRectangle(id, 20, 5, 40, 16);
    const std::vector<int> first = forbidden();
    MPGrid_ClearAll(id);
    MPGrid_AddRectangle(id, 40, 16, 20, 5);
    EXPECT_EQ(forbidden(), first);
    EXPECT_EQ(MPGrid_GetCell(id, 1, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 2, 1), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 3, 1), 0);
    EXPECT_EQ(MPGrid_GetCell(id, 1, 2), 0);
    // Clearing also takes its corners in either order: 47/16 and 32/16 are both 2, so just cell
    // (2, 0) is freed and its neighbour (1, 0) stays forbidden.
    MPGrid_ClearRectangle(id, 47, 0, 32, 0);
    EXPECT_EQ(MPGrid_GetCell(id, 1, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 2, 0), 0);

    // A box ending less than one cell left of the grid still reaches column 0 (truncation).
    MPGrid_ClearAll(id);
    // Integer division rounds towards zero, so -10/16 and -1/16 are both 0, which is column 0.
    MPGrid_AddRectangle(id, -10, 0, -1, 0);
    EXPECT_EQ(MPGrid_GetCell(id, 0, 0), -1);
    // Far outside: nothing; spanning everything: all.
    MPGrid_ClearAll(id);
    MPGrid_AddRectangle(id, 1000, 1000, 2000, 2000);
    // Here the right edge gives -20/16 = -1, so truncation no longer reaches column 0; the rows,
    // from 5000/16 = 312 on, lie outside too.
    MPGrid_AddRectangle(id, -100000, 5000, -20, 6000);
    EXPECT_EQ(forbidden(), std::vector<int>(12, 0));
    // The extreme corners have to be clamped to the grid without overflow; the difference between
    // them does not fit in an int.
    MPGrid_AddRectangle(id, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_EQ(forbidden(), std::vector<int>(12, -1));
}

TEST_F(MotionGridTest, AddInstanceBoxWithAndWithoutACellTest)
{
    const int id = MPGrid_Create(0, 0, 4, 4, 10, 10);
    // Without a cell test the whole box is marked: x 5 to 25 covers columns 0 to 2 and y 5 to 15
    // rows 0 and 1, six cells in all. The count of probe calls further down relies on these six.
    MPGrid_AddInstance(id, {5, 5, 25, 15}, nullptr, nullptr);
    EXPECT_EQ(MPGrid_GetCell(id, 0, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 2, 1), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 3, 1), 0);
    EXPECT_EQ(MPGrid_GetCell(id, 0, 2), 0);

    // A precise shape touching only cells whose rectangle holds (30, 30); cells already
    // forbidden are not asked.
    struct Probe
    {
        int asked = 0;
        static bool Test(void* user, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
        {
            ++static_cast<Probe*>(user)->asked;
            // The rectangle handed to the test is inclusive: a cell of 10 units runs from 0 to 9,
            // so neighbouring cells share no coordinate and (30, 30) belongs to cell (3, 3) alone.
            EXPECT_EQ(x2 - x1, 9);
            EXPECT_EQ(y2 - y1, 9);
            return x1 <= 30 && 30 <= x2 && y1 <= 30 && 30 <= y2;
        }
    } probe;
    MPGrid_AddInstance(id, {0, 0, 39, 39}, Probe::Test, &probe);
    EXPECT_EQ(probe.asked, 16 - 6);
    EXPECT_EQ(MPGrid_GetCell(id, 3, 3), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 2, 3), 0);
    EXPECT_EQ(MPGrid_GetCell(id, 0, 1), -1);
}

TEST_F(MotionGridTest, PathsOnSmallGrids)
{
    const int corridor = MPGrid_Create(0, 0, 4, 1, 10, 10);
    CPath path;
    ASSERT_TRUE(MPGrid_FindPath(corridor, &path, 5, 5, 35, 5, false));
    // The end points are the exact coordinates asked for, while the points between are cell
    // centres, such as 1 * 10 + 5 = 15 for column 1.
    EXPECT_EQ(Points(path), (PointList{{5, 5}, {15, 5}, {25, 5}, {35, 5}}));
    EXPECT_EQ(path.GetKind(), kPathStraight);
    EXPECT_FALSE(path.GetClosed());
    EXPECT_EQ(path.GetPoint(2).speed, 100.0f);
    EXPECT_FLOAT_EQ(path.GetLength(), 30.0f);

    // Start and goal in one cell: just the two points.
    ASSERT_TRUE(MPGrid_FindPath(corridor, &path, 1, 2, 8, 9, true));
    // The path still held four points from the previous search, so a successful search replaces
    // the old points rather than adding to them.
    EXPECT_EQ(Points(path), (PointList{{1, 2}, {8, 9}}));

    const int square = MPGrid_Create(0, 0, 3, 3, 10, 10);
    ASSERT_TRUE(MPGrid_FindPath(square, &path, 5, 5, 25, 25, true));
    EXPECT_EQ(Points(path), (PointList{{5, 5}, {15, 15}, {25, 25}}));
    // Without diagonals, back-tracking prefers left, right, up, down.
    ASSERT_TRUE(MPGrid_FindPath(square, &path, 5, 5, 25, 25, false));
    // Traced from the goal cell (2, 2): left to (1, 2), left to (0, 2), then no left remains, so
    // up to (0, 1) and (0, 0). Reversed, this is the expected list. A different order of
    // preference would give another route of equal length.
    EXPECT_EQ(Points(path), (PointList{{5, 5}, {5, 15}, {5, 25}, {15, 25}, {25, 25}}));
    // Free cells read 0 again after a search.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(MPGrid_GetCell(square, i, j), 0);

    // A diagonal step needs both cells beside it free.
    MPGrid_AddCell(square, 1, 0);
    ASSERT_TRUE(MPGrid_FindPath(square, &path, 5, 5, 25, 25, true));
    // The step from (0, 0) to (1, 1) would pass the forbidden cell (1, 0), so the path first goes
    // down to (0, 1). From there the diagonal to (1, 2) is allowed, as (1, 1) and (0, 2) are free.
    EXPECT_EQ(Points(path), (PointList{{5, 5}, {5, 15}, {15, 25}, {25, 25}}));
}

TEST_F(MotionGridTest, BackTrackingNeverCutsTheCornerOfAForbiddenCell)
{
    // ....
    // G.#S    The goal is reached diagonally from (1, 0); (1, 2) lies as far from the start, but the
    // #...    diagonal step from it would cross the corner of the forbidden cell (0, 2).
    // ....
    const int id = MPGrid_Create(0, 0, 4, 4, 10, 10);
    MPGrid_AddCell(id, 2, 1);
    MPGrid_AddCell(id, 0, 2);
    CPath path;
    ASSERT_TRUE(MPGrid_FindPath(id, &path, 35, 15, 5, 15, true));
    // The first step goes up for the same reason: the diagonal from (3, 1) to (2, 0) would pass
    // the forbidden cell (2, 1).
    EXPECT_EQ(Points(path), (PointList{{35, 15}, {35, 5}, {25, 5}, {15, 5}, {5, 15}}));
}

TEST_F(MotionGridTest, FailedSearchesLeaveThePathAlone)
{
    const int id = MPGrid_Create(100, 100, 5, 5, 10, 10);
    MPGrid_AddRectangle(id, 120, 100, 129, 149); // a wall across column 2
    CPath path;
    // A marker point with the unusual speed 3; finding it unchanged shows that a failed search
    // neither cleared the path nor added to it.
    path.AddPoint(1, 2, 3);
    // The grid starts at 100, so x 99 is the delicate case: (99 - 100) / 10 truncates to 0, and a
    // search that only checked the resulting column would accept it. Rectangles do reach column 0
    // that way, but end points must not. At the other side, 150 gives column 5, one past the last.
    const struct
    {
        const char* what;
        int xs, ys, xg, yg;
    } cases[] = {
        {"wall between", 105, 105, 145, 105},
        {"goal forbidden", 105, 105, 125, 125},
        {"start forbidden", 125, 125, 105, 105},
        {"goal left of the grid", 105, 105, 99, 105},
        {"goal past the right edge", 105, 105, 150, 105},
        {"start below", 105, 150, 105, 105},
    };
    for (const auto& c : cases) {
        for (bool diagonal : {false, true}) {
            EXPECT_FALSE(MPGrid_FindPath(id, &path, c.xs, c.ys, c.xg, c.yg, diagonal)) << c.what;
            ASSERT_EQ(path.GetNumberOfPoints(), 1) << c.what;
            EXPECT_EQ(path.GetPoint(0).speed, 3.0f);
        }
    }
    // A search that gives up must also leave the grid as it was: the wall in column 2 and 0
    // elsewhere.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(MPGrid_GetCell(id, i, j), i == 2 ? -1 : 0);
    EXPECT_FALSE(MPGrid_FindPath(id, nullptr, 105, 105, 115, 105, false));
    EXPECT_FALSE(MPGrid_FindPath(id + 1, &path, 105, 105, 115, 105, false));
}

// Shortest distance in steps, -1 when unreachable: over the 4 neighbours, or also over the
// diagonals whose two cells beside them are free.
int BreadthFirstDistance(const std::vector<int>& blocked, int w, int h, int si, int sj, int gi, int gj,
                         bool diagonal = false)
{
    // Cells are stored as row + column * h, so with h = 7 cell (2, 3) is 17, and 17 / 7 and 17 % 7
    // give back 2 and 3. The value -1 marks a cell not reached yet and is also the answer for an
    // unreachable goal.
    std::vector<int> distance(w * h, -1);
    std::deque<int> queue{sj + si * h};
    distance[sj + si * h] = 0;
    while (!queue.empty()) {
        const int cell = queue.front();
        queue.pop_front();
        const int i = cell / h, j = cell % h;
        // The four straight steps come first, so limiting k to 4 leaves out the diagonals.
        const int di[] = {-1, 1, 0, 0, -1, -1, 1, 1}, dj[] = {0, 0, -1, 1, -1, 1, -1, 1};
        for (int k = 0; k < (diagonal ? 8 : 4); ++k) {
            const int ni = i + di[k], nj = j + dj[k];
            // The range test must come first because it guards the array reads after it. A cell
            // already reached is skipped: the queue is worked in order of distance, so its first
            // value is the smallest.
            if (ni < 0 || ni >= w || nj < 0 || nj >= h || blocked[nj + ni * h] || distance[nj + ni * h] >= 0)
                continue;
            // No further range test is needed, since both the old and the new column and row are
            // known to lie inside the grid.
            if (k >= 4 && (blocked[j + ni * h] || blocked[nj + i * h]))
                continue;
            distance[nj + ni * h] = distance[cell] + 1;
            queue.push_back(nj + ni * h);
        }
    }
    return distance[gj + gi * h];
}

// Random grids: without diagonals a path is a shortest one; with them every step moves to a
// neighbouring free cell and a diagonal step never cuts the corner of a forbidden cell.
TEST_F(MotionGridTest, RandomGridsGiveShortestAndLegalPaths)
{
    // The fixed seed gives the same grids on every run, so a reported round can be repeated.
    // Adding or removing a draw changes all later rounds.
    std::mt19937 random(99);
    constexpr int W = 9, H = 7, S = 10;
    for (int round = 0; round < 3000; ++round) {
        const int id = MPGrid_Create(0, 0, W, H, S, S);
        std::vector<int> blocked(W * H, 0);
        // The share of forbidden cells cycles through 0, 10, 20, 30 and 40 percent. Diagonals
        // alternate every round, so ten rounds cover each share both with and without them.
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < H; ++j)
                if (static_cast<int>(random() % 100) < round % 5 * 10) {
                    blocked[j + i * H] = 1;
                    MPGrid_AddCell(id, i, j);
                }
        const int si = random() % W, sj = random() % H, gi = random() % W, gj = random() % H;
        const bool diagonal = round % 2 == 1;
        CPath path;
        const bool found = MPGrid_FindPath(id, &path, si * S + 3, sj * S + 4, gi * S + 6, gj * S + 7, diagonal);
        // The straight-step distance decides reachability in diagonal rounds too: a legal diagonal
        // has both cells beside it free, so two straight steps can replace it.
        const int distance = blocked[sj + si * H] || blocked[gj + gi * H]
                                 ? -1
                                 : BreadthFirstDistance(blocked, W, H, si, sj, gi, gj);
        ASSERT_EQ(found, distance >= 0) << "round " << round;
        if (!found)
            continue;
        const int n = path.GetNumberOfPoints();
        // Within one cell the path has both end points although the distance is 0, so the rule of
        // distance + 1 points does not apply.
        if (si == gi && sj == gj) {
            EXPECT_EQ(n, 2);
            continue;
        }
        EXPECT_EQ(path.GetPoint(0).x, float(si * S + 3));
        EXPECT_EQ(path.GetPoint(0).y, float(sj * S + 4));
        EXPECT_EQ(path.GetPoint(n - 1).x, float(gi * S + 6));
        EXPECT_EQ(path.GetPoint(n - 1).y, float(gj * S + 7));
        if (!diagonal) {
            EXPECT_EQ(n, distance + 1) << "round " << round;
        } else {
            // Never longer than the straight-step route, never shorter than the best route with
            // diagonals (the search takes a diagonal only past cells it has not reached yet).
            EXPECT_LE(n, distance + 1) << "round " << round;
            EXPECT_GE(n, BreadthFirstDistance(blocked, W, H, si, sj, gi, gj, true) + 1) << "round " << round;
        }
        for (int k = 1; k < n; ++k) {
            // Dividing by the cell size turns centres and the off-centre end points alike back
            // into cells.
            const int ai = static_cast<int>(path.GetPoint(k - 1).x) / S,
                      aj = static_cast<int>(path.GetPoint(k - 1).y) / S;
            const int bi = static_cast<int>(path.GetPoint(k).x) / S, bj = static_cast<int>(path.GetPoint(k).y) / S;
            ASSERT_EQ(blocked[bj + bi * H], 0);
            const int di = std::abs(bi - ai), dj = std::abs(bj - aj);
            ASSERT_TRUE(di + dj == 1 || (diagonal && di == 1 && dj == 1)) << "round " << round << " step " << k;
            if (di == 1 && dj == 1) {
                // The cells beside a diagonal step combine the column of one end with the row of
                // the other.
                EXPECT_EQ(blocked[aj + bi * H], 0) << "corner cut, round " << round << " step " << k;
                EXPECT_EQ(blocked[bj + ai * H], 0) << "corner cut, round " << round << " step " << k;
            }
        }
        MPGrid_Destroy(id);
    }
}

TEST_F(MotionGridTest, LongSearchGrowsTheSharedQueue)
{
    // The frontier of a search from the middle of an open grid outgrows the first 4096 entries.
    const int id = MPGrid_Create(0, 0, 2400, 2400, 2, 2);
    ASSERT_GE(id, 0);
    CPath path;
    // Start and goal are cells (1200, 1200) and (0, 0). In the open, 4 * d cells lie at distance
    // d, so beyond d = 1024 the frontier exceeds 4096 before it meets the grid's edge.
    ASSERT_TRUE(MPGrid_FindPath(id, &path, 2400, 2400, 1, 1, false));
    EXPECT_EQ(path.GetNumberOfPoints(), 1200 + 1200 + 1);
    EXPECT_EQ(MPGrid_GetCell(id, 1200, 1200), 0);
    EXPECT_EQ(MPGrid_GetCell(id, 0, 0), 0);
}

TEST_F(MotionGridTest, DrawAndCopyToADsGrid)
{
    const int id = MPGrid_Create(10, 20, 2, 3, 4, 5);
    MPGrid_AddCell(id, 1, 2);
    struct Rect
    {
        float x1, y1, x2, y2;
        uint32_t colour;
    };
    std::vector<Rect> drawn;
    MPGrid_Draw(
        id,
        [](void* user, float x1, float y1, float x2, float y2, uint32_t colour) {
            static_cast<std::vector<Rect>*>(user)->push_back({x1, y1, x2, y2, colour});
        },
        &drawn);
    ASSERT_EQ(drawn.size(), 6u);
    EXPECT_EQ(drawn[1].x1, 10.0f); // column by column
    // Entry 1 is column 0, row 1: y runs from 20 + 5 to 30. Entry 5 is column 1, row 2: x runs
    // from 10 + 4 to 18. Here the far edge is where the next cell begins, unlike the inclusive
    // rectangles of the cell test.
    EXPECT_EQ(drawn[1].y1, 25.0f);
    EXPECT_EQ(drawn[1].y2, 30.0f);
    EXPECT_EQ(drawn[5].x1, 14.0f);
    EXPECT_EQ(drawn[5].x2, 18.0f);
    EXPECT_EQ(drawn[5].colour, kGridColourForbidden);
    EXPECT_EQ(drawn[0].colour, kGridColourFree);

    // The filler 7 shows that free cells are written as 0 and not skipped.
    std::vector<double> ds(6, 7.0);
    auto set = [](void* user, int32_t x, int32_t y, double value) {
        (*static_cast<std::vector<double>*>(user))[y * 2 + x] = value;
    };
    ASSERT_TRUE(MPGrid_ToDsGrid(id, 2, 3, set, &ds));
    // The setter stores row by row, so the forbidden cell (1, 2) lands at 2 * 2 + 1 = 5.
    EXPECT_EQ(ds, (std::vector<double>{0, 0, 0, 0, 0, -1}));

    ErrorCaptureScope capture;
    // The flag is lowered before each call, so that each check proves an error raised by its own
    // call.
    g_ErrorHappened = false;
    // The swapped size 3 x 2 has the same six cells but is still refused: width and height must
    // each match.
    EXPECT_FALSE(MPGrid_ToDsGrid(id, 3, 2, set, &ds));
    EXPECT_TRUE(g_ErrorHappened);
    g_ErrorHappened = false;
    EXPECT_FALSE(MPGrid_ToDsGrid(id, 2, 3, nullptr, nullptr));
    EXPECT_TRUE(g_ErrorHappened);
    g_ErrorHappened = false;
    EXPECT_FALSE(MPGrid_ToDsGrid(id + 5, 2, 3, set, &ds));
    EXPECT_TRUE(g_ErrorHappened);
}

} // namespace
