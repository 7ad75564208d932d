#pragma once
// What the event being performed carries beyond the event globals of the event performer
// (Object/Object_Events.h): its action index and the ids of the data of the asynchronous
// event being dispatched.

#include <cstdint>

extern int32_t g_EventAction;
// Ids of the data of the asynchronous event being dispatched; -1 when none.
extern int32_t g_AsyncLoad;
extern int32_t g_EventData;
extern int32_t g_IapData;
constexpr int32_t kEventOther = 7;
constexpr int32_t kEventOtherNoMoreLives = 6;
constexpr int32_t kEventOtherNoMoreHealth = 9;
