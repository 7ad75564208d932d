#pragma once
// The common base of the script-visible objects of sequences and animation curves, their object
// kinds and the change stamps that let cached results (curve samples) be reused.
//
// Every object carries the value of the global change counter at its last change (its change
// stamp) and at its last refresh. MarkChanged stamps the object and advances the counter;
// HasChangedSince first lets the object gather the stamps of its children (RefreshChangeStamp)
// once per counter value, then compares.

#include <cstdint>
#include <vector>

#include "Code/Object.h"

// Object kinds (pool indices) of these objects. Kind 8 is the array element store of the object
// model, so sequences use a kind of their own.
enum SequenceObjectKind : int32_t
{
    SEQ_KIND_SEQUENCE = 19,
    SEQ_KIND_INSTANCE = 9,
    SEQ_KIND_TRACK = 10,
    SEQ_KIND_CURVE = 11,
    SEQ_KIND_CHANNEL = 12,
    SEQ_KIND_POINT = 13,
};

// The global change counter: starts at 1 and only grows.
int32_t Sequence_ChangeCounter();

class CSequenceBaseClass : public ZVObjectBase
{
public:
    explicit CSequenceBaseClass(int32_t kind);

    // Gathers the newest change stamp of the object's children; nothing in the base.
    virtual void RefreshChangeStamp() {}
    // Whether the object changed after `stamp` (refreshing first when the counter moved on).
    bool HasChangedSince(int32_t stamp);
    // Stamps the object with the counter, advances the counter and returns its new value.
    int32_t MarkChanged();

    int32_t m_changeStamp = 0;
    int32_t m_refreshStamp = 0;
};

// Greys a child object for the collector (nothing for null).
void Sequence_MarkChild(ZVObjectBase* child);

struct BuiltinClassAccessor;

// A class's shared prototype and the table index it had: one the collector has freed since (its
// roots were dropped at a shutdown) is made afresh.
struct SequencePrototype
{
    ZVObjectBase* object = nullptr;
    int32_t index = -1;
};
// Gives the object its script class: the class name and, while the collector runs with roots,
// the shared prototype carrying the accessors.
void Sequence_InitScriptClass(CSequenceBaseClass* object, SequencePrototype* prototype, const char* className,
                              const char* prototypeName, const BuiltinClassAccessor* accessors, int32_t count);
// The array index an accessor received (kNoArrayIndex without one): position 0 for a getter, 1 for
// a setter (whose value comes first).
int32_t Sequence_AccessorIndex(int32_t argc, RValue** args, int32_t position);
// True for an access without an index; else the run-time error of an indexed scalar.
bool Sequence_NotIndexed(int32_t index);

// Roots the object while the collector runs.
void Sequence_RootIfCollecting(CSequenceBaseClass* object);

// Enters an object into a table of slots: the first empty slot, else a new one at the end (the
// table doubles, from 1, when full); the object is rooted while the collector runs. The slot.
template <class T>
int32_t Sequence_EnterIntoTable(std::vector<T*>* slots, T* object)
{
    size_t slot = 0;
    while (slot < slots->size() && (*slots)[slot] != nullptr)
        ++slot;
    if (slot == slots->size())
        slots->resize(slots->empty() ? 1 : slots->size() * 2, nullptr);
    (*slots)[slot] = object;
    Sequence_RootIfCollecting(object);
    return static_cast<int32_t>(slot);
}
