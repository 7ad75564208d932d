// The virtual machine's entry points: running a code block from outside the dispatch loop, the
// VM's settings and what error reports read of the running code.

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Backend/SDL/SDL_GameWindow.h"
#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Call.h"
#include "Code/Code_Debug.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/Object_Kinds.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/RValue_Compare.h"
#include "Code/Variable_BuiltIn.h"
#include "Extension/Extension_Main.h"
#include "Platform/MemoryManager.h"
#include "Base/CommandLine.h"
#include "Base/Options.h"
#include "Script/Script_Main.h"
#include "Support/Support_Number.h"
#include "Support/Profiler.h"
#include "VM/VM.h"
#include "VM/VM_Functions.h"
#include "VM/VM_Internal.h"
#include "VM/VM_CoreInternal.h"
#include "VM/VM_FastKinds.h"

using namespace vm_detail;

CInstance* VM_ResolveInstance(CInstance* self, CInstance* other, int32_t target)
{
    switch (target) {
    case TARGET_SELF:
    case TARGET_BUILTIN_SELF: return self;
    case TARGET_OTHER: return other;
    default: break;
    }
    // An instance id names that instance while it lives, as a with block over it would find it.
    if (target >= kFirstInstanceId)
        return Variable_FindInstance(target);
    WithIterator it;
    std::memset(&it, 0, sizeof it);
    CInstance* s = self;
    CInstance* o = other;
    const RValue t = RValue_MakeReal(target);
    CInstance* found = nullptr;
    if (VM_WithBegin(&it, &s, &o, &t) > 0)
        found = s;
    VM_WithEnd(&it, &s, &o);
    return found;
}

RValue* VM_CurrentException() { return &s_exception; }

void VM_SetTrace(bool instructions, bool calls)
{
    s_traceInstructions = instructions;
    s_traceCalls = calls;
}

bool VM_ExecuteCode(CCode* code, CInstance* self, CInstance* other, RValue* result, ZVObjectBase* locals, int32_t argc,
                    RValue* args, int32_t /*flags*/, ZVObjectBase* arguments)
{
    if (code == nullptr || code->m_bytecode == nullptr)
        return true;
    if (!VM_PrepareTables(code->m_bytecode)) {
        const char* name = code->m_name != nullptr ? code->m_name : "<unknown code>";
        ErrorText_SetCodeFailure("%s: bytecode refused: %s", name, VM_TablesError(code->m_bytecode));
        g_DebugConsole->Output("%s\n", ErrorText_CodeFailure());
        return false;
    }
    if (!VM_KindsChecked(code->m_bytecode->tables, InstructionOf(code->m_bytecode->tables, code->m_offsetInParent))) {
        // Every instruction must find the kinds of items it reads before the block first runs
        // from this entry.
        char why[160];
        if (!VM_CheckStackKinds(code->m_bytecode, code->m_offsetInParent, why, sizeof why)) {
            const char* name = code->m_name != nullptr ? code->m_name : "<unknown code>";
            ErrorText_SetCodeFailure("%s: bytecode refused: %s", name, why);
            g_DebugConsole->Output("%s\n", ErrorText_CodeFailure());
            return false;
        }
    }
    if (s_nestedRuns >= kVMMaxNestedRuns) {
        Runtime_ReportError("nested code runs exceeded %d running %s", kVMMaxNestedRuns,
                            code->m_name != nullptr ? code->m_name : "<unknown code>");
        return true;
    }
    if (s_traceCalls)
        g_DebugConsole->Output("script = %s\n", code->m_name != nullptr ? code->m_name : "");
    if (argc < 0 || args == nullptr)
        argc = 0;

    VMContext context;
    std::memset(&context, 0, sizeof context);
    VMContext* c = &context;
    c->base = TakeStackBlock();
    c->stackSize = kStackBlockSize;
    const int32_t n = argc > code->m_argumentCount ? argc : code->m_argumentCount;
    // Arguments beyond what one block holds go to a larger one first.
    while (int64_t{n} * 16 + 16 + static_cast<int64_t>(sizeof(VMFrame)) + kCallSlack > c->stackSize) {
        uint8_t* bigger = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(c->stackSize) + kStackGrowth, false));
        ReleaseStackBlock(c->base, c->stackSize);
        c->base = bigger;
        c->stackSize += kStackGrowth;
    }
    auto* area = reinterpret_cast<RValue*>(c->base + c->stackSize - 16 - 16 * int64_t{n});
    if (argc > 0)
        std::memcpy(static_cast<void*>(area), args, 16 * static_cast<size_t>(argc));
    for (int32_t i = argc; i < n; ++i)
        area[i] = RValue_MakeUndefined();

    RValue* savedArgs = g_CurrentArguments;
    const int32_t savedArgc = g_CurrentArgumentCount;
    const int64_t savedOwner = g_CurrentArrayOwner;
    c->args = area;
    c->argc = n;
    SetArgumentRegisters(c);
    g_CurrentArrayOwner = reinterpret_cast<intptr_t>(self);

    auto* frame = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(area) - sizeof(VMFrame));
    std::memset(frame, 0, sizeof *frame);
    frame->marker = kVMFrameMarker;
    frame->returnOp = -1;
    frame->previousPosition = -1;
    frame->callerArgumentCount = argc;
    frame->callerArgumentPosition = PositionOf(c, area);
    c->frame = frame;
    c->self = self;
    c->other = other;
    EnterCode(c, code, code->m_offsetInParent);
    c->depth = 0;
    if (locals != nullptr) {
        c->locals = locals;
        c->localsKept = 1;
    } else if ((code->m_flags & 0x4) != 0) {
        c->locals = nullptr;
        c->localsKept = 1;
    } else {
        c->locals = VM_NewLocalsObject(LocalsSlotCount(code));
        c->localsKept = 0;
    }
    // The object model's Arguments object is the Locals object's variable 0.
    if (c->locals != nullptr && s_objectModel) {
        GCContextScope context(c->locals);
        RValue* cell = c->locals->GetOwnCell(0);
        if (cell != nullptr) {
            RValue_Free(cell);
            cell->obj = arguments;
            cell->flags = PROPERTY_ENUMERABLE | PROPERTY_WRITABLE;
            cell->kind = VALUE_OBJECT;
            if (arguments != nullptr)
                GC_WriteBarrier(c->locals, arguments);
        }
    }
    LinkContext(c);
    ++s_nestedRuns;

    // Everything the run changed comes back on every path, also when an exception leaves it.
    struct Restore
    {
        VMContext* c;
        RValue* args;
        int32_t argc;
        RValue* savedArgs;
        int32_t savedArgc;
        int64_t savedOwner;
        ScratchMark scratch;
        bool returned = false; // the run came back (no exception passes out)
        ~Restore()
        {
            // Calls the run left (an exception passing out) release what they hold.
            if (!returned)
                UnwindCalls(c, false);
            while (c->depth > 0)
                PopFrame(c);
            ReleaseAllWithRecords(c);
            for (VMTryRecord* record = c->frame != nullptr ? c->frame->tries : nullptr; record != nullptr;) {
                VMTryRecord* previous = record->previous;
                FreeTryRecord(record);
                record = previous;
            }
            UnlinkContext(c);
            --s_nestedRuns;
            // The argument area goes back to the caller (argument0 = ... is visible to it).
            if (argc > 0)
                std::memcpy(static_cast<void*>(args), c->args, 16 * static_cast<size_t>(argc));
            for (int32_t i = argc; i < c->argc; ++i)
                RValue_Free(&c->args[i]);
            g_CurrentArguments = savedArgs;
            g_CurrentArgumentCount = savedArgc;
            g_CurrentArrayOwner = savedOwner;
            ScratchText_ReleaseTo(scratch);
            if (!c->localsKept)
                ReleaseLocals(c->locals);
            if (s_nestedRuns == 0 && s_openBatches == 0 && s_waitingTotal > 0)
                ReleaseWaitingLocals();
            ReleaseStackBlock(c->base, c->stackSize);
        }
    } restore{c, args, argc, savedArgs, savedArgc, savedOwner, ScratchText_Mark()};

    uint8_t* sp = Run(c, reinterpret_cast<uint8_t*>(c->frame));
    restore.returned = true;
    uint8_t* const top = reinterpret_cast<uint8_t*>(c->frame);
    // Only a whole value on top is a result (the code's shapes where it ended tell).
    if (result != nullptr && sp < top && !c->failed && VM_EndHoldsValue(c->buffer->tables, top - sp)) {
        // The top item as a value (reference taken over; undefined stays in its place).
        RValue value = LdV(sp);
        RValue_Free(result);
        *result = value;
        StV(sp, RValue_MakeUndefined());
    }
    // What the code left on the stack is released: a returned value nobody took, or the items
    // of code that ran off its end (as the end's shape names them). An error the capture ended
    // the code with left the stack as it was mid-instruction.
    if (sp < top && !c->failed) {
        if (c->returned) {
            RValue value = LdV(sp);
            RValue_Free(&value);
        } else if (c->index == c->count) {
            ReleaseCallItems(c, c->count, sp, false, top);
        }
    }
    return true;
}

