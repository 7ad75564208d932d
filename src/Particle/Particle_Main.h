#pragma once
// Particles: types (how a particle looks, moves, changes and dies), systems (a set of live
// particles with its emitters, position, depth and drawing options) and emitters (a region of a
// system from which particles are burst or streamed). Scripts create and destroy all three by
// number; ids of types and systems are slots of two tables and are reused after destruction.
//
// Every operation takes ids as numbers and ignores an id outside its table or naming an empty
// slot (queries answer false, 0 or -1). Only particle creation and part_emitter_stream print a
// message for a bad id.
//
// In a version-2 game every system lives in the current room as a particle layer element: it is
// drawn where its layer is drawn, taken off the layers at room end (a system that is not
// persistent is destroyed there) and put back on the layer of the same name, or at its depth,
// at the next room start. Older games draw the systems by depth among the instances.
//
// Random numbers come from the engine's generator, in a fixed order, so that a seeded run makes
// the same particles. Main thread only.

#include <cstdint>
#include <vector>

class CRoom;
struct GRTexture;

constexpr int32_t kParticleShapeCount = 14;
// A system holds at most this many live particles; creation beyond it is refused with a message
// (it also bounds step spawns of types that name each other).
constexpr int32_t kParticleSystemMaxParticles = 1 << 20;

// A quantity of a particle: its start value drawn from [min, max], what is added each step, and
// the amplitude of its wiggle.
struct CParticleRange
{
    float min = 0, max = 0, increment = 0, wiggle = 0;
};

struct CParticleType
{
    int32_t sprite = -1;
    bool animate = true;
    bool stretch = false;
    bool randomImage = false;
    int32_t shape = 0;
    CParticleRange size{1, 1, 0, 0};
    float xScale = 1, yScale = 1;
    int32_t lifeMin = 100, lifeMax = 100;
    int32_t deathType = 0, deathNumber = 0;
    int32_t stepType = 0, stepNumber = 0;
    CParticleRange speed;
    CParticleRange direction;
    float gravityAmount = 0, gravityDirection = 270;
    CParticleRange orientation;
    bool orientationRelative = false;
    int32_t colourMode = 0;
    int32_t colour[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0};
    float alpha[3] = {1, 1, 1};
    bool additive = false;
};

struct CParticle
{
    bool alive;
    int32_t type;
    int32_t age;
    int32_t life;
    float x, y, xPrevious, yPrevious;
    float speed, direction, angle;
    uint32_t colour;
    float alpha;
    float size;
    int32_t imageOffset;
    int32_t seed; // 0 .. 99,999: the phase of the wiggles
};

struct CParticleEmitter
{
    bool alive = true;
    int32_t streamNumber = 0;
    float xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    int32_t distribution = 0;
    int32_t shape = 0;
    int32_t streamType = 0;
};

struct CParticleSystem
{
    std::vector<CParticle> particles; // every entry is live between updates
    std::vector<CParticleEmitter> emitters;
    bool oldToNew = true;
    float depth = 0;
    float x = 0, y = 0; // added to every particle when drawing
    bool automaticUpdate = true;
    bool automaticDraw = true;
    int32_t elementId = -1;
    bool destroyAtRoomEnd = false;
};

// Live emitters over all systems (debug statistics).
extern int32_t g_ParticleEmitterCount;

// ---- Types ---------------------------------------------------------------------------------------

int32_t ParticleType_Create();
void ParticleType_Destroy(int32_t type);
bool ParticleType_Exists(int32_t type);
// Every default except the additive flag and colour words 4 to 6, which keep their values.
void ParticleType_Clear(int32_t type);
// The type of an id, or null.
CParticleType* ParticleType_Find(int32_t type);
// Frees every type; the legacy effects make theirs again at their next use.
void ParticleType_DestroyAll();
int32_t ParticleType_Count();

// The setters of a type record (the built-ins and the legacy effects share them).
void ParticleType_SetShape(CParticleType* t, int32_t shape);
void ParticleType_SetSprite(CParticleType* t, int32_t sprite, bool animate, bool stretch, bool randomImage);
// Size, speed, direction or orientation (without its relative flag).
void ParticleType_SetRange(CParticleRange* range, float min, float max, float increment, float wiggle);
void ParticleType_SetScale(CParticleType* t, float x, float y);
void ParticleType_SetLife(CParticleType* t, int32_t min, int32_t max);
void ParticleType_SetOrientation(CParticleType* t, float min, float max, float increment, float wiggle, bool relative);
void ParticleType_SetGravity(CParticleType* t, float amount, float direction);
// Colour modes: 0 one colour, 1 two, 2 three, 3 RGB ranges, 4 HSV ranges, 5 a random mix of two.
void ParticleType_SetColours(CParticleType* t, int32_t mode, const int32_t* words, int32_t count);
void ParticleType_SetAlpha1(CParticleType* t, float a);
void ParticleType_SetAlpha2(CParticleType* t, float a, float b);
void ParticleType_SetAlpha3(CParticleType* t, float a, float b, float c);

