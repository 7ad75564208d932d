#pragma once
// What the ds container sources share: value release, the collector store scope, the
// malformed-text report and the id-table install. Only the DsContainers*.cpp
// files include this.

#include <cstdint>
#include <cstring>

#include "Base/Console.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Platform/MemoryManager.h"
#include "Code/DsContainers.h"

namespace ds_detail {

inline void Release(RValue* v)
{
    RValue_Free(v);
    *v = RValue_MakeUndefined();
}

inline bool IsCollectedKind(const RValue* v)
{
    const RValueKind k = v->Kind();
    return k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR;
}

// Grows a zero-filled value block from `oldCount` to `newCount` slots (or shrinks it; the
// caller released the slots beyond). Null when memory ran out.
inline RValue* ResizeValues(RValue* values, int32_t oldCount, int32_t newCount)
{
    if (newCount <= 0) {
        MM_FREE(values);
        return nullptr;
    }
    auto* grown = static_cast<RValue*>(MM_REALLOC(values, static_cast<size_t>(newCount) * sizeof(RValue)));
    if (grown == nullptr)
        return nullptr;
    if (newCount > oldCount)
        std::memset(static_cast<void*>(grown + oldCount), 0, static_cast<size_t>(newCount - oldCount) * sizeof(RValue));
    return grown;
}

// ---- Collector proxy ----------------------------------------------------------------------------

// Before a store: a container without a proxy gets one when a stored value is collected; with a
// proxy, the store runs under its context so the write barrier files the references under it.
class StoreScope
{
public:
    StoreScope(DS_GCProxy*& proxy, int32_t kind, void* container, const RValue* a, const RValue* b = nullptr)
    {
        if (proxy == nullptr && ((a != nullptr && IsCollectedKind(a)) || (b != nullptr && IsCollectedKind(b))))
            proxy = new DS_GCProxy(kind, container);
        if (proxy != nullptr && g_GCEnabled) {
            GC_PushContext(proxy);
            m_pushed = true;
        }
    }
    // The copy forms: a proxy when the source has one.
    StoreScope(DS_GCProxy*& proxy, int32_t kind, void* container, bool sourceHasProxy)
    {
        if (proxy == nullptr && sourceHasProxy)
            proxy = new DS_GCProxy(kind, container);
        if (proxy != nullptr && g_GCEnabled) {
            GC_PushContext(proxy);
            m_pushed = true;
        }
    }
    ~StoreScope()
    {
        if (m_pushed)
            GC_PopContextOne();
    }
    StoreScope(const StoreScope&) = delete;
    StoreScope& operator=(const StoreScope&) = delete;

private:
    bool m_pushed = false;
};

inline void ReportMalformed(const char* what, const char* reason)
{
    g_DebugConsole->Output("%s: malformed data text (%s)\n", what, reason);
}

// Stores a new record in a new slot; the id, or -1 (record deleted) when the table cannot grow.
template <typename T>
int32_t Install(DsIdTable<T>& table, T* record)
{
    const int32_t id = table.AllocSlot();
    if (id < 0) {
        delete record;
        return -1;
    }
    table.slots[id] = record;
    return id;
}

} // namespace ds_detail
