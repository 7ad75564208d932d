#pragma once
// Start-up defaults of the engine's globals.
//
// The process entry calls Globals_InitDefaults once, first of all (before MemoryManager_Init, so
// whatever a step allocates comes from the C heap behind the memory manager's block header), and
// Globals_Shutdown once at exit. Nothing here relies on C++ static initialisation order: every
// owner of a global with start-up state contributes one step, and the steps run in the order of
// GlobalsStep below; their clean-ups run in reverse order at shutdown. A restart of the game inside
// the same process does not run the steps again; owners reset their own tables.
//
// Order, owner and state at start-up:
//   FixedSettings        clocks, renderer    sleep margin 10 ms; one shared vertex buffer
//   GCObjectSet          collector           Robin Hood object set, 128 slots
//   InstancesById        instances           CHash, 512 buckets
//   GCGenerations        collector           5 generation records
//   GCObjectTable        collector           128 empty slots, count 0, free stack 127 down to 0
//   VariableSlotTables   variable access     two slot tables of 8 (growth 8) and one of 8
//   VMInstructionTables  code line info      empty
//   RendererState        renderer            constructed
//   SpriteNames          sprites             string-keyed CHashMap, 128 slots
//   PendingLists         instances, ...      four CLists of capacity 32 (changed object, pending
//                                            deletion, ..., particle systems pending destruction)
//   GameClock            clocks              g_GameClock reset with no target rate
//   GraphicsSupportStack 2D drawing          one entry, index -1
//   PhysicsFixtures      physics             CHash, 1,024 buckets
//   RoomLayerMaps        rooms               two integer-keyed maps
//   Surfaces             renderer            CHash, 128 buckets
//   AudioTables          audio               sounds, voices, emitters, sync groups, buffers,
//                                            queues, streams, groups: empty
//   NextSoundId          audio               400,001
//   Random               random numbers      seeded as with seed 0
//   RoomViewRecords      rooms               16 view drawing records
//   HighscoreDefaultName input and dialogs   string record "<nobody>", reference count 1
//   TextureStages        renderer            8 records, all zero
//   RenderState          renderer            current block and four values copied from the defaults
//   VertexFormats        renderer            CHash, 128 buckets
//   PhysicsJoints        physics             CHash, 512 buckets
//   AudioActivation      audio               activation completion handler, reference count 0
//
// A subsystem joins by adding its record to the engine's step table (Run_Globals.cpp) at its
// place; a step without a record is not run.

#include <cstddef>

enum GlobalsStep
{
    GlobalsStep_FixedSettings,
    GlobalsStep_GCObjectSet,
    GlobalsStep_InstancesById,
    GlobalsStep_GCGenerations,
    GlobalsStep_GCObjectTable,
    GlobalsStep_VariableSlotTables,
    GlobalsStep_VMInstructionTables,
    GlobalsStep_RendererState,
    GlobalsStep_SpriteNames,
    GlobalsStep_PendingLists,
    GlobalsStep_GameClock,
    GlobalsStep_GraphicsSupportStack,
    GlobalsStep_PhysicsFixtures,
    GlobalsStep_RoomLayerMaps,
    GlobalsStep_Surfaces,
    GlobalsStep_AudioTables,
    GlobalsStep_NextSoundId,
    GlobalsStep_Random,
    GlobalsStep_RoomViewRecords,
    GlobalsStep_HighscoreDefaultName,
    GlobalsStep_TextureStages,
    GlobalsStep_RenderState,
    GlobalsStep_VertexFormats,
    GlobalsStep_PhysicsJoints,
    GlobalsStep_AudioActivation,
    GlobalsStep_Count
};

// One owner's start-up step: init sets the defaults; cleanup (may be null) releases what init made.
struct GlobalsStepRecord
{
    GlobalsStep step;
    const char* name;
    void (*init)();
    void (*cleanup)();
};

struct StringRecord;
// The highscore table's name for an empty entry ("<nobody>"), null before the steps ran.
const StringRecord* Globals_HighscoreDefaultName();

// Runs the engine's step table. False (and nothing run) when the steps have already run.
bool Globals_InitDefaults();

// Runs the clean-ups of the steps that ran, in reverse order; afterwards the steps may run again.
void Globals_Shutdown();

// Runs the init of every record in table order and remembers the table for Globals_Shutdown. The
// records must be in strictly increasing step order with a name and an init each; a table that is
// not is refused whole, with a message on the debug console. False when refused or when a table
// has already run.
bool Globals_Run(const GlobalsStepRecord* steps, size_t count);

// The engine's step table, in step order.
const GlobalsStepRecord* Globals_GetEngineSteps(size_t* count);
