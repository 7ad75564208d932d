#pragma once
// Room drawing: one frame of the current room. DrawRoom manages the application surface, runs
// the pre-draw event, draws the room once per visible view (or once over the whole room) through
// DrawTheRoom, runs the post-draw event, copies the application surface to the back buffer, runs
// the three GUI events and draws the cursor sprite. DrawTheRoom clears the view, runs draw begin,
// draws the layers from the back to the front (the older room model: backgrounds, instances,
// legacy tiles and particle systems merged by depth) and runs draw end.
//
// Sprites (sprite elements, background and tile elements, the cursor) are drawn by the sprite
// module. An instance without a draw event gets the default draw (its sprite) through one seam,
// RoomDraw_SetDefaultInstanceDraw. Subsystems that live elsewhere (old-style backgrounds,
// tilemaps, particle systems, sequences, user shaders) come in through RoomDrawHooks; an entry
// left null draws nothing. Main thread only.

#include <cstdint>

#include "Code/RValue.h"
#include "Graphics/Graphics_View.h"

class CInstance;
struct CLayer;
struct CLayerTilemapElement;
struct CLayerSequenceElement;

// g_CurrentDrawInstance (Sprite_Class.h) holds the instance whose draw event is running.

// ---- Seams ---------------------------------------------------------------------------------------

// The default draw of an instance whose object has no draw event: its sprite at its position,
// frame, scales, angle, blend and alpha (the simple form when its simple-draw flag is set);
// nothing when the sprite does not exist. Null puts the sprite module's drawing back.
using RoomDrawInstanceFn = void (*)(CInstance* instance);
void RoomDraw_SetDefaultInstanceDraw(RoomDrawInstanceFn draw);
RoomDrawInstanceFn RoomDraw_GetDefaultInstanceDraw();

struct RoomDrawHooks
{
    // ---- old-style backgrounds and legacy tiles ----
    bool (*backgroundExists)(int32_t background);
    void (*drawBackgroundTiled)(int32_t background, float x, float y, float xscale, float yscale, bool tileH,
                                bool tileV, float left, float top, float width, float height, uint32_t colour,
                                float alpha);
    void (*drawBackgroundPart)(int32_t background, float left, float top, float width, float height, float x, float y,
                               float xscale, float yscale, uint32_t colour, float alpha);
    // ---- tilemaps, particle systems, sequences ----
    void (*drawTilemap)(const GRRect& visible, CLayer* layer, CLayerTilemapElement* tilemap);
    void (*drawParticleElement)(int32_t system);
    // The automatically drawn particle systems by depth (-1e9: none).
    float (*particleMaxDepth)();
    float (*particleNextDepthBelow)(float depth);
    void (*drawParticlesAtDepth)(float depth);
    void (*drawSequence)(const GRRect& visible, CLayer* layer, CLayerSequenceElement* sequence);
    // ---- user shaders (shader_set / shader_reset) ----
    void (*setShader)(int32_t shader);
    void (*resetShader)();
    // True while a user shader is set.
    bool (*shaderSet)();
};
void RoomDraw_SetHooks(const RoomDrawHooks& hooks);
const RoomDrawHooks& RoomDraw_GetHooks();

// ---- The frame -----------------------------------------------------------------------------------

void DrawRoom();
void DrawTheRoom(const GRRect& visible);
void RoomDraw_Layers(const GRRect& visible);
// Performs one draw-type event (type, sub-number) for the current room's instances.
void RoomDraw_Event(const GRRect& visible, int32_t type, int32_t subNumber);
// RoomDraw_Event that first clears the target to the window colour before the first event
// performed when `clear` is on; true when it cleared.
bool RoomDraw_PreDrawEvent(const GRRect& visible, int32_t type, int32_t subNumber, bool clear);
// Runs a layer's begin or end script with event_object the layer id.
void RoomDraw_RunLayerScript(int32_t layerId, const RValue* script, int32_t type, int32_t subNumber);
// The visible views' cameras (or view rectangles) followed and updated, the window's view-port
// records set, the port scale computed.
void RoomDraw_UpdateViews();
void RoomDraw_GUIMatrices(float gui[16], float inverse[16], float* scaleX, float* scaleY, float* offsetX,
                          float* offsetY);
void RoomDraw_SetupGUIView();
void RoomDraw_BeginGUI();
void RoomDraw_DrawAppSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                             bool resetStates);
// Sizes the render target for the current room (room start, game load).
void Room_UpdateDisplaySize();
void Layer_SetShader(int32_t shader);
void Layer_ResetShader(int32_t shader);

// ---- State ---------------------------------------------------------------------------------------

// application_surface_enable: remembers the surface's size when it is in use, then the switch.
void RoomDraw_SetAppSurfaceEnabled(bool enabled);
bool RoomDraw_GetAppSurfaceEnabled();
// application_surface_draw_enable.
void RoomDraw_SetAppSurfaceDrawEnabled(bool enabled);
bool RoomDraw_GetAppSurfaceDrawEnabled();
// surface_resize on the application surface: done at the start of the next frame.
void RoomDraw_RequestAppSurfaceResize(int32_t width, int32_t height);
// The size this frame draws at.
void RoomDraw_GetDrawSize(int32_t* width, int32_t* height);
void RoomDraw_GetPortScale(float* x, float* y);
const GRRect& RoomDraw_GetCullRect();

// display_set_gui_size / display_set_gui_maximise; both set up the GUI view again while the GUI
// events run. The offsets are unset (kGUIOffsetUnset) unless given.
constexpr float kGUIOffsetUnset = 2147483648.0f;
void RoomDraw_SetGUISize(int32_t width, int32_t height);
void RoomDraw_SetGUIMaximise(float scaleX, float scaleY, float offsetX, float offsetY);
int32_t RoomDraw_GetGUIWidth();
int32_t RoomDraw_GetGUIHeight();
// The GUI matrix and its inverse of the last GUI set-up (identity before).
const float* RoomDraw_GetGUIMatrix();
const float* RoomDraw_GetGUIInverse();
bool RoomDraw_InGUI();

// The renderer's hook table gets the GUI pass and the version-2 cameras (the surface stack saves
// and restores the active camera's view through them).
void RoomDraw_InstallRendererHooks();

// Data loading: the GUI settings back to their start values; the application surface's switches
// on and no pending resize.
void RoomDraw_Reset();
