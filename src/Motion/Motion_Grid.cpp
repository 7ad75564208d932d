/*
 * Finds ways through grids of free and forbidden cells with a breadth-first search and writes them
 * into a path as points. During a search the cells themselves store the distances from the start,
 * and they are turned back into free cells before the search returns. The queue and the point
 * buffer are shared by all grids, so only one search can run at a time. The MPGrid functions map
 * ids to grids through a table whose emptied slots are used again, and MPGrid_FreeAll releases the
 * grids, the table and both buffers.
 */
#include "Motion/Motion_Grid.h"

#include <algorithm>
#include <climits>
#include <new>

#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Path/Path_Class.h"
#include "Platform/MemoryManager.h"

namespace {

// The search queue shared by every grid: a ring of cell indices whose capacity is a power of two
// (4096 at first, doubled when one entry short of full); kept between searches.
struct SearchQueue
{
    int32_t* buffer;
    uint32_t capacity;
    uint32_t head;
    uint32_t tail;
    uint32_t count;
};

SearchQueue s_queue = {nullptr, 0, 0, 0, 0};

constexpr uint32_t kQueueFirstCapacity = 4096;

bool Queue_Push(int32_t cell)
{
    // With capacity 4096 the ring grows when 4095 entries are queued. The initial capacity of 0
    // passes the same test, so the first push allocates the buffer.
    if (s_queue.count + 1 >= s_queue.capacity) {
        const uint32_t capacity = s_queue.capacity == 0 ? kQueueFirstCapacity : s_queue.capacity * 2;
        auto* buffer = static_cast<int32_t*>(MM_ALLOC(static_cast<size_t>(capacity) * sizeof(int32_t), false));
        if (buffer == nullptr)
            return false;
        // Copies the entries in queue order to the front of the new buffer, because a wrapped ring
        // cannot simply be extended. With capacity 4096 and head 4000, entry 100 comes from 4100 &
        // 4095 = 4.
        for (uint32_t i = 0; i < s_queue.count; ++i)
            buffer[i] = s_queue.buffer[(s_queue.head + i) & (s_queue.capacity - 1)];
        MM_FREE(s_queue.buffer);
        s_queue.buffer = buffer;
        s_queue.capacity = capacity;
        s_queue.head = 0;
        s_queue.tail = s_queue.count;
    }
    s_queue.buffer[s_queue.tail] = cell;
    s_queue.tail = (s_queue.tail + 1) & (s_queue.capacity - 1);
    ++s_queue.count;
    return true;
}

// The queue must not be empty: the count is not checked here, so FindPath tests it before each
// pop.
int32_t Queue_Pop()
{
    const int32_t cell = s_queue.buffer[s_queue.head];
    s_queue.head = (s_queue.head + 1) & (s_queue.capacity - 1);
    --s_queue.count;
    return cell;
}

// A search that reaches its goal leaves entries behind, so each new one starts by dropping them.
// The buffer is kept.
void Queue_Empty()
{
    s_queue.head = 0;
    s_queue.tail = 0;
    s_queue.count = 0;
}

// The points of a path being written, kept between searches.
PathPoint* s_points = nullptr;
int s_pointCapacity = 0;

bool Points_Reserve(int count)
{
    if (count <= s_pointCapacity)
        return true;
    // Doubling keeps reallocations rare: a first request for 50 points gives 50, a later one for
    // 60 gives 100. The buffer and its capacity change only after the allocation succeeded.
    const int capacity = std::max(count, s_pointCapacity * 2);
    void* grown = MM_REALLOC(s_points, static_cast<size_t>(capacity) * sizeof(PathPoint));
    if (grown == nullptr)
        return false;
    s_points = static_cast<PathPoint*>(grown);
    s_pointCapacity = capacity;
    return true;
}

// The grid table.
CGrid** s_grids = nullptr;
int s_gridCount = 0;

// Neighbour offsets, named for the search.
enum Neighbour
{
    // The order matters: the values index the two delta tables below, and FindPath takes
    // everything from kUpLeft on as diagonal.
    kLeft,
    kRight,
    kUp,
    kDown,
    kUpLeft,
    kUpRight,
    kDownLeft,
    kDownRight,
    kNeighbourCount
};
constexpr int kDeltaX[kNeighbourCount] = {-1, 1, 0, 0, -1, 1, -1, 1};
constexpr int kDeltaY[kNeighbourCount] = {0, 0, -1, 1, -1, -1, 1, 1};

} // namespace

