#pragma once
// The game built-ins (collision and placement queries, movement, instance and room commands,
// activation, game end and restart, geometric tests) and the instance activation machinery
// they share: the activation-change list g_ActivationList (Room/Room_Main.h), which the room
// applies later in the step, and two cached lists of the room's live active and deactivated
// instances, rebuilt when the list-changed marks of Instance/Instance.h are up.
//
// Function_Game_Register (Code/Code_Function.h) adds the built-ins in their fixed order.
// Main thread only.

#include <cstdint>

#include "Collision/Collision_Query.h"

class CInstance;

// ---- Activation ---------------------------------------------------------------------------------

// A cached list of instances (not owned).
struct InstanceCache
{
    CInstance** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
using InstanceCacheAction = void (*)(CInstance* instance);

// The room's live active instances (with the deactivated list's live ones while activations of
// this step are pending); rebuilt when its mark is up or an action is given, which is then
// called on every instance appended.
const InstanceCache& Instance_GetActiveCache(InstanceCacheAction action);
// The room's deactivated instances that are not destroyed, the same way.
const InstanceCache& Instance_GetDeactivatedCache(InstanceCacheAction action);
// Frees both caches (shutdown).
void Instance_FreeCaches();

void Instance_DeactivateAll(CInstance* self, bool notme);
void Instance_DeactivateObject(CInstance* self, CInstance* other, int32_t target);
void Instance_ActivateAll();
void Instance_ActivateObject(CInstance* self, CInstance* other, int32_t target);
// The region built-ins: left, top, width and height; `inside` picks the instances touching the
// region (true) or lying wholly outside it (false).
void Instance_DeactivateRegion(CInstance* self, float left, float top, float width, float height, bool inside,
                               bool notme);
void Instance_ActivateRegion(float left, float top, float width, float height, bool inside);
// The per-instance actions of the region walks (the region set by the two functions above).
void Instance_DeactivateRegionTest(CInstance* instance);
void Instance_ActivateRegionTest(CInstance* instance);

// ---- Script ds_lists of the collision _list forms -----------------------------------------------

// How the _list built-ins reach a script's ds_list: the list of an index (null when there is
// none) and the append of a number to it. The data-structure module's, plugged in by the shell;
// while none is installed every list index names no list.
struct GameListHooks
{
    void* (*find)(int32_t index);
    CollisionListAppendFn append;
};
void Game_SetListHooks(const GameListHooks& hooks);

// ---- Script ds_grids of mp_grid_to_ds_grid --------------------------------------------------------

// How mp_grid_to_ds_grid reaches a script's ds_grid: the grid of an index (null when there is
// none), its width and height, and the set of one cell (column, row) to a number. The
// data-structure module's, plugged in by the shell; while none is installed every index names
// no grid.
struct GameDsGridHooks
{
    void* (*find)(int32_t index);
    void (*size)(void* grid, int32_t* width, int32_t* height);
    void (*set)(void* grid, int32_t x, int32_t y, double value);
};
void Game_SetDsGridHooks(const GameDsGridHooks& hooks);
