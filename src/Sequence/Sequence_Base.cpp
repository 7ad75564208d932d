#include "Sequence/Sequence_Base.h"

#include "Code/GC.h"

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