// Frees just the cells. The grid's own block comes from MM_ALLOC in Make, so an owner calls the
// destructor and then MM_FREE, never delete.
CGrid::~CGrid() { MM_FREE(m_cells); }

CGrid* CGrid::Make(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight)
{
    if (hcells <= 0 || vcells <= 0 || cellWidth <= 0 || cellHeight <= 0)
        return nullptr;
    // Multiplied in 64 bits, since 65536 x 65536 cells would wrap to 0 in 32 and pass the limit.
    const int64_t cells = static_cast<int64_t>(hcells) * vcells;
    if (cells > kGridMaxCells)
        return nullptr;
    // Every cell's rectangle must be expressible in room coordinates.
    const int64_t right = static_cast<int64_t>(left) + static_cast<int64_t>(hcells) * cellWidth;
    const int64_t bottom = static_cast<int64_t>(top) + static_cast<int64_t>(vcells) * cellHeight;
    // For example, 10 columns of 100 from left 2147483000 end at 2147484000, beyond 2147483647,
    // and are refused.
    if (right > INT32_MAX || bottom > INT32_MAX)
        return nullptr;
    auto* cellArray = static_cast<int32_t*>(MM_ALLOC(static_cast<size_t>(cells) * sizeof(int32_t), true));
    if (cellArray == nullptr)
        return nullptr;
    void* memory = MM_ALLOC(sizeof(CGrid), false);
    if (memory == nullptr) {
        MM_FREE(cellArray);
        return nullptr;
    }
    // The block is raw memory, so the object is constructed in place before its fields are set.
    CGrid* grid = new (memory) CGrid();
    grid->m_left = left;
    grid->m_top = top;
    grid->m_cellWidth = cellWidth;
    grid->m_cellHeight = cellHeight;
    grid->m_hcells = hcells;
    grid->m_vcells = vcells;
    grid->m_cells = cellArray;
    grid->m_cellCount = static_cast<int32_t>(cells);
    return grid;
}

void CGrid::ClearAll() { std::fill(m_cells, m_cells + m_cellCount, kGridCellFree); }

void CGrid::SetCell(int32_t h, int32_t v, int32_t value)
{
    if (h >= 0 && h < m_hcells && v >= 0 && v < m_vcells)
        At(h, v) = value;
}

int32_t CGrid::GetCell(int32_t h, int32_t v) const
{
    // Cells outside read as forbidden, which lets the way back in FindPath probe neighbours
    // without a bounds check.
    if (h < 0 || h >= m_hcells || v < 0 || v >= m_vcells)
        return kGridCellForbidden;
    return At(h, v);
}

// Takes the two edges in either order and clips them to the grid; false means no column is
// touched. With left 100 and width 32, edges 90 and 170 give -10 / 32 = 0 and 70 / 32 = 2, so
// columns 0 to 2. Edges 50 and 60 end at -40 / 32 = -1, before column 0, and give false.
bool CGrid::ColumnRange(int64_t x1, int64_t x2, int32_t* first, int32_t* last) const
{
    // Truncation toward zero, as the cell coordinates are defined: a box ending less than one cell
    // left of the grid still reaches column 0.
    const int64_t from = std::max<int64_t>((std::min(x1, x2) - m_left) / m_cellWidth, 0);
    const int64_t to = std::min<int64_t>((std::max(x1, x2) - m_left) / m_cellWidth, m_hcells - 1);
    *first = static_cast<int32_t>(from);
    *last = static_cast<int32_t>(to);
    return from <= to;
}

bool CGrid::RowRange(int64_t y1, int64_t y2, int32_t* first, int32_t* last) const
{
    // The same rule for rows: in a grid of 5 rows, a box that starts at row 7 is clipped to 7..4,
    // which is empty.
    const int64_t from = std::max<int64_t>((std::min(y1, y2) - m_top) / m_cellHeight, 0);
    const int64_t to = std::min<int64_t>((std::max(y1, y2) - m_top) / m_cellHeight, m_vcells - 1);
    *first = static_cast<int32_t>(from);
    *last = static_cast<int32_t>(to);
    return from <= to;
}

// Both edges are inclusive, and a cell touched anywhere gets the value as a whole.
void CGrid::FillRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value)
{
    int32_t i0, i1, j0, j1;
    if (!ColumnRange(x1, x2, &i0, &i1) || !RowRange(y1, y2, &j0, &j1))
        return;
    for (int32_t i = i0; i <= i1; ++i) {
        for (int32_t j = j0; j <= j1; ++j)
            At(i, j) = value;
    }
}

void CGrid::AddRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    FillRectangle(x1, y1, x2, y2, kGridCellForbidden);
}

