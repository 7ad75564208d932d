#pragma once
// The firing of asynchronous events: the shell's side of the queue (Code/Async_Queue.h). The
// start-up wiring installs AsyncFireEvent as the queue's event firer.

#include <cstdint>

// Called with each asynchronous event number as it fires, before the instances' events (the
// sequences' async methods). May be null.
void Async_SetEventBroadcast(void (*broadcast)(int32_t eventNumber));

// Runs the other-event n (60 to 64, 66 to 75; others do nothing) for every live instance of
// the listening objects that existed when the firing began, through the guarded event path.
void AsyncFireEvent(int32_t eventNumber);
