#include "Sequence/Sequence_Base.h"

#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"

namespace {
int32_t s_changeCounter = 1;
} // namespace

int32_t Sequence_ChangeCounter() { return s_changeCounter; }

CSequenceBaseClass::CSequenceBaseClass(int32_t kind) : ZVObjectBase(0, VALUE_UNSET)
{
    m_kindIndex = kind;
    m_changeStamp = s_changeCounter++;
    m_refreshStamp = m_changeStamp;
    GC_RegisterObject(this);
    if (g_GCEnabled) {
        m_generation = GC_GetAllocationGeneration();
        m_creationCycle = GC_GetCycle();
        GC_NoteNewObject(this);
    }
}

bool CSequenceBaseClass::HasChangedSince(int32_t stamp)
{
    if (m_refreshStamp < s_changeCounter) {
        RefreshChangeStamp();
        m_refreshStamp = s_changeCounter;
    }
    return stamp < m_changeStamp;
}

int32_t CSequenceBaseClass::MarkChanged()
{
    m_changeStamp = s_changeCounter;
    return ++s_changeCounter;
}

void Sequence_MarkChild(ZVObjectBase* child)
{
    if (child != nullptr)
        GC_MarkObject(child, false);
}

void Sequence_RootIfCollecting(CSequenceBaseClass* object)
{
    if (g_GCEnabled)
        GC_AddRoot(object);
}

void Sequence_InitScriptClass(CSequenceBaseClass* object, SequencePrototype* prototype, const char* className,
                              const char* prototypeName, const BuiltinClassAccessor* accessors, int32_t count)
{
    // The shared prototypes live as collector roots; without a collector (tools, tests of the
    // data alone) the objects stay plain.
    if (!g_GCEnabled || GC_GetRootContainer() == nullptr) {
        Object_InitBuiltinClass(object, nullptr, className, prototypeName, accessors, count);
        return;
    }
    if (prototype->object != nullptr && GC_ObjectAt(prototype->index) != prototype->object)
        prototype->object = nullptr;
    Object_InitBuiltinClass(object, &prototype->object, className, prototypeName, accessors, count);
    prototype->index = prototype->object != nullptr ? prototype->object->m_tableIndex : -1;
}

int32_t Sequence_AccessorIndex(int32_t argc, RValue** args, int32_t position)
{
    // A getter's one argument is the index; a setter is handed the value and the index with a
    // count that covers the value alone, so its index sits past the count.
    if (args == nullptr || argc < 1 || args[position] == nullptr)
        return kNoArrayIndex;
    return static_cast<int32_t>(RValue_ToInt64(args[position]));
}

bool Sequence_NotIndexed(int32_t index)
{
    if (index == kNoArrayIndex)
        return true;
    Runtime_ReportError("%s", "trying to index a property which is not an array");
    return false;
}
