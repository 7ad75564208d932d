#pragma once
// The bytecode virtual machine: runs the code blocks that have no compiled function.
//
// A block's bytecode is a run of 32-bit instruction words, each optionally followed by one
// operand (bit 30). Before a block first runs its code is checked once (VM_PrepareTables): the
// size, every operand, branch and with target, opcode and table index must be sound, otherwise
// the block is refused with an error and never runs. The check builds the instruction tables
// (one handler per instruction, a map from byte offset to instruction number) that every buffer
// over the same code shares, counted.
//
// A run owns one stack block taken from a pool: values are pushed downwards as typed items (8
// bytes for reals and 64-bit integers, 4 for int32, bool and string records, 16 for whole
// values). Script calls made from bytecode push a VMFrame below their arguments and switch the
// context to the callee, so scripts calling scripts stay in one dispatch loop. Positions that
// must survive the block being moved to a larger one are kept as distances from its end.

#include <cstddef>
#include <cstdint>

#include "Code/Code_Block.h"
#include "Code/Object.h"
#include "Code/RValue.h"

struct VMContext;
struct VMFrame;

// Every instruction handler: (word, stack pointer, operand pointer, context) -> new stack pointer.
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* context);

// One instruction as the dispatch loop runs it: its inline form with the operands decoded once
// (local slots, argument numbers, constants, branch targets).
struct VMOp
{
    uint8_t kind;   // the inline form (0: call the handler)
    uint8_t sub;    // arithmetic or comparison of the form
    uint8_t flags;  // kVMOpSourceArgument, kVMOpJumpIfTrue, kVMOpFiniteConstant, kVMOpUnsigned
    uint8_t spare;  // the opcode of an arithmetic form
    int32_t a;      // local slot, argument number, immediate, branch target or script number
    int32_t b;      // the stored local's slot, or the argument count of a call
    int32_t target; // branch target of a fused compare-and-branch; a call's return offset
    // (Branch targets are byte distances from the stream's first op.)
    union
    {
        double k;             // the constant of the form
        CCode* callee;        // a script call's code, once checked (valid while the generation holds)
        const char* nameText; // a by-name member call's name as the string table gave it when
                              // its id (in target) was taken, under the names generation in generation
    };
    int32_t entry;       // the checked callee's first op: byte distance into its stream; for a
                         // variable of self, other, the globals or the statics, the property-map
                         // entry its last lookup found (-1: none)
    uint32_t generation; // the code generation the callee was checked in; a loop step's integer
};
constexpr uint8_t kVMOpSourceArgument = 1;
constexpr uint8_t kVMOpJumpIfTrue = 2;
constexpr uint8_t kVMOpFiniteConstant = 4;
constexpr uint8_t kVMOpUnsigned = 8;     // the unsigned form of shr
constexpr uint8_t kVMOpPlainTarget = 16; // a push.v -9 whose reference adds nothing to its code
constexpr uint8_t kVMOpMemberCall = 32;  // a push.s whose text names a member for the by-name call after it

// The instruction tables of one code pointer, shared by every VMBuffer over it.
struct VMTables
{
    int32_t references;
    bool valid;
    VMHandler* handlers; // one per instruction, plus a null entry
    uint8_t* kinds;      // one per instruction: the dispatch loop's inline form (0: call the handler)
    VMOp* ops;           // one per instruction, plus the end entry: the decoded forms the loop runs
    int32_t* starts;     // one per instruction, plus one: its byte offset (the code size last)
    int32_t* offsetMap;  // one per 4 bytes of code, plus one: instruction number, -1 mid-instruction
    int32_t instructionCount;
    const uint8_t* code;
    char error[160];         // why the code was refused
    struct VMShapes* shapes; // the value stack before each instruction, worked out on first need
    uint8_t* kindsChecked;   // per instruction: 1 where an entry passed the kind check
    int32_t localSlots;      // one past the highest user-variable slot a local reference names
};

// One try block, pushed on the frame it runs in by @@try_hook@@.
struct VMTryRecord
{
    VMTryRecord* previous;
    CInstance* self;
    CInstance* other;
    int64_t stackPosition; // distance from the stack block's end of the position before the hook's arguments
    int32_t catchOffset;   // -1: none
    int32_t finallyOffset; // -1: none
    int32_t argumentCount;
    int64_t argumentPosition; // distance from the block's end
    int64_t arrayOwner;       // the array owner when the block was entered
    int32_t handovers;        // throws it has taken
    // While a throw's finally part runs: the value it throws on at the part's end, and how many
    // finally parts of try blocks inside it, entered without a throw, are still to end first.
    RValue thrown;
    int32_t finallyRuns;
};

