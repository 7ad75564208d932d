#pragma once
// The sequence_* and animcurve_* resource built-ins (registered with the resource family).

void Sequence_RegisterResourceBuiltins();
// The layer_sequence_* built-ins and sequence_instance_exists (registered with the layers).
void Sequence_RegisterLayerBuiltins();
