#pragma once
// Motion-planning grids (the mp_grid_* built-ins): a grid of cells laid over the room, cells
// forbidden by cell, by rectangle or by the shapes of instances, and a breadth-first path search
// between two points that keeps to free cells, written into a path.
//
// Cells are column-major: the cell in column i and row j is entry j + i * vertical cells. A cell
// holds 0 when free and -1 when forbidden; during a search free cells hold their breadth-first
// distance (1 at the start) and go back to 0 when it ends. Cell coordinates are
// (x - left) / cell width and (y - top) / cell height, truncating toward zero.
//
// Grids live in a table and are named by index; a destroyed grid leaves its slot empty and a new
// grid takes the first empty slot. Every table-level operation ignores an index out of range or
// an empty slot. Main thread only.

#include <cstdint>

class CInstance;
class CPath;

inline constexpr int32_t kGridCellFree = 0;
inline constexpr int32_t kGridCellForbidden = -1;

// Largest number of cells a grid may have (a larger request is refused).
inline constexpr int64_t kGridMaxCells = int64_t(1) << 26;

// Colours of CGrid::Draw (0xBBGGRR).
inline constexpr uint32_t kGridColourForbidden = 255;
inline constexpr uint32_t kGridColourFree = 32768;

// A box in room coordinates, inclusive.
struct GridBox
{
    int32_t left, top, right, bottom;
};

// Precise test of one shape against a cell's rectangle [x1, x2] by [y1, y2] (inclusive): true when
// they touch. Used for instances whose masks need more than their boxes.
using GridCellTest = bool (*)(void* user, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Draws one filled rectangle in a colour (0xBBGGRR) on all four corners.
using GridRectangleDrawer = void (*)(void* user, float x1, float y1, float x2, float y2, uint32_t colour);

class CGrid
{
public:
    // Use CGrid::Make.
    virtual ~CGrid();
    CGrid(const CGrid&) = delete;
    CGrid& operator=(const CGrid&) = delete;

    // A grid with every cell free, or null (refused) when a count or size is not positive, the grid
    // has more than kGridMaxCells cells, its extent does not fit 32-bit room coordinates, or no
    // memory is left.
    static CGrid* Make(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                       int32_t cellHeight);

    void ClearAll();
    // Cell (h, v): nothing when outside the grid.
    void SetCell(int32_t h, int32_t v, int32_t value);
    // The cell's value (0 or -1); -1 outside the grid.
    int32_t GetCell(int32_t h, int32_t v) const;
    // Every cell touched by the rectangle with corners in either order becomes forbidden / free.
    void AddRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void ClearRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // The instance seam of mp_grid_add_instances: forbids every cell in the range of `box`
    // (clipped to the grid); with `test`, only cells not yet forbidden that the test accepts.
    // The caller walks the target's instances (neither destroyed nor deactivated), brings each
    // bounding box up to date and passes a test when the precise flag is set or the mask is of the
    // rotated-rectangle kind (CInstance::CollideRectangle with the precise flag on).
    void AddBox(const GridBox& box, GridCellTest test, void* user);

    // The breadth-first search from (xs, ys) to (xg, yg); on success the path becomes straight and
    // open and runs from the start point through the centres of the cells in between to the goal
    // point, every point with speed 100. False (path untouched) without a path, when start or goal
    // lie outside the grid or in a forbidden cell, or when the goal cannot be reached.
    bool FindPath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool allowDiagonal);

    // Every cell as a filled rectangle, column by column: red when forbidden, green otherwise.
    void Draw(GridRectangleDrawer drawer, void* user) const;

    int32_t GetLeft() const { return m_left; }
    int32_t GetTop() const { return m_top; }
    int32_t GetCellWidth() const { return m_cellWidth; }
    int32_t GetCellHeight() const { return m_cellHeight; }
    int32_t GetHorizontalCells() const { return m_hcells; }
    int32_t GetVerticalCells() const { return m_vcells; }
    int32_t GetCellCount() const { return m_cellCount; }

private:
    CGrid() = default;
    void FillRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
    // The column (row) range a coordinate range covers, clipped to the grid; false when empty.
    bool ColumnRange(int64_t x1, int64_t x2, int32_t* first, int32_t* last) const;
    bool RowRange(int64_t y1, int64_t y2, int32_t* first, int32_t* last) const;
    bool Inside(int32_t x, int32_t y) const;
    int32_t& At(int32_t i, int32_t j) { return m_cells[j + static_cast<int64_t>(i) * m_vcells]; }
    int32_t At(int32_t i, int32_t j) const { return m_cells[j + static_cast<int64_t>(i) * m_vcells]; }
    void ResetDistances();

    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_cellWidth = 1;
    int32_t m_cellHeight = 1;
    int32_t m_hcells = 0;
    int32_t m_vcells = 0;
    int32_t* m_cells = nullptr;
    int32_t m_cellCount = 0;
};

// Table level (the mp_grid_* built-ins call these).
// The new grid's index; -1 when the grid is refused (see CGrid::Make; reported on the debug console).
int MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
void MPGrid_Destroy(int id);
void MPGrid_ClearAll(int id);
void MPGrid_ClearCell(int id, int32_t h, int32_t v);
void MPGrid_ClearRectangle(int id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_AddCell(int id, int32_t h, int32_t v);
void MPGrid_AddRectangle(int id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// One instance's box (see CGrid::AddBox); mp_grid_add_instances calls it for each instance.
void MPGrid_AddInstance(int id, const GridBox& box, GridCellTest test, void* user);
// -1 for a missing grid or a cell outside it.
int32_t MPGrid_GetCell(int id, int32_t h, int32_t v);
bool MPGrid_FindPath(int id, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool allowDiagonal);
void MPGrid_Draw(int id, GridRectangleDrawer drawer, void* user);
// Copies the cell values as reals into a ds_grid of `width` x `height` through `set` (column,
// row). A missing grid or ds_grid (null `set`) reports "Invalid source or destination grid"; a
// size mismatch reports "Error, grid sizes do not match (mp_grid_to_ds_grid) ". False then.
bool MPGrid_ToDsGrid(int id, int32_t width, int32_t height, void (*set)(void* user, int32_t x, int32_t y, double value),
                     void* user);
CGrid* MPGrid_Find(int id);

// The room side (Motion_GridRoom.cpp).
// mp_grid_add_instances: forbids the cells covered by every live instance of the target (self
// and other name the calling instances, as in a with-block). Without `precise`, an instance with
// a mask index, without a sprite or with a sprite whose mask is not the rotated rectangle forbids
// every cell its bounding box touches; otherwise only the cells its mask touches (precise test).
void MPGrid_AddInstances(int id, CInstance* self, CInstance* other, int32_t target, bool precise);
// mp_grid_draw: every cell as a filled rectangle in the primitive batch (layout 16, no texture,
// the draw alpha, the draw depth).
void MPGrid_DrawToBatch(int id);
// The number of existing grids.
int MPGrid_Count();
// Destroys every grid and empties the table (and frees the search queue).
void MPGrid_FreeAll();