void CGrid::ClearRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    FillRectangle(x1, y1, x2, y2, kGridCellFree);
}

// Only ever forbids cells, never frees them. Without a test every cell under the box is forbidden;
// with one, the box merely selects candidates and the test decides.
void CGrid::AddBox(const GridBox& box, GridCellTest test, void* user)
{
    int32_t i0, i1, j0, j1;
    if (!ColumnRange(box.left, box.right, &i0, &i1) || !RowRange(box.top, box.bottom, &j0, &j1))
        return;
    for (int32_t i = i0; i <= i1; ++i) {
        for (int32_t j = j0; j <= j1; ++j) {
            int32_t& cell = At(i, j);
            if (test == nullptr) {
                cell = kGridCellForbidden;
                continue;
            }
            // A cell already forbidden cannot change any more, so the test call is saved.
            if (cell == kGridCellForbidden)
                continue;
            const int32_t x = m_left + i * m_cellWidth;
            const int32_t y = m_top + j * m_cellHeight;
            // The test gets inclusive corners: with left 0 and width 32, column 2 spans 64 to 95.
            if (test(user, x, y, x + m_cellWidth - 1, y + m_cellHeight - 1))
                cell = kGridCellForbidden;
        }
    }
}

// The left and top edges belong to the grid, the right and bottom ones do not, so a point accepted
// here divides to a valid cell index. The far edges are computed in 64 bits.
bool CGrid::Inside(int32_t x, int32_t y) const
{
    return x >= m_left &&
           static_cast<int64_t>(x) < static_cast<int64_t>(m_left) + static_cast<int64_t>(m_hcells) * m_cellWidth &&
           y >= m_top &&
           static_cast<int64_t>(y) < static_cast<int64_t>(m_top) + static_cast<int64_t>(m_vcells) * m_cellHeight;
}

void CGrid::ResetDistances()
{
    for (int32_t k = 0; k < m_cellCount; ++k) {
        if (m_cells[k] > 0)
            m_cells[k] = kGridCellFree;
    }
}

