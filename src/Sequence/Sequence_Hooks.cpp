// The sequence subsystem joins the game step, the room drawing and the layers.

#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Run/Run_Async.h"
#include "Run/Run_Main.h"
#include "Run/Run_Prepare.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Sprite.h"

namespace {

void DrawSequenceElement(const GRRect& /*visible*/, CLayer* layer, CLayerSequenceElement* element)
{
    Sequence_DrawElement(layer, element);
}

} // namespace

void Sequences_Install()
{
    RunStepHooks step = Run_GetStepHooks();
    step.sequenceUpdate = Sequence_UpdateRoom;
    step.advanceSequenceSprite = Sequence_AdvanceSpriteInstance;
    step.sequenceMessages = Sequence_DeliverSpriteMessages;
    // The step's kinds 1, 0 and 2 are the begin-step, step and end-step methods.
    step.sequenceBroadcast = [](CRoom* room, int32_t kind) { Sequence_BroadcastEvent(room, 3, kind); };
    Run_SetStepHooks(step);
    RoomDrawHooks draw = RoomDraw_GetHooks();
    draw.drawSequence = DrawSequenceElement;
    RoomDraw_SetHooks(draw);
    Layers_SetSequenceHooks({Sequence_SetUpElement, Sequence_TearDownElement, Sequence_AddRoomSequences});
    // Asynchronous events reach the sequences' "event_async_system" methods (event 75 only).
    Async_SetEventBroadcast([](int32_t eventNumber) { Sequence_BroadcastEvent(g_CurrentRoom, 7, eventNumber); });
    Prepare_SetStep(PrepareStep_Sequences, Sequence_BindScripts);
}
