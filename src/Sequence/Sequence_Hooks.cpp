// The sequence subsystem joins the game step, the room drawing and the layers.

#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"
#include "Run/Run_Main.h"
#include "Sequence/Sequence_Instance.h"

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
    Run_SetStepHooks(step);
    RoomDrawHooks draw = RoomDraw_GetHooks();
    draw.drawSequence = DrawSequenceElement;
    RoomDraw_SetHooks(draw);
    Layers_SetSequenceHooks({Sequence_SetUpElement, Sequence_TearDownElement});
}
