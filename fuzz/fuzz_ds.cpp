// ds_*_read of every kind (the first byte picks the kind and the older form), followed by a
// little use of the structure: its size, a lookup, writing it out again and reading that back.
#include "FuzzHarness.h"

#include <string>

using namespace fuzz;

namespace {

// One row per structure kind, holding the names of the built-in functions, so that Run and Seeds
// can drive every kind through the same calls.
struct Kind
{
    const char* create;
    const char* read;
    const char* write;
    const char* size;
    const char* destroy;
};
// The row order is part of the input format: the first byte of an input selects a row, and the
// case numbers in Use and Seeds and the index 2 in Create refer to the same positions. Moving a
// row means changing all of them.
const Kind kKinds[] = {
    {"ds_list_create", "ds_list_read", "ds_list_write", "ds_list_size", "ds_list_destroy"},
    {"ds_map_create", "ds_map_read", "ds_map_write", "ds_map_size", "ds_map_destroy"},
    {"ds_grid_create", "ds_grid_read", "ds_grid_write", "ds_grid_width", "ds_grid_destroy"},
    {"ds_queue_create", "ds_queue_read", "ds_queue_write", "ds_queue_size", "ds_queue_destroy"},
    {"ds_stack_create", "ds_stack_read", "ds_stack_write", "ds_stack_size", "ds_stack_destroy"},
    {"ds_priority_create", "ds_priority_read", "ds_priority_write", "ds_priority_size", "ds_priority_destroy"},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

double Create(const Kind& kind)
{
    // A grid is the one kind created with arguments, its width and height. The test compares
    // pointers, not text, which works because the name comes from the table itself.
    if (kind.create == kKinds[2].create)
        return CallReal(kind.create, {Real(2), Real(2)});
    return CallReal(kind.create);
}

void Use(size_t which, double id)
{
    const Kind& kind = kKinds[which];
    CallVoid(kind.size, {Real(id)});
    switch (which) {
    case 0:
        CallVoid("ds_list_find_value", {Real(id), Real(0)});
        CallVoid("ds_list_sort", {Real(id), Real(1)});
        break;
    case 1:
        CallVoid("ds_map_find_first", {Real(id)});
        CallVoid("ds_map_keys_to_array", {Real(id)});
        break;
    case 2:
        // The region reaches to cell 3,3, past the edge of the 2 by 2 grid that Create makes,
        // unless the read has changed its size.
        CallVoid("ds_grid_get_sum", {Real(id), Real(0), Real(0), Real(3), Real(3)});
        CallVoid("ds_grid_resize", {Real(id), Real(3), Real(3)});
        break;
    case 3:
        // Taking out comes before adding, so a structure left empty by the read is also asked for
        // an item.
        CallVoid("ds_queue_dequeue", {Real(id)});
        CallVoid("ds_queue_enqueue", {Real(id), Real(1)});
        break;
    case 4:
        CallVoid("ds_stack_pop", {Real(id)});
        CallVoid("ds_stack_push", {Real(id), Real(1)});
        break;
    case 5:
        CallVoid("ds_priority_delete_max", {Real(id)});
        CallVoid("ds_priority_add", {Real(id), Real(1), Real(2)});
        break;
    }
}

int Run(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const uint8_t choice = input.Byte();
    // The top bit stays in the remainder, so it shifts the kind too: 0x03 is a queue, while 0x83
    // (131) gives 5, a priority queue in the older form.
    const size_t which = choice % kKindCount;
    const bool legacy = (choice & 0x80) != 0;
    const Kind& kind = kKinds[which];
    const double id = Create(kind);
    if (legacy)
        CallVoid(kind.read, {Real(id), Text(input.Rest()), Real(1)});
    else
        CallVoid(kind.read, {Real(id), Text(input.Rest())});
    Use(which, id);
    const std::string again = CallText(kind.write, {Real(id)});
    // The text goes back into the same structure, which still holds its contents at that point.
    CallVoid(kind.read, {Real(id), Text(again)});
    CallVoid(kind.destroy, {Real(id)});
    return 0;
}

void Seeds()
{
    for (size_t which = 0; which < kKindCount; ++which) {
        const Kind& kind = kKinds[which];
        const double id = Create(kind);
        const RValue values[] = {Real(1.5), Text("text"), Real(-7)};
        int n = 0;
        for (const RValue& v : values) {
            RValue copy = v; // each value is handed over (and freed) once
            const std::string key = "k" + std::to_string(n++);
            switch (which) {
            case 0: CallVoid("ds_list_add", {Real(id), copy}); break;
            case 1: CallVoid("ds_map_add", {Real(id), Text(key), copy}); break;
            // All three values go to the same cell, so only the last, -7, is in the written grid.
            case 2: CallVoid("ds_grid_set", {Real(id), Real(1), Real(0), copy}); break;
            case 3: CallVoid("ds_queue_enqueue", {Real(id), copy}); break;
            case 4: CallVoid("ds_stack_push", {Real(id), copy}); break;
            case 5: CallVoid("ds_priority_add", {Real(id), copy, Real(3)}); break;
            }
        }
        // A nested array and struct as a value.
        RValue nested = Call("json_parse", {Text(R"({"a":[1,[2,"b"]],"s":"t"})")});
        // Only the list takes the nested value over; for the other kinds it has to be freed here.
        if (which == 0)
            CallVoid("ds_list_add", {Real(id), nested});
        else
            RValue_Free(&nested);
        const std::string text = CallText(kind.write, {Real(id)});
        // The row number is below 0x80, so Run picks the same kind again with the older form off.
        Seed(std::string(1, static_cast<char>(which)) + text);
        CallVoid(kind.destroy, {Real(id)});
    }
}

} // namespace

const FuzzTarget g_FuzzTarget = {"ds", true, Run, Seeds};
