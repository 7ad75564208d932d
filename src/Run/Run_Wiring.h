#pragma once
// The shell's start-up wiring: the one place that plugs the areas' plain functions into the
// hooks of the areas below them (game step, room drawing, layers, instance services, prepare
// steps, asynchronous events). The process entry calls Wiring_Install once a turn before the data
// file is read, and Wiring_Remove when the turn ends. A test that needs an area wired calls the
// area's function here. The data file's readers, its load hooks and the audio prepare steps are
// plugged in by the chunk-reader registrar (Run/Run_ChunkReaders.h).

void Wiring_Install();
void Wiring_Remove();

// One area each (what the window operations ask of the renderer, the room and the input; the
// step hooks of the window, audio, platform, network and extensions; the
// object model's instance ids; the shaders of the room drawing and the device; sprite frame counts; particles; physics; sequences). Each keeps what another subsystem
// or a test put in the hooks it does not fill.
void Wiring_InstallWindowHost();
// The instances by id, by room and by object that variable access, with blocks and the virtual
// machine reach.
void Wiring_InstallInstanceAccess();
// Code blocks, error reports and function-value calls through the VM.
void Wiring_InstallVM();
void Wiring_InstallStepServices();
void Wiring_InstallObjectModel();
void Wiring_InstallShaders();
void Wiring_InstallSprites();
// The instances' and collisions' skeleton functions and the texture groups' atlas pages.
void Wiring_InstallSkeletons();
// What the sprites ask of the instances that show them: skeleton states, animation events and
// boxes after a pose, and the boxes after a sprite changed.
void Wiring_InstallSpriteInstances();
// The device's frame end through the debug overlay.
// The debugger server's looks at the VM and the console, while it runs.
void Wiring_InstallDebugger();
void Wiring_InstallDebugOverlay();
void Wiring_InstallParticles();
void Wiring_RemoveParticles();
void Wiring_InstallPhysics();
void Wiring_RemovePhysics();
void Wiring_InstallSequences();
// The ds containers' services to the asynchronous events, the collision and grid built-ins and
// the CSV loader.
void Wiring_InstallDataStructures();
// The asynchronous queue's firing of finished requests' events.
void Wiring_InstallAsyncEvents();
// The JSON and buffer services of the secure ds forms.
void Wiring_InstallJson();
void Wiring_InstallBuffers();
// What game_save, game_load and their buffer forms ask of the saved games.
void Wiring_InstallSaveGames();
// The buffers' view of vertex buffers, the device's release of their GPU copies and its lookup
// of script-made vertex formats.
void Wiring_InstallVertexBuffers();
// The constants' asset names, the functions' extension names and the texture log line.
void Wiring_InstallAssetLookup();
void Wiring_InstallExtensions();
void Wiring_InstallTextureLog();
// What the rooms, layers and room drawing ask of the background table.
void Wiring_InstallBackgrounds();
void Wiring_RemoveBackgrounds();
// The code's source lines from the debug information, and the device's errors as script errors.
void Wiring_InstallDebugInfo();
void Wiring_InstallGraphicsErrors();
