#pragma once
// The frame every compiled function of the game shares:
//   1. the current array owner becomes the self instance (its identity widened to 64 bits);
//   2. its stack-trace record is linked at the list head (name, line of the first statement);
//   3. the call-result temporary starts undefined, the others unset;
// and on every exit, normal or by a run-time error passing through: the temporaries that hold a
// reference (string, array, struct or method) are freed, then the head goes back to the
// record's previous entry.

#include <cstdint>

#include "Code/Array.h"
#include "Code/Code_Call.h"
#include "Code/RValue.h"

constexpr int32_t kGameFrameTemporaries = 4;

template <int32_t kTemporaries>
class CGameFrame
{
    static_assert(kTemporaries >= 1, "the call-result temporary is always there");

public:
    CGameFrame(CInstance* self, const char* name, int32_t firstLine) : m_owner(SetOwner(self)), m_trace(name, firstLine)
    {
        for (RValue& temporary : m_temporaries) {
            temporary.v64 = 0;
            temporary.flags = 0;
            temporary.kind = VALUE_UNSET;
        }
        m_temporaries[0].kind = VALUE_UNDEFINED;
    }
    ~CGameFrame()
    {
        for (RValue& temporary : m_temporaries) {
            const uint32_t kind = temporary.kind & kRValueKindMask;
            if (kind < 32 && ((1u << kind) & kReferenceKinds) != 0)
                RValue_Free(&temporary);
        }
    }
    CGameFrame(const CGameFrame&) = delete;
    CGameFrame& operator=(const CGameFrame&) = delete;

    // Before each statement: its source line.
    void Line(int32_t line) { m_trace.SetLine(line); }
    RValue& Result() { return m_temporaries[0]; }
    RValue& Temporary(int32_t n) { return m_temporaries[n]; }

private:
    static constexpr uint32_t kReferenceKinds = 70; // 1 string, 2 array, 6 struct or method
    static int64_t SetOwner(CInstance* self)
    {
        g_CurrentArrayOwner = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
        return g_CurrentArrayOwner;
    }

    int64_t m_owner;
    StackTraceScope m_trace;
    RValue m_temporaries[kTemporaries];
};
