// The instruction tables of bytecode: checked once per code pointer, shared (counted) by every
// buffer over that code, and the listing text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Code/Code_Block.h"
#include "VM/VM.h"
#include "support/Bytecode.h"

namespace {

// The buffer only borrows the words: words.data() becomes its code pointer, so the vector must
// outlive the buffer and must not grow meanwhile. The caller deletes the result. Left at -1, size
// becomes the whole vector in bytes (5 words give 20); a size of 0 or more is taken as given, so a
// test can claim a length that cuts a word.
VMBuffer* BufferOver(std::vector<uint32_t>& words, int32_t size = -1)
{
    auto* buffer = new VMBuffer();
    buffer->code = reinterpret_cast<uint8_t*>(words.data());
    buffer->size = size >= 0 ? size : static_cast<int32_t>(words.size() * 4);
    return buffer;
}

} // namespace

TEST(VMTables, BuffersOverOneCodeShareCountedTablesThatOutliveTheFirstOwner)
{
    CBytecode code;
    const int top = code.Label();
    // Three instructions in five words: push.d fills words 0 to 2, popz is word 3 and the branch
    // word 4. Both buffers are built over this one vector, since sharing goes by code address and
    // a second copy of the words would have another.
    code.Mark(top).PushD(1).Popz(bc::D).B(top);
    std::vector<uint32_t> words = code.Words();
    VMBuffer* first = BufferOver(words);
    VMBuffer* second = BufferOver(words);
    ASSERT_TRUE(VM_PrepareTables(first));
    ASSERT_TRUE(VM_PrepareTables(second));
    EXPECT_EQ(first->tables, second->tables);
    EXPECT_EQ(second->tables->references, 2);
    EXPECT_EQ(second->tables->instructionCount, 3);
    // The first owner goes; the second keeps usable tables, and a third buffer shares them.
    delete first;
    ASSERT_NE(second->tables, nullptr);
    EXPECT_EQ(second->tables->references, 1);
    // handlers goes by instruction number, so entry 2 is the branch, the last of the three;
    // offsetMap goes by word offset and gives the instruction number.
    EXPECT_NE(second->tables->handlers[2], nullptr);
    EXPECT_EQ(second->tables->offsetMap[3], 1); // push.d is 12 bytes: the popz starts at word 3
    VMBuffer* third = BufferOver(words);
    ASSERT_TRUE(VM_PrepareTables(third));
    EXPECT_EQ(third->tables, second->tables);
    delete second;
    delete third;
}

TEST(VMTables, CodeThatIsNotWholeWordsIsRefused)
{
    // Two words make 8 bytes, but the buffer claims 6 and so ends in the middle of the second
    // word. The reason is read back through the same buffer, so it must be fetched before the
    // delete.
    std::vector<uint32_t> words = {0x9E000000u, 0x9E000000u};
    VMBuffer* buffer = BufferOver(words, 6);
    EXPECT_FALSE(VM_PrepareTables(buffer));
    EXPECT_NE(std::string(VM_TablesError(buffer)).find("multiple of 4"), std::string::npos) << VM_TablesError(buffer);
    delete buffer;
}