// What an error report says about the running bytecode: the innermost context's self, other and
// code name, and, when the debug information has the block's lines, the line of the instruction
// being run with its "#line" name and its text.
bool VM_ErrorContextOfRunningCode(ErrorBytecodeContext* context)
{
    static CodeSourceLine s_line; // the texts the context points at, until the next report
    const VMContext* c = g_VMContext;
    if (c == nullptr)
        return false;
    context->self = c->self;
    context->other = c->other;
    context->codeName = c->name != nullptr ? c->name : (c->code != nullptr ? c->code->m_name : nullptr);
    context->sourceName = nullptr;
    context->line = -1;
    context->lineText = nullptr;
    if (c->code != nullptr && CodeDebug_LineOf(c->code->m_index, c->current, &s_line)) {
        context->line = s_line.line;
        context->lineText = s_line.text.c_str();
        if (!s_line.name.empty())
            context->sourceName = s_line.name.c_str();
    }
    return true;
}

void VM_SetDebugHook(VMDebugHook hook) { s_debugHook = hook; }

const VMFrame* VM_CallerFrame(const VMContext* c, const VMFrame* frame)
{
    if (frame == nullptr || frame->previousPosition < 0 || frame->marker != kVMFrameMarker)
        return nullptr;
    return reinterpret_cast<const VMFrame*>(AddressOf(c, frame->previousPosition));
}

void VM_SetBranchBudget(uint64_t branches) { s_branchBudget = branches == 0 ? 0 : (branches + 4095) / 4096; }

bool VM_Init()
{
    VM_SetTrace(g_CommandLine.vmTrace, g_TraceCalls);
    VM_SetStackLimit(g_CommandLine.vmStackMegabytes > 0 ? int64_t{g_CommandLine.vmStackMegabytes} << 20
                                                        : kVMDefaultStackLimit);
    s_branchCounter = 0;
    return true;
}
