#pragma once
// The registrars of the built-in variables (the start-up registry calls them in this order).

// The instance variables, from slot 0 (x) on.
void BuiltinVar_RegisterInstanceVars();
// Sets g_FirstGlobalBuiltinSlot, registers the game-wide list, then the platform variables.
void BuiltinVar_RegisterGlobals();
void BuiltinVar_RegisterPlatformVars();