constexpr uint32_t kVMFrameMarker = 0xAABBCCDDu;

struct VMFrame
{
    uint32_t marker;
    int32_t returnPc;
    int32_t callerArgumentCount;
    int32_t callerLocalsKept;
    int32_t returnOp;               // the caller's op to resume at (byte distance into its stream), or
                                    // -1: a frame a handler pushed, popped by the handlers' path
    int64_t previousPosition;       // -1: none
    int64_t callerArgumentPosition; // distance from the block's end
    CInstance* callerSelf;
    CInstance* callerOther;
    CCode* callerCode;
    VMBuffer* callerBuffer; // null in the outermost frame
    const char* callerName;
    VMTryRecord* tries;
    ZVObjectBase* callerLocals;
    ZVObjectBase* savedPrototype;
    // The struct a `new` made, for a constructor's frame: the call's result whatever the
    // constructor returns. Null in every other frame.
    ZVObjectBase* constructed;
};

struct VMContext
{
    VMContext* inner;
    VMContext* outer;
    uint8_t* base;
    int32_t stackSize;
    int32_t localsKept;
    ZVObjectBase* locals;
    CInstance* self;
    CInstance* other;
    CCode* code;
    RValue* args;
    int32_t argc;
    const uint8_t* codeWords;
    VMFrame* frame;
    VMBuffer* buffer;
    const char* name;
    int32_t pc;
    int32_t index;
    int32_t depth;
    int32_t codeSize;
    int32_t current;
    uint8_t* currentTop; // the stack pointer the handler of `current` started with (null: not known)
    VMHandler* handlers;
    const int32_t* offsetMap;
    const VMOp* ops;
    const int32_t* starts;
    int32_t count; // instructions of the current buffer
    bool failed;   // an instruction's error ended the outermost call (its stack is as that left it)
    bool overflow; // the stack grew past its bound: the next branch raises the overflow error
    bool returned; // a ret or exit ended the outermost call: what it left is its result alone
};

// The innermost running context (null when no bytecode runs).
extern VMContext* g_VMContext;

// The start-up step "VM Init": clears the breakpoint table and installs the bytecode runner
// into the code blocks.
bool VM_Init();
// What an error report says about the running bytecode (the shell's wiring hands it to the
// error reports).
struct ErrorBytecodeContext;
bool VM_ErrorContextOfRunningCode(ErrorBytecodeContext* context);

// Runs a block of bytecode; see the file comment. The result (may be null) receives the top
// value the block left. Answers false (with the failure text recorded for the code runner)
// when the block's code is refused.
bool VM_ExecuteCode(CCode* code, CInstance* self, CInstance* other, RValue* result, ZVObjectBase* locals, int32_t argc,
                    RValue* args, int32_t flags, ZVObjectBase* arguments);

// Checks the buffer's code and builds (or shares) its tables; false when the code is refused
// (VM_TablesError then says why).
bool VM_PrepareTables(VMBuffer* buffer);
const char* VM_TablesError(const VMBuffer* buffer);
// Checks the block (VM_PrepareTables) and that every instruction reached from `entryOffset` finds
// the items it reads as string records or values of that kind, with every try
// block's handlers found; false with the reason (naming the instruction's offset) in `why`. An
// instruction that reads rightly at some of the stack depths paths reach it with and wrongly at
// others is left to check its depth when it runs. Once per entry (linear in the code); every
// block runs only after it, from the data file or the debugger.
bool VM_CheckStackKinds(VMBuffer* buffer, int32_t entryOffset, char* why, size_t whySize);
// Drops the buffer's share of its tables (freed with the last one).
void VM_ReleaseTables(VMBuffer* buffer);

// Script calls made from bytecode push their frames on the run's stack in the same dispatch loop,
// so their depth is bounded by the stack alone: a run's stack grows (doubling, in whole steps of
// 16 KB) up to this many bytes, and a call or a loop that needs more raises the catchable
// run-time error "Stack overflow detected - <block>". VM_SetStackLimit changes the bound
// (16 KB at least, 1 GB at most; the -vmstack option of the runner).
constexpr int64_t kVMDefaultStackLimit = int64_t{256} << 20;
constexpr int64_t kVMMaxStackLimit = int64_t{1} << 30;
void VM_SetStackLimit(int64_t bytes);
int64_t VM_StackLimit();
// With records pushenv made that nothing has closed yet (no popenv, unwinding or end of their run;
// 0 whenever no bytecode runs).
size_t VM_OpenWithRecords();
// Nested runs of the virtual machine (a built-in running bytecode again: getters, callbacks,
// script_execute, event_perform ...) recurse on the native stack; past this depth they raise the
// catchable run-time error "nested code runs exceeded 256 running <block>".
constexpr int32_t kVMMaxNestedRuns = 256;

