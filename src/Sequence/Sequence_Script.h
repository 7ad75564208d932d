#pragma once
// The script classes "Sequence" and "SequenceInstance" (their accessor properties).

#include <cstdint>

class CSequence;
class CSequenceInstance;

void Sequence_SetupScriptClass(CSequence* sequence);
void SequenceInstance_SetupScriptClass(CSequenceInstance* instance);
// The id of the room element that shows the instance (cached, found again when stale), or -1.
int32_t SequenceInstance_ElementId(CSequenceInstance* instance);