TEST(VMTables, TheListingNamesEveryInstructionWithItsTypesAndOperand)
{
    CBytecode code;
    const int top = code.Label();
    code.Mark(top).PushD(2.5).PushImm(-3).Binary(bc::Add, bc::I, bc::D).Popz(bc::D).Break(-6).B(top);
    std::vector<uint32_t> words = code.Words();
    VMBuffer* buffer = BufferOver(words);
    std::vector<std::string> lines;
    // The listing hands over one line per call. The vector travels through the user pointer
    // because the callback captures nothing, and push_back makes a string of each text, so the
    // lines stay valid after the callback returns.
    VM_ListCode(
        buffer, [](void* user, const char* text) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
        &lines);
    // An ASSERT, because the checks after it index lines[0] to lines[5].
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("push.d"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("2.500000"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("push.i"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("-3"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("add.i.d"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("popz.d"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("isstaticok"), std::string::npos) << lines[4];
    // The branch goes back to the first instruction, and the listing shows that target as a code
    // offset, not as a distance from the branch.
    EXPECT_NE(lines[5].find("0x00000000"), std::string::npos) << lines[5];
    EXPECT_STREQ(VM_Mnemonic(0x42, 0x42000000u), "unknown");
    EXPECT_EQ(VM_OperandSize(7), 0);
    EXPECT_STREQ(VM_TypeSuffix(15), ".e");
    delete buffer;
}

// Code runs only when every instruction finds the kinds of items it reads: a string record or a
// value where the code left another kind would be freed or followed as one.
TEST(VMTables, TheKindCheckPassesSoundCodeAndNamesWhatUnsoundCodeGetsWrong)
{
    using namespace bc;
    // A refusal is a fragment looked for inside the reported reason, so the text around it can
    // change without breaking a case.
    struct Case
    {
        const char* name;
        std::function<void(CBytecode&)> code;
        const char* refusal; // nullptr: passes
    };
    const std::vector<Case> cases = {
        {"a string made and dropped", [](CBytecode& c) { c.PushD(1).Convert(D, S).Popz(S); }, nullptr},
        {"a value copied and both dropped", [](CBytecode& c) { c.PushD(1).Convert(D, V).Dup(V).Popz(V).Popz(V); },
         nullptr},
        {"two branches leaving a value each",
         [](CBytecode& c) {
             // The check follows both ways out of a branch, even with a constant condition. One
             // arm makes its value from a number and the other from a string, but each leaves one
             // value, so the popz.v at the join is sound.
             const int other = c.Label(), join = c.Label();
             c.PushB(true).Bt(other).PushD(1).Convert(D, V).B(join);
             c.Mark(other).PushD(2).Convert(D, S).Convert(S, V);
             c.Mark(join).Popz(V);
         },
         nullptr},
        {"a with block",
         [](CBytecode& c) {
             // The body drops what it pushes, so the stack at done is the same whether pushenv
             // jumped there or the body ran into it.
             const int body = c.Label(), done = c.Label();
             c.PushImm(-1).PushEnv(done).Mark(body).PushD(1).Popz(D).Mark(done).PopEnv(body);
         },
         nullptr},
        {"a number dropped as a string", [](CBytecode& c) { c.PushD(1e300).Popz(S); }, "another kind"},
        {"a string dropped as a value", [](CBytecode& c) { c.PushD(1).PushD(2).Convert(D, S).Popz(V); },
         "another kind"},
        {"two numbers dropped as a value", [](CBytecode& c) { c.PushD(1).PushD(2).Popz(V); }, "another kind"},
        {"numbers copied as values", [](CBytecode& c) { c.PushD(1).PushD(2).Dup(V).Popz(V); }, "another kind"},
        {"branches leaving a value and a string",
         [](CBytecode& c) {
             // Two string records fill the same two slots as one value. The arms therefore meet at
             // equal depth, and only the kinds of the items tell them apart.
             const int other = c.Label(), join = c.Label();
             c.PushB(true).Bt(other).PushD(1).Convert(D, V).B(join);
             c.Mark(other).PushD(2).Convert(D, S).PushD(3).Convert(D, S);
             c.Mark(join).Popz(V);
         },
         "depends on the path"},
        {"branches meeting at two depths",
         [](CBytecode& c) {
             // The jump arrives with an empty stack and the other way with one number. Unequal
             // depths alone are no reason to refuse, as exit reads no item.
             const int join = c.Label();
             c.PushB(true).Bt(join).PushD(1).Mark(join).Exit();
         },
         nullptr},
        // Right at one depth, wrong at the other: the instruction checks its depth as it runs.
        {"a string dropped at one of two depths",
         [](CBytecode& c) {
             // The jump arrives with the string on top; the other way has a number over it, which
             // popz.s could not take.
             const int join = c.Label();
             c.PushD(1).Convert(D, S).PushB(true).Bt(join).PushD(1).Mark(join).Popz(S);
         },
         nullptr},
        {"a string dropped at neither of two depths",
         [](CBytecode& c) {
             // The top item is a number on both ways, with one item or with two, so no depth makes
             // popz.s right.
             const int join = c.Label();
             c.PushD(1).PushB(true).Bt(join).PushD(1).Mark(join).Popz(S);
         },
         "another kind"},
        {"a value made of halves of two values",
         [](CBytecode& c) {
             // pop.e: the top slot goes under the two below it, then two slots go.
             c.PushD(1).Convert(D, S).Convert(S, V).PushD(2).Convert(D, V).Word(0x450F0404u).Popz(V);
         },
         "another kind"},
        {"a number converted from a string to a string", [](CBytecode& c) { c.PushD(1).Convert(S, S).Popz(D); },
         "another kind"},
        {"a drop from an empty stack", [](CBytecode& c) { c.Popz(V); }, "more than the stack holds"},
        {"a string record taken as a branch condition",
         [](CBytecode& c) {
             // The branch leads to the place it would fall through to, so only the kind of its
             // condition can be refused.
             const int end = c.Label();
             c.PushD(1).Convert(D, S).Bt(end).Mark(end);
         },
         "another kind"},
        {"a string record taken as a with target", [](CBytecode& c) { c.PushD(1).Convert(D, S).Word(0xBA000001u); },
         "another kind"},
        {"a string record taken as a number", [](CBytecode& c) { c.PushD(1).Convert(D, S).Popz(D); }, "another kind"},
        {"the low half of a value holding a string taken as a number",
         [](CBytecode& c) { c.PushD(1).Convert(D, S).Convert(S, V).Convert(I, V).Popz(V).Popz(D); }, "another kind"},
        {"a loop leaving a string record on every pass",
         [](CBytecode& c) {
             // Offset 0 is first reached with an empty stack, then with one string record more
             // after each pass.
             const int top = c.Label();
             c.Mark(top).PushD(1).Convert(D, S).B(top);
         },
         "paths meet at offset 0 with a string or value"},
        {"a loop leaving a number on every pass over a string",
         [](CBytecode& c) {
             // Here the string is made once, before the loop. It is on top when top is first
             // reached and lies under a number after one pass, so the same slot depth from the top
             // holds different kinds.
             const int top = c.Label();
             c.PushD(1).Convert(D, S).Mark(top).PushD(2).B(top);
         },
         "with a string or value on one where another holds something else, or under the items"},
        {"a loop leaving a with record on every pass",
         [](CBytecode& c) {
             // The block closes with a second pushenv whose label leads back to top, so no popenv
             // ends it. Unlike the two loops above, this one passes.
             const int top = c.Label(), end = c.Label();
             c.PushImm(-1).PushEnv(end).Mark(top).PushD(1).Popz(D).Mark(end).PushEnv(top);
         },
         nullptr},
    };
    for (const Case& k : cases) {
        CBytecode code;
        k.code(code);
        // Declared before the buffer and kept until after its delete, since the buffer points into
        // it.
        std::vector<uint32_t> words = code.Words();
        VMBuffer* buffer = BufferOver(words);
        char why[160] = "";
        const bool passed = VM_CheckStackKinds(buffer, 0, why, sizeof why);
        if (k.refusal == nullptr) {
            EXPECT_TRUE(passed) << k.name << ": " << why;
        } else {
            EXPECT_FALSE(passed) << k.name;
            // The case name and the full reason are printed on failure, as the cases share these
            // few lines.
            EXPECT_NE(std::string(why).find(k.refusal), std::string::npos) << k.name << ": " << why;
        }
        delete buffer;
    }
}

// Entries into one code are judged by what each reaches: a function whose code is unsound is
// refused, and another entry of the same code that never reaches it still runs, whichever of
// them is checked first.
TEST(VMTables, EachEntryOfSharedCodeIsJudgedByWhatItReaches)
{
    using namespace bc;
    CBytecode code;
    code.PushD(1).Popz(D).Exit(); // entry 0: sound
    // The length so far, in bytes, is where the next function starts: push.d takes 12 bytes, popz
    // and exit 4 each, so this is 20. Each function ends in exit, so none runs on into the next.
    const size_t unsound = code.Words().size() * 4;
    code.PushD(1).Popz(S).Exit(); // a number dropped as a string
    const size_t later = code.Words().size() * 4;
    code.PushD(2).Convert(D, S).Popz(S).Exit(); // sound again
    std::vector<uint32_t> words = code.Words();
    VMBuffer* buffer = BufferOver(words);
    char why[160] = "";
    // The unsound entry goes first and is asked again last, all on one buffer: its refusal must
    // not stick to the sound entries, and their passes must not cover it up.
    EXPECT_FALSE(VM_CheckStackKinds(buffer, static_cast<int32_t>(unsound), why, sizeof why));
    EXPECT_NE(std::string(why).find("another kind"), std::string::npos) << why;
    EXPECT_TRUE(VM_CheckStackKinds(buffer, 0, why, sizeof why)) << why;
    EXPECT_TRUE(VM_CheckStackKinds(buffer, static_cast<int32_t>(later), why, sizeof why)) << why;
    EXPECT_FALSE(VM_CheckStackKinds(buffer, static_cast<int32_t>(unsound), why, sizeof why));
    delete buffer;
}
