#pragma once
// The sequence_* and animcurve_* resource built-ins (registered with the resource family).

void Sequence_RegisterResourceBuiltins();