// The instance a target names (self, other, an object's first instance, an instance id), or null.
CInstance* VM_ResolveInstance(CInstance* self, CInstance* other, int32_t target);

// Open while a pass runs the event code of many instances one after another (a step pass, a
// draw pass): the Locals objects the runs give back wait for the next run instead of going
// through the sized pool between them. The outermost one closing hands them to the pool.
struct VMRunBatch
{
    VMRunBatch();
    ~VMRunBatch();
    VMRunBatch(const VMRunBatch&) = delete;
    VMRunBatch& operator=(const VMRunBatch&) = delete;
};

// A pooled Locals object with `count` slots. The collector does not list it until
// VM_KeepLocalsObject hands it over: whoever keeps it past its call (a captured scope, a block
// whose flags keep its Locals) does that first.
ZVObjectBase* VM_NewLocalsObject(int32_t count);
void VM_KeepLocalsObject(ZVObjectBase* locals);
// Frees a call's Locals object at once unless a function value captured it (the collector takes
// it then); its slot array waits for the next call of its size.
void VM_ReleaseLocalsObject(ZVObjectBase* locals);

// ---- Exceptions ----------------------------------------------------------------------------------

// Set while a thrown value travels to its handler; cleared when a catch part takes it or a
// finally part keeps it in its try record to throw on at its end.
extern bool g_VMExceptionPending;
// The value being thrown.
RValue* VM_CurrentException();
// Throws a script value: it becomes the current exception (pending) and travels as the engine's
// script exception to the nearest try record of the running contexts, whose loop takes it over
// (the frames between are popped), or, with none, to the top-level handling.
[[noreturn]] void VM_ThrowToHandler(const RValue& value);

// The run-time helpers of try/catch/finally (registered by the object model's helper table).
void VM_F_TryHook(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void VM_F_TryUnhook(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void VM_F_Throw(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void VM_F_FinishCatch(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void VM_F_FinishFinally(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void VM_F_GetInstance(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- Listing ----------------------------------------------------------------------------------

int32_t VM_OperandSize(uint32_t typeNibble);
const char* VM_TypeSuffix(uint32_t typeNibble);
const char* VM_Mnemonic(uint32_t opcode, uint32_t word);
// One line per instruction, as the listing prints them.
void VM_ListCode(const VMBuffer* buffer, void (*line)(void* user, const char* text), void* user);

// The debugger link's hook, called before every bytecode instruction (the context and the
// instruction's byte offset) while it is set; bytecode then runs in the checked loop. Null
// removes it.
using VMDebugHook = void (*)(const VMContext* c, int32_t offset);
void VM_SetDebugHook(VMDebugHook hook);
// While set, push.s reads its texts from this table in place of the data file's (code the debugger
// sent carries its own strings); null restores the data file's table.
void VM_SetStringTableOverride(const char* const* texts, uint32_t count);
// What the virtual machine reads of the loaded data file, set by its loader: the string table
// (count u32 offsets of {u32 length, text, 0} records, each added to `image`; null when the file
// goes) and whether the game uses the object model (its Locals objects then hold the Arguments
// object as their variable 0).
void VM_SetStringTable(const uint8_t* image, const uint8_t* table, uint32_t count);
void VM_SetObjectModelFlag(bool on);
// The frame of the caller of a frame's code in the same run, or null at the run's first frame.
const VMFrame* VM_CallerFrame(const VMContext* c, const VMFrame* frame);

// A bound on the branches bytecode takes (checked every 4,096 of them; 0: none): past it the
// running code stops with VMBranchBudgetSpent thrown through every run, which the script's try
// blocks do not take. For bounded runs of code from anywhere (the fuzzing harness).
struct VMBranchBudgetSpent
{
};
void VM_SetBranchBudget(uint64_t branches);

// Thrown through every run when the message pump the branches call has seen the quit message
// (g_QuitRequested): like a spent budget, the script's try blocks do not take it; the shell ends
// the game.
struct VMQuitRequested
{
};

// -vmtrace / -trace: the traced loop prints every instruction (vmtrace) or every block and
// script call (trace) on the debug console.
void VM_SetTrace(bool instructions, bool calls);
// The relaxed-references flag ("VMBadRefsIgnore" sets it, "VMBadRefsCrash" clears it): member reads
// through undefined and callv of what cannot be called give undefined instead of raising.
extern bool g_VMRelaxedReferences;
