#pragma once
// The layer_* built-ins: layers (create, find, depth, position, scroll, visibility, scripts,
// shader, destroy), elements moved between layers, the room the built-ins act on, the forced
// drawing depth, instances on layers, and background and sprite elements.

// Registers every layer built-in with Function_Add, in its fixed order.
void Layers_RegisterBuiltins();