// ---- Systems -------------------------------------------------------------------------------------

// A new system (-1: no layer). -1 when the layer is not found in the layer target room.
int32_t ParticleSystem_Create(int32_t layerId, bool persistent);
void ParticleSystem_Destroy(int32_t system);
void ParticleSystem_DestroyAll();
bool ParticleSystem_Exists(int32_t system);
CParticleSystem* ParticleSystem_Find(int32_t system);
// Frees particles and emitters and restores the defaults; `fromScript` (version-2 games) also
// moves the system off a layer whose depth is not 0 onto a dynamic layer at depth 0.
void ParticleSystem_Clear(int32_t system, bool fromScript);
void ParticleSystem_ClearParticles(int32_t system);
int32_t ParticleSystem_GetParticleCount(int32_t system);
void ParticleSystem_SetDrawOrder(int32_t system, bool oldToNew);
void ParticleSystem_SetPosition(int32_t system, float x, float y);
void ParticleSystem_SetAutomaticUpdate(int32_t system, bool on);
void ParticleSystem_SetAutomaticDraw(int32_t system, bool on);
// Writes the depth; a version-2 game moves the system's element to that depth at the next
// application of the deferred list changes.
void ParticleSystem_SetDepth(int32_t system, float depth);
int32_t ParticleSystem_GetLayer(int32_t system);
void ParticleSystem_MoveToLayer(int32_t system, int32_t layerId);
int32_t ParticleSystem_Count();
// The length of the system table (empty slots included).
int32_t ParticleSystem_SlotCount();

// ---- Emitters (an emitter is its slot in its system's emitter array) -------------------------------

int32_t ParticleEmitter_Create(int32_t system);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax,
                               int32_t shape, int32_t distribution);
void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, int32_t number);

// ---- Spawning and the per-step update -------------------------------------------------------------

void Particles_Create(int32_t system, float x, float y, int32_t type, int32_t count);
void Particles_CreateColour(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t count);
// A value in [0, 1]: 0 linear, 1 gaussian (clustered in the middle), 2 inverse gaussian (both ends).
float ParticleDistribution_Sample(int32_t distribution);
// A negative number makes one particle with a chance of 1 in |number|.
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t number);
// Ageing, death and spawns; motion; size, colour and alpha; the emitters' streams.
void ParticleSystem_Update(int32_t system);
// Every system whose automatic update is on (the game step, after the end-step events).
void ParticleSystem_UpdateAll();

// ---- Drawing -------------------------------------------------------------------------------------

void ParticleSystem_DrawIt(int32_t system);
void ParticleSystem_DrawIfAutomatic(int32_t system);
// Older games: the automatically drawn systems by depth (-1e9: none).
void ParticleSystem_DrawAtDepth(float depth);
float ParticleSystem_GetMaxDepth();
float ParticleSystem_GetNextDepthBelow(float depth);

// The 64 x 64 shape textures and the white texture (the "Part Create Textures" start-up step).
bool Particles_CreateTextures();
void Particles_ReleaseTextures();
// The texture drawn for a shape when the data file embeds no image for it (null before start-up).
GRTexture* Particles_GetShapeTexture(int32_t shape);
// The white pixels (0xAABBGGRR) of a shape's texture, 64 x 64: what the start-up step uploads.
void Particles_DrawShapeImage(int32_t shape, uint32_t* pixels);

// ---- The engine's services -------------------------------------------------------------------------

// Start of a turn: empty tables (the shell's wiring plugs the passes below into the game step,
// the room start and end and the room drawing).
void Particles_Reset();
// End of a turn: every system and type freed, the textures released.
void Particles_Shutdown();
// The game step's particle pass, timed by the profiler when it runs.
void ParticleSystem_UpdateAllTimed();
// Room start: the legacy effects cleared, a version-2 game's systems attached to the room.
void Particles_RoomStart(CRoom* room);
// Room end and start of a version-2 game (see the header comment).
void ParticleSystem_DetachFromRoom(CRoom* room);
void ParticleSystem_AttachToRoom(CRoom* room);
// The depth changes asked for since the last call (version-2 games).
void ParticleSystem_ApplyPendingDepths();

// ---- Legacy effects --------------------------------------------------------------------------------

// effect_create_above / effect_create_below: kind 0 (ef_explosion) to 11 (ef_snow); size 0 small,
// 2 large, anything else medium.
void Effect_Create(bool below, int32_t kind, float x, float y, int32_t size, uint32_t colour);
// Makes the two effect systems and the effect types when missing.
void Effects_Init();
void Effects_Clear();
// The effect systems' ids (-1 until made).
int32_t Effects_AboveSystem();
int32_t Effects_BelowSystem();
// Type ids of the effects are made again at the next effect.
void Effects_ForgetTypes();

// The particle and effect built-ins.
void Particle_RegisterBuiltins();