// Spreads distances from the start cell until the goal is taken from the queue, then walks back
// along falling distances. The path is first touched when a complete way is known, so a search
// that finds none leaves it as it was.
bool CGrid::FindPath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool allowDiagonal)
{
    if (path == nullptr)
        return false;
    Queue_Empty();
    if (!Inside(xs, ys) || !Inside(xg, yg))
        return false;
    const int32_t si = (xs - m_left) / m_cellWidth, sj = (ys - m_top) / m_cellHeight;
    const int32_t gi = (xg - m_left) / m_cellWidth, gj = (yg - m_top) / m_cellHeight;
    if (At(si, sj) == kGridCellForbidden || At(gi, gj) == kGridCellForbidden)
        return false;

    // Cells are numbered column by column. With 10 rows, column 2 and row 3 give 23, and 23 / 10
    // and 23 % 10 give them back.
    const int32_t startCell = sj + si * m_vcells;
    const int32_t goalCell = gj + gi * m_vcells;
    // Counting starts at 1, so a cell reached in k steps holds k + 1 and every visited cell is
    // above 0, which is how ResetDistances recognises it.
    At(si, sj) = 1;
    bool reached = false;
    bool failed = !Queue_Push(startCell);
    while (!failed && s_queue.count > 0) {
        const int32_t cell = Queue_Pop();
        if (cell == goalCell) {
            reached = true;
            break;
        }
        const int32_t i = cell / m_vcells, j = cell % m_vcells;
        const int32_t next = m_cells[cell] + 1;
        // Which neighbours are free and unreached, all noted before any of them changes.
        bool open[kNeighbourCount];
        for (int n = 0; n < kNeighbourCount; ++n) {
            const int32_t ni = i + kDeltaX[n], nj = j + kDeltaY[n];
            open[n] = ni >= 0 && ni < m_hcells && nj >= 0 && nj < m_vcells && At(ni, nj) == kGridCellFree;
        }
        auto visit = [&](int n) {
            const int32_t ni = i + kDeltaX[n], nj = j + kDeltaY[n];
            // The distance is written when the cell is queued, not when it is taken out, so no
            // cell is queued twice.
            At(ni, nj) = next;
            if (!Queue_Push(nj + ni * m_vcells))
                failed = true;
        };
        for (int n : {kLeft, kRight, kUp, kDown}) {
            if (open[n])
                visit(n);
        }
        if (allowDiagonal) {
            // A diagonal step needs both straight neighbours beside it open. The noted flags are
            // used because the loop above has just given those neighbours a distance, and a fresh
            // look would no longer find them free. A diagonal costs one step like a straight move.
            if (open[kDownLeft] && open[kLeft] && open[kDown])
                visit(kDownLeft);
            if (open[kUpLeft] && open[kLeft] && open[kUp])
                visit(kUpLeft);
            if (open[kDownRight] && open[kRight] && open[kDown])
                visit(kDownRight);
            if (open[kUpRight] && open[kRight] && open[kUp])
                visit(kUpRight);
        }
    }

    bool written = false;
    if (reached && !failed) {
        // Back from the goal: the goal point, the centres of the cells in between, the start point;
        // then reversed, so that the path runs from the start to the goal.
        const int32_t steps = At(gi, gj);
        // A goal distance of 4 gives 4 points: the goal, the centres at distances 3 and 2, and the
        // start. When start and goal share a cell the distance is 1 but there are still 2 points,
        // hence the extra one.
        if (Points_Reserve(steps + 1)) {
            int count = 0;
            s_points[count++] = {static_cast<float>(xg), static_cast<float>(yg), 100.0f};
            int32_t i = gi, j = gj;
            static constexpr Neighbour kBackOrder[kNeighbourCount] = {kLeft,     kRight,     kUp,     kDown,
                                                                      kDownLeft, kDownRight, kUpLeft, kUpRight};
            const int directions = allowDiagonal ? kNeighbourCount : 4;
            while (At(i, j) > 1) {
                // The first neighbour in kBackOrder holding the wanted distance is taken, so
                // straight moves win over diagonal ones where both would do.
                const int32_t wanted = At(i, j) - 1;
                bool moved = false;
                for (int k = 0; k < directions && !moved; ++k) {
                    const Neighbour n = kBackOrder[k];
                    const int32_t ni = i + kDeltaX[n], nj = j + kDeltaY[n];
                    if (GetCell(ni, nj) != wanted)
                        continue;
                    // A diagonal step never cuts the corner of a forbidden cell.
                    if (n >= kUpLeft && (GetCell(ni, j) == kGridCellForbidden || GetCell(i, nj) == kGridCellForbidden))
                        continue;
                    i = ni;
                    j = nj;
                    moved = true;
                }
                if (!moved)
                    break; // cannot happen: every reached cell has a neighbour one step nearer
                // The start cell's centre is left out, because the exact start point is added
                // after the loop.
                if (At(i, j) > 1) {
                    s_points[count++] = {static_cast<float>(m_left + i * m_cellWidth + m_cellWidth / 2),
                                         static_cast<float>(m_top + j * m_cellHeight + m_cellHeight / 2), 100.0f};
                }
            }
            // Only the start cell holds 1, so this confirms that the walk back was completed.
            if (At(i, j) == 1) {
                s_points[count++] = {static_cast<float>(xs), static_cast<float>(ys), 100.0f};
                std::reverse(s_points, s_points + count);
                path->Clear();
                path->SetKind(kPathStraight);
                path->SetClosed(false);
                written = path->AddPoints(s_points, count);
            }
        }
    }
    // Also runs after a failed search: leftover distances would not count as free, and the next
    // search could not enter those cells.
    ResetDistances();
    return written;
}

void CGrid::Draw(GridRectangleDrawer drawer, void* user) const
{
    if (drawer == nullptr)
        return;
    for (int32_t i = 0; i < m_hcells; ++i) {
        for (int32_t j = 0; j < m_vcells; ++j) {
            const float x = static_cast<float>(m_left + i * m_cellWidth);
            const float y = static_cast<float>(m_top + j * m_cellHeight);
            // Unlike the inclusive corners in AddBox, the far corner is the next cell's edge: a
            // cell of width 32 at 0 is drawn from 0 to 32.
            drawer(user, x, y, x + static_cast<float>(m_cellWidth), y + static_cast<float>(m_cellHeight),
                   At(i, j) == kGridCellForbidden ? kGridColourForbidden : kGridColourFree);
        }
    }
}

// Also null for a slot whose grid was destroyed, which makes the functions below ignore stale ids
// until the slot is filled again.
CGrid* MPGrid_Find(int id)
{
    if (id < 0 || id >= s_gridCount)
        return nullptr;
    return s_grids[id];
}

int MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight)
{
    CGrid* grid = CGrid::Make(left, top, hcells, vcells, cellWidth, cellHeight);
    if (grid == nullptr) {
        g_DebugConsole->Output("mp_grid_create: refused a grid of %d x %d cells of %d x %d\n", hcells, vcells,
                               cellWidth, cellHeight);
        return -1;
    }
    // The lowest empty slot is taken: after grids 0, 1 and 2 are made and 1 is destroyed, the next
    // grid gets id 1.
    int slot = 0;
    while (slot < s_gridCount && s_grids[slot] != nullptr)
        ++slot;
    if (slot == s_gridCount) {
        void* grown = MM_REALLOC(s_grids, static_cast<size_t>(s_gridCount + 1) * sizeof(CGrid*));
        if (grown == nullptr) {
            // The old table stays in use when it cannot grow, and the new grid is torn down by
            // hand because no slot owns it yet.
            grid->~CGrid();
            MM_FREE(grid);
            return -1;
        }
        s_grids = static_cast<CGrid**>(grown);
        ++s_gridCount;
    }
    s_grids[slot] = grid;
    return slot;
}

void MPGrid_Destroy(int id)
{
    CGrid* grid = MPGrid_Find(id);
    if (grid == nullptr)
        return;
    grid->~CGrid();
    MM_FREE(grid);
    // The slot is emptied but the table is not shortened, so the ids of the other grids stay
    // valid.
    s_grids[id] = nullptr;
}

void MPGrid_ClearAll(int id)
{
    if (CGrid* grid = MPGrid_Find(id))
        grid->ClearAll();
}

void MPGrid_ClearCell(int id, int32_t h, int32_t v)
{
    if (CGrid* grid = MPGrid_Find(id))
        grid->SetCell(h, v, kGridCellFree);
}

void MPGrid_ClearRectangle(int id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (CGrid* grid = MPGrid_Find(id))
        grid->ClearRectangle(x1, y1, x2, y2);
}

void MPGrid_AddCell(int id, int32_t h, int32_t v)
{
    if (CGrid* grid = MPGrid_Find(id))
        grid->SetCell(h, v, kGridCellForbidden);
}

void MPGrid_AddRectangle(int id, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (CGrid* grid = MPGrid_Find(id))
        grid->AddRectangle(x1, y1, x2, y2);
}

void MPGrid_AddInstance(int id, const GridBox& box, GridCellTest test, void* user)
{
    if (CGrid* grid = MPGrid_Find(id))
        grid->AddBox(box, test, user);
}

int32_t MPGrid_GetCell(int id, int32_t h, int32_t v)
{
    const CGrid* grid = MPGrid_Find(id);
    // An unknown id reads like a cell outside the grid.
    return grid != nullptr ? grid->GetCell(h, v) : kGridCellForbidden;
}

bool MPGrid_FindPath(int id, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool allowDiagonal)
{
    CGrid* grid = MPGrid_Find(id);
    return grid != nullptr && grid->FindPath(path, xs, ys, xg, yg, allowDiagonal);
}

void MPGrid_Draw(int id, GridRectangleDrawer drawer, void* user)
{
    if (const CGrid* grid = MPGrid_Find(id))
        grid->Draw(drawer, user);
}

bool MPGrid_ToDsGrid(int id, int32_t width, int32_t height, void (*set)(void* user, int32_t x, int32_t y, double value),
                     void* user)
{
    const CGrid* grid = MPGrid_Find(id);
    if (grid == nullptr || set == nullptr) {
        Runtime_ReportError("Invalid source or destination grid");
        return false;
    }
    // Both sizes must match exactly; this is checked before the first call of `set`, so a mismatch
    // writes nothing.
    if (width != grid->GetHorizontalCells() || height != grid->GetVerticalCells()) {
        Runtime_ReportError("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return false;
    }
    for (int32_t i = 0; i < width; ++i) {
        for (int32_t j = 0; j < height; ++j)
            set(user, i, j, static_cast<double>(grid->GetCell(i, j)));
    }
    return true;
}

int MPGrid_Count()
{
    // s_gridCount is the table's length with emptied slots included, so the live grids are counted
    // one by one.
    int count = 0;
    for (int i = 0; i < s_gridCount; ++i)
        count += s_grids[i] != nullptr ? 1 : 0;
    return count;
}

void MPGrid_FreeAll()
{
    // MPGrid_Destroy skips empty slots. Afterwards every static is back at its starting value, so
    // new grids can be created and numbered from 0 again.
    for (int i = 0; i < s_gridCount; ++i)
        MPGrid_Destroy(i);
    MM_FREE(s_grids);
    s_grids = nullptr;
    s_gridCount = 0;
    MM_FREE(s_queue.buffer);
    s_queue = {nullptr, 0, 0, 0, 0};
    MM_FREE(s_points);
    s_points = nullptr;
    s_pointCapacity = 0;
}
