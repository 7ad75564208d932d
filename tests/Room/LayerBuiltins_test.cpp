/*
 * Exercises the layer built-ins and the elements layers carry: instances, backgrounds, sprites,
 * tiles and tilemaps. Calls go by name through the function table, and helpers turn the returned
 * value into a number, a list or an error text. The base fixture resets the global room, layer and
 * function state around each test and supplies a small object family. A derived fixture adds a
 * tile set and two tilemaps, so its setup runs after the base one and its teardown before it.
 * Results are checked through the matching getters and directly on the room, layer and element
 * records, since many setters return the same number whether or not they found their target.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "Background/Background_Main.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Function/BuiltinCall.h"
#include "Function/Function_Layer.h"
#include "Object/EventFixture.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Graphics_API/TexturesM.h"
#include "Instance/Instance_DepthChanges.h"
#include "support/BackgroundTestSupport.h"
#include "support/OutputCapture.h"

namespace {

// Fixture for the built-ins on layers and their elements. The built-ins work on global state, so
// what a test may change there is put into a known state before it and cleared after it.
class LayerBuiltins : public EventTest
{
protected:
    void SetUp() override
    {
        EventTest::SetUp();
        g_Version2Runtime = true;
        Room_Init();
        // New instances get ids above this, so they cannot be confused with the object indices 0
        // to 2, which some built-ins take in the same argument. It also leaves 100999 free as an
        // id that no test creates.
        Room_SetLastInstanceId(100000);
        g_InstancesDestroyedCount = 0;
        g_LayerTargetRoom = -1;
        // With capture off, a built-in's error is thrown, which is what Error() relies on to get
        // the message.
        g_ErrorCapture = false;
        // The table is emptied before registering, so the names called in these tests resolve to
        // the layer built-ins and not to entries left by another test.
        Function_FreeAll();
        Layers_RegisterBuiltins();
        // Object 1 has object 0 as its parent and object 2 stands alone. A search for object 0
        // must therefore match an instance of object 1 but not one of object 2.
        Object_Add(0, "obj_parent", -1);
        Object_Add(1, "obj_child", 0);
        Object_Add(2, "obj_other", -1);
        // Parents are given as indices, so linking waits until all three objects exist.
        Object_LinkParents();
    }
    void TearDown() override
    {
        // Layers go first, while the room and the version 2 setting they were made under are still
        // in place; the base teardown comes last.
        Room_DestroyAllLayers(m_room);
        Room_Free();
        Function_FreeAll();
        // Both lists are global and tests compare their exact counts, such as 2 depth changes or 1
        // activation entry. Leftovers would shift those counts and could refer to instances of a
        // finished test.
        PtrList_Clear(&g_DepthChangeList);
        g_ActivationList.Clear();
        g_LayerTargetRoom = -1;
        g_LayerForceDrawDepth = false;
        g_LayerForcedDepth = 0.0f;
        g_Version2Runtime = false;
        g_InstancesDestroyedCount = 0;
        EventTest::TearDown();
    }

    // Calls a built-in through the function table with the running name set; the caller frees
    // the result.
    static RValue Call(const char* name, std::vector<RValue> args) { return builtin_call::Call(name, std::move(args)); }
    // Calls a built-in that answers with a number and frees the result. A wrong kind fails the
    // test but does not stop it, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    static double Real(const char* name, std::vector<RValue> args)
    {
        RValue result = Call(name, std::move(args));
        EXPECT_EQ(result.Kind(), VALUE_REAL) << name;
        // The number is copied out before the result is freed.
        const double value = result.real;
        RValue_Free(&result);
        return value;
    }
    // A built-in answering true or false.
    static double Flag(const char* name, std::vector<RValue> args)
    {
        RValue result = Call(name, std::move(args));
        EXPECT_EQ(result.Kind(), VALUE_BOOL) << name;
        const double value = RValue_ToReal(&result);
        RValue_Free(&result);
        return value;
    }
    // Calls a built-in that answers with an array and copies the elements out as numbers. An empty
    // array gives an empty vector; so does a result of another kind, but that also fails the test.
    // This matters for built-ins that return a plain -1 when the layer is not found.
    static std::vector<double> Reals(const char* name, std::vector<RValue> args)
    {
        RValue result = Call(name, std::move(args));
        std::vector<double> out;
        EXPECT_EQ(result.Kind(), VALUE_ARRAY) << name;
        // The kind is checked again because the EXPECT above does not stop the function, and
        // reading the array of a plain number would be invalid.
        if (result.Kind() == VALUE_ARRAY && result.arr != nullptr) {
            for (int32_t i = 0; i < result.arr->length; ++i)
                out.push_back(result.arr->elements[i].real);
        }
        RValue_Free(&result);
        return out;
    }
    // The message of the run-time error the call raises ("" when none).
    static std::string Error(const char* name, std::vector<RValue> args)
    {
        try {
            // When the call throws there is no result to free, so the free belongs inside the try
            // block.
            RValue result = Call(name, std::move(args));
            RValue_Free(&result);
        } catch (const ZVKZLException& error) {
            return error.Message();
        }
        return "";
    }
    static RValue R(double x) { return RValue_MakeReal(x); }
    static RValue S(const char* text)
    {
        RValue value;
        RValue_InitString(&value, text);
        value.flags = 0;
        return value;
    }
    // Ids come back from the built-ins as reals. The cast keeps -1 as -1, so a failed creation can
    // still be recognised.
    static int32_t Id(double x) { return static_cast<int32_t>(x); }

    // Creates an instance at (0, 0) on the layer. The default object 0 is the one to which the
    // destroy test attaches its event.
    CInstance* OnLayer(CLayer* layer, int32_t object = 0) { return m_room->CreateInstanceOnLayer(0, 0, layer, object); }
    // Walks the room's own linked list instead of calling layer_get_all, so the order of the
    // records themselves is checked. Dynamic layers would show up here, while the built-in leaves
    // them out.
    std::vector<int32_t> LayerOrder() const
    {
        std::vector<int32_t> ids;
        for (CLayer* layer = m_room->m_firstLayer; layer != nullptr; layer = layer->next)
            ids.push_back(layer->id);
        return ids;
    }
};

TEST_F(LayerBuiltins, CreateFindAndNameLayers)
{
    const int32_t unnamed = Id(Real("layer_create", {R(100)}));
    ASSERT_GT(unnamed, 0);
    char expected[32];
    // A layer created without a name is named after its id in lower-case hexadecimal: id 26 would
    // give "_layer_1a".
    std::snprintf(expected, sizeof expected, "_layer_%x", static_cast<unsigned>(unnamed));
    RValue name = Call("layer_get_name", {R(unnamed)});
    EXPECT_STREQ(RValue_GetStringText(&name), expected);
    RValue_Free(&name);

    const int32_t back = Id(Real("layer_create", {R(200), S("Back")}));
    const int32_t five = Id(Real("layer_create", {R(-5), R(5)})); // the name is the text "5"
    // Ids are handed out one after another, whatever the depth of the layer.
    EXPECT_EQ(back, unnamed + 1);
    // Names are matched without regard to case.
    EXPECT_EQ(Real("layer_get_id", {S("bACK")}), back);
    // layer_get_id treats its argument as a name even when it is a number: 5 becomes the text "5"
    // and finds the layer created with that name, not a layer whose id is 5.
    EXPECT_EQ(Real("layer_get_id", {R(5)}), five);
    EXPECT_EQ(Real("layer_get_id", {S("missing")}), -1);
    EXPECT_EQ(Real("layer_exists", {S("back")}), 1);
    // Here a number is an id, while a text, as in the line above, is a name.
    EXPECT_EQ(Real("layer_exists", {R(back)}), 1);
    EXPECT_EQ(Real("layer_exists", {R(back + 50)}), 0);
    EXPECT_EQ(Real("layer_get_depth", {S("Back")}), 200);
    EXPECT_EQ(Real("layer_get_depth", {R(9999)}), -1);

    // The list is in depth order; dynamic layers are left out of every list.
    CLayer* dynamic = Room_CreateDynamicLayer(m_room, 100);
    // This layer shares depth 100 with the unnamed one and the dynamic one. A new layer goes
    // behind those already at its depth, so the expected order is five (-5), unnamed (100),
    // second100 (100), back (200).
    const int32_t second100 = Id(Real("layer_create", {R(100), S("Also100")}));
    EXPECT_EQ(Reals("layer_get_all", {}),
              (std::vector<double>{double(five), double(unnamed), double(second100), double(back)}));
    EXPECT_EQ(Reals("layer_get_id_at_depth", {R(100)}), (std::vector<double>{double(unnamed), double(second100)}));
    // With no layer at that depth the answer is still an array, holding a single -1, and not an
    // empty one.
    EXPECT_EQ(Reals("layer_get_id_at_depth", {R(7)}), (std::vector<double>{-1}));
    EXPECT_NE(dynamic, nullptr);

    // Destroying by name or id; a second destroy finds nothing.
    EXPECT_EQ(Real("layer_destroy", {S("back")}), -1);
    // The destroy call returns -1 whether or not it found a layer, so its effect has to be checked
    // separately.
    EXPECT_EQ(Real("layer_exists", {R(back)}), 0);
    EXPECT_EQ(Real("layer_destroy", {R(back)}), -1);
    EXPECT_EQ(Reals("layer_get_all", {}), (std::vector<double>{double(five), double(unnamed), double(second100)}));
}

TEST_F(LayerBuiltins, WrongArgumentCountsReportAndLeaveTheDefault)
{
    // Each row gives a built-in, an argument count it does not accept and the exact message. The
    // wording differs from one built-in to the next, and the texts are compared in full.
    const struct
    {
        const char* name;
        int32_t argc;
        const char* message;
    } cases[] = {
        {"layer_create", 0, "layer_create() - must have at least 1 argument"},
        {"layer_get_id", 2, "layer_get_id() - wrong number of arguments"},
        {"layer_x", 1, "layer_x() - wrong number of arguments"},
        {"layer_get_all", 1, "layer_get_all() - doesn't take any arguments"},
        {"layer_get_all_elements", 2, "layer_get_all_elements() - takes one argument"},
        {"layer_get_name", 0, "layer_get_name() - takes a layer name or ID"},
        {"layer_depth", 1, "layer_depth() - wrong number of parameters"},
        {"layer_destroy_instances", 0, "layer_destroy_instances() - takes one argument"},
        {"layer_get_element_layer", 2, "layer_get_element_layer() - takes a single parameter"},
        {"layer_get_element_type", 0, "layer_get_element_type() - takes a single parameter"},
        {"layer_element_move", 1, "layer_element_move() - takes two parameters"},
        {"layer_force_draw_depth", 1, "layer_force_draw_depth() - takes two parameters"},
        {"layer_get_id_at_depth", 0, "layer_get_id_at_depth() - takes a single argument"},
        {"layer_background_blend", 1, "layer_background_blend() - wrong number of arguments"},
        {"layer_sprite_create", 3, "layer_sprite_create() - wrong number of arguments"},
    };
    for (const auto& c : cases) {
        // The arguments are copies of the number 1. In these rows the count alone decides the
        // outcome, so no layer or element has to exist.
        std::vector<RValue> args(static_cast<size_t>(c.argc), R(1));
        EXPECT_EQ(Error(c.name, args), c.message) << c.name;
    }
    // While errors are only captured the defaults come back.
    ErrorCaptureScope capture;
    // The fallback values are not uniform: an array holding -1, then 0, -1 or -4 depending on the
    // built-in. A shared default for all of them would break these lines.
    EXPECT_EQ(Reals("layer_get_id_at_depth", {}), (std::vector<double>{-1}));
    EXPECT_EQ(Real("layer_get_visible", {}), 0);
    EXPECT_EQ(Real("layer_sprite_index", {R(1)}), 0);
    EXPECT_EQ(Real("layer_sprite_speed", {R(1)}), -1);
    EXPECT_EQ(Real("layer_background_get_visible", {}), -1);
    EXPECT_EQ(Real("layer_instance_get_instance", {}), -4);
}

TEST_F(LayerBuiltins, UnknownLayersAndElementsGiveTheDefaults)
{
    // Each row pairs a built-in with what it returns when its layer or element does not exist.
    // Scales fall back to 1, blends and positions to 0, most other lookups to -1 and the instance
    // lookup to -4.
    const struct
    {
        const char* name;
        double expected;
    } oneArg[] = {
        {"layer_get_visible", 0},
        {"layer_get_x", 0},
        {"layer_get_hspeed", 0},
        {"layer_get_shader", -1},
        {"layer_get_depth", -1},
        {"layer_get_script_begin", -1},
        {"layer_get_name", -1},
        {"layer_get_all_elements", -1},
        {"layer_destroy_instances", -1},
        {"layer_get_element_layer", -1},
        {"layer_get_element_type", -1},
        {"layer_instance_get_instance", -4},
        {"instance_activate_layer", 0},
        {"layer_background_get_id", -1},
        {"layer_background_get_sprite", -1},
        {"layer_background_get_blend", 0},
        {"layer_background_get_xscale", 1},
        {"layer_sprite_get_blend", 0},
        {"layer_sprite_get_xscale", 1},
        {"layer_background_destroy", -1},
    };
    for (const auto& c : oneArg) {
        // No layer or element has id 777 here, so the same number serves both as an unknown layer
        // and as an unknown element.
        EXPECT_EQ(Real(c.name, {R(777)}), c.expected) << c.name;
        // Layers are also named; elements only by id.
        if (std::strncmp(c.name, "layer_get_element", 17) != 0 &&
            std::strcmp(c.name, "layer_instance_get_instance") != 0 &&
            std::strstr(c.name, "background_get_") == nullptr && std::strstr(c.name, "sprite_get_") == nullptr &&
            std::strcmp(c.name, "layer_background_destroy") != 0) {
            // The name form is tried on the remaining rows. The 17 compared characters are the
            // length of "layer_get_element", which skips the two built-ins that begin so, while
            // layer_get_all_elements takes a layer and stays in.
            EXPECT_EQ(Real(c.name, {S("nope")}), c.expected) << c.name;
        }
    }
    EXPECT_EQ(Real("layer_x", {R(777), R(4)}), -1);
    EXPECT_EQ(Real("layer_has_instance", {R(777), R(0)}), -1);
    EXPECT_EQ(Real("layer_element_move", {R(777), R(1)}), -1);
    // These two raise an error for an unknown layer, where the built-ins in the table quietly
    // return a default.
    EXPECT_EQ(Error("layer_add_instance", {R(777), R(100001)}),
              "layer_add_instance() - could not find specified layer in current room");
    EXPECT_EQ(Error("layer_background_create", {S("nope"), R(1)}),
              "layer_background_create() - could not find specified layer in current room");

    // Without any room nothing is found and nothing breaks.
    g_CurrentRoom = nullptr;
    EXPECT_EQ(Real("layer_get_id", {S("x")}), -1);
    // Without a room this returns the plain number -1, not an array, whereas layer_get_id_at_depth
    // on the next line still wraps its -1 in an array.
    EXPECT_EQ(Real("layer_get_all", {}), -1);
    EXPECT_EQ(Reals("layer_get_id_at_depth", {R(0)}), (std::vector<double>{-1}));
    EXPECT_EQ(Real("layer_get_element_type", {R(0)}), -1);
    EXPECT_EQ(Real("layer_depth", {R(1), R(2)}), -1);
    EXPECT_EQ(Error("layer_create", {R(0)}), "layer_create() - can't create layer");
    // The current room is put back so that the teardown runs under the same conditions as in the
    // other tests.
    g_CurrentRoom = m_room;
}

TEST_F(LayerBuiltins, FieldsScriptsAndForcedDepth)
{
    const int32_t id = Id(Real("layer_create", {R(0), S("L")}));
    // The value passed in and the value read back are separate columns because some fields narrow
    // it. Speed 0.1 is kept in single precision and reads as double(0.1f), and shader 7.6 is cut
    // to 7.
    const struct
    {
        const char* set;
        const char* get;
        double value;
        double stored;
    } fields[] = {
        {"layer_x", "layer_get_x", 12.5, 12.5},
        {"layer_y", "layer_get_y", -3.25, -3.25},
        {"layer_hspeed", "layer_get_hspeed", 0.1, double(0.1f)},
        {"layer_vspeed", "layer_get_vspeed", 2, 2},
        {"layer_shader", "layer_get_shader", 7.6, 7},
        {"layer_set_visible", "layer_get_visible", 0, 0},
    };
    for (const auto& f : fields) {
        // The setter addresses the layer by name in another case and the getter by id, so both
        // ways must reach the same record. The -1 is the setter's normal answer, not a failure.
        EXPECT_EQ(Real(f.set, {S("l"), R(f.value)}), -1) << f.set;
        EXPECT_EQ(Real(f.get, {R(id)}), f.stored) << f.get;
    }
    // The value 0.6 reads back as 1, so visibility is not cut to a whole number as the shader is,
    // which would give 0.
    Real("layer_set_visible", {R(id), R(0.6)});
    EXPECT_EQ(Real("layer_get_visible", {R(id)}), 1);

    // Scripts: a set script makes the layer script instance; a text is refused.
    EXPECT_EQ(g_LayerScriptInstance, nullptr);
    // A script of -1 stands for none, so it must not bring the shared script instance into being;
    // the script 3 set next does.
    Real("layer_script_begin", {R(id), R(-1)});
    EXPECT_EQ(g_LayerScriptInstance, nullptr);
    Real("layer_script_end", {R(id), R(3)});
    EXPECT_NE(g_LayerScriptInstance, nullptr);
    EXPECT_EQ(Real("layer_get_script_end", {R(id)}), 3);
    EXPECT_EQ(Real("layer_get_script_begin", {R(id)}), -1);
    EXPECT_EQ(Error("layer_script_begin", {R(id), S("scr")}), "layer_script_begin :: invalid script reference");
    // Tearing down the room's elements also removes the shared script instance and sets its
    // pointer back to null.
    Room_TearDownAllElements(m_room);
    EXPECT_EQ(g_LayerScriptInstance, nullptr);

    // The forced depth is limited to -16000 .. 16000.
    RValue none = Call("layer_force_draw_depth", {RValue_MakeBool(true), R(20000)});
    EXPECT_EQ(none.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Real("layer_is_draw_depth_forced", {}), 1);
    EXPECT_EQ(Real("layer_get_forced_depth", {}), 16000);
    Call("layer_force_draw_depth", {R(0), R(-99999)});
    // Switching the forcing off still stores the new depth. The flag becomes 0 while -99999 is
    // limited to -16000.
    EXPECT_EQ(Real("layer_is_draw_depth_forced", {}), 0);
    EXPECT_EQ(Real("layer_get_forced_depth", {}), -16000);
}

TEST_F(LayerBuiltins, DepthMovesReorderAndCarryTheInstances)
{
    // The starting order is a (10), b (20), c (20), with two instances on b.
    const int32_t a = Id(Real("layer_create", {R(10), S("a")}));
    const int32_t b = Id(Real("layer_create", {R(20), S("b")}));
    const int32_t c = Id(Real("layer_create", {R(20), S("c")}));
    CInstance* one = OnLayer(Room_FindLayerById(m_room, b));
    CInstance* two = OnLayer(Room_FindLayerById(m_room, b));
    EXPECT_EQ(one->m_depth, 20.0f);

    EXPECT_EQ(Real("layer_depth", {S("b"), R(5)}), -1);
    // At depth 5, b comes before a at 10, so the list has to be relinked and not just given a new
    // number.
    EXPECT_EQ(LayerOrder(), (std::vector<int32_t>{b, a, c}));
    EXPECT_EQ(Real("layer_get_depth", {R(b)}), 5);
    EXPECT_EQ(one->m_depth, 5.0f);
    EXPECT_EQ(two->m_depth, 5.0f);
    // One entry is queued for each of the two instances whose depth changed with the layer.
    EXPECT_EQ(g_DepthChangeList.count, 2);
    // The same depth again changes nothing; a move to a larger depth goes after the layers there.
    Real("layer_depth", {R(b), R(5)});
    EXPECT_EQ(g_DepthChangeList.count, 2);
    Real("layer_depth", {R(a), R(20)});
    // Layer a arrives at depth 20, where c already is, and is placed behind it: b (5), c (20), a
    // (20).
    EXPECT_EQ(LayerOrder(), (std::vector<int32_t>{b, c, a}));
}

TEST_F(LayerBuiltins, DestroyingLayersAndTheirInstancesRunsDestroyEvents)
{
    // Gives object 0 a destroy event with code 4, so Codes() shows one 4 for each time the event
    // runs.
    AddEvent(0, EVENT_DESTROY, 0, 4);
    CLayer* layer = Room_CreateLayer(m_room, 0, "Inst");
    CInstance* a = OnLayer(layer);
    CInstance* b = OnLayer(layer);
    auto* sprite = LayerElement_Alloc(LAYER_ELEMENT_SPRITE);
    const int32_t spriteId = Room_AddElementToLayer(m_room, layer, sprite, true);

    EXPECT_EQ(Real("layer_destroy_instances", {S("inst")}), -1);
    EXPECT_EQ(Codes(), (std::vector<int32_t>{4, 4}));
    // Destroyed instances are marked and can still be read at this point, which the checks on a
    // and b depend on.
    EXPECT_TRUE(a->IsDestroyed());
    EXPECT_TRUE(b->IsDestroyed());
    // Only the instance elements were taken off; the sprite and the layer itself remain.
    EXPECT_EQ(Reals("layer_get_all_elements", {R(layer->id)}), (std::vector<double>{double(spriteId)}));

    // A destroy event that destroys the layer itself ends the walk safely.
    CLayer* doomed = Room_CreateLayer(m_room, 0, "Doomed");
    OnLayer(doomed);
    OnLayer(doomed);
    // The lambda below captures nothing, so it reaches the layer's id through a static variable.
    // The id is copied out because the layer record is gone once the hook has run.
    static int32_t s_doomedId;
    s_doomedId = doomed->id;
    s_calls.clear();
    // The hook destroys the layer while layer_destroy_instances is still going through its
    // elements. The walk must not rely on the layer or on a saved next element after an event
    // returns.
    s_hook = [](int32_t, CInstance*, CInstance*) { Real("layer_destroy", {R(s_doomedId)}); };
    Real("layer_destroy_instances", {R(s_doomedId)});
    // Removed here, because the later layer_destroy in this test runs destroy events too and would
    // call it again.
    s_hook = nullptr;
    // Two codes for two instances: neither event was lost or repeated, although the layer vanished
    // during the walk.
    EXPECT_EQ(Codes(), (std::vector<int32_t>{4, 4}));
    EXPECT_EQ(Real("layer_exists", {R(s_doomedId)}), 0);
    // Every element went back to its pool once: two new ones are two records.
    CLayerElement* x = LayerElement_Alloc(LAYER_ELEMENT_INSTANCE);
    CLayerElement* y = LayerElement_Alloc(LAYER_ELEMENT_INSTANCE);
    EXPECT_NE(x, y);
    LayerElement_Free(x);
    LayerElement_Free(y);

    // layer_destroy destroys its instances with their events.
    CLayer* other = Room_CreateLayer(m_room, 0, "Other");
    CInstance* c = OnLayer(other);
    s_calls.clear();
    Real("layer_destroy", {S("other")});
    EXPECT_EQ(Codes(), (std::vector<int32_t>{4}));
    EXPECT_TRUE(c->IsDestroyed());
    // The instance outlives its layer for the moment, so its layer id is reset to -1 and does not
    // name a layer that is gone.
    EXPECT_EQ(c->m_layerId, -1);
}

TEST_F(LayerBuiltins, InstancesJoinAndLeaveLayers)
{
    CLayer* first = Room_CreateLayer(m_room, 10, "First");
    CLayer* second = Room_CreateLayer(m_room, 30, "Second");
    // One instance is of the child object 1 and the other of the unrelated object 2, so that a
    // match through the parent can be told from a match on any instance.
    CInstance* child = OnLayer(first, 1);
    CInstance* plain = OnLayer(first, 2);

    EXPECT_EQ(Real("layer_has_instance", {R(first->id), R(child->m_id)}), 1);
    // Not found is -1 here, not 0, so the result cannot be used directly as a truth value.
    EXPECT_EQ(Real("layer_has_instance", {R(second->id), R(child->m_id)}), -1);
    EXPECT_EQ(Real("layer_has_instance", {R(first->id), R(0)}), 1); // through the parent
    EXPECT_EQ(Real("layer_has_instance", {R(second->id), R(0)}), -1);
    EXPECT_EQ(Real("layer_has_instance", {R(first->id), R(100999)}), -1);

    EXPECT_EQ(Real("layer_add_instance", {S("second"), R(child->m_id)}), -1);
    // Adding an instance to a layer moves it: it leaves the first layer and takes on the depth of
    // the second, from 10 to 30.
    EXPECT_EQ(child->m_layerId, second->id);
    EXPECT_EQ(child->m_depth, 30.0f);
    EXPECT_EQ(Real("layer_has_instance", {R(second->id), R(child->m_id)}), 1);
    // The remaining instance on the first layer is of object 2, which does not descend from object
    // 0.
    EXPECT_EQ(Real("layer_has_instance", {R(first->id), R(0)}), -1);
    EXPECT_EQ(Error("layer_add_instance", {R(second->id), R(100999)}),
              "layer_add_instance() - could not find specified instance");

    // An instance alone on a dynamic layer added to that same layer stays where it is.
    CLayer* dynamic = Room_CreateDynamicLayer(m_room, 50);
    CInstance* lone = OnLayer(dynamic);
    // The id is kept separately so that the layer can be looked up afresh after the call.
    const int32_t dynamicId = dynamic->id;
    Real("layer_add_instance", {R(dynamicId), R(lone->m_id)});
    // Removing the instance before adding it back would leave the dynamic layer empty, and a
    // dynamic layer that loses its last element is removed, as the sprite test shows. Finding the
    // same record proves that this did not happen.
    EXPECT_EQ(Room_FindLayerById(m_room, dynamicId), dynamic);
    EXPECT_EQ(lone->m_layerId, dynamicId);

    // Deactivation walks from the front, activation from the end.
    EXPECT_EQ(Real("instance_deactivate_layer", {R(first->id)}), 0);
    // The child has moved to the second layer by now, so plain is the one instance on this layer.
    EXPECT_TRUE(plain->m_instanceFlags & INSTANCE_DEACTIVATED);
    EXPECT_EQ(g_ActivationList.Count(), 1);
    Real("instance_activate_layer", {S("first")});
    EXPECT_FALSE(plain->m_instanceFlags & INSTANCE_DEACTIVATED);
    // Activation adds an entry of its own and leaves the one from the deactivation in place, so
    // the count goes from 1 to 2.
    EXPECT_EQ(g_ActivationList.Count(), 2);
}

TEST_F(LayerBuiltins, ElementsMoveBetweenLayersAndReportTheirKind)
{
    CLayer* from = Room_CreateLayer(m_room, 0, "From");
    CLayer* to = Room_CreateLayer(m_room, 40, "To");
    CInstance* instance = OnLayer(from);
    const int32_t sprite = Id(Real("layer_sprite_create", {R(from->id), R(1), R(2), R(3)}));
    std::vector<double> elements = Reals("layer_get_all_elements", {S("from")});
    // The size is asserted before the elements are indexed. They are listed in the order they were
    // added: the instance first, then the sprite.
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[1], sprite);
    const int32_t instanceElement = Id(elements[0]);

    EXPECT_EQ(Real("layer_get_element_type", {R(instanceElement)}), LAYER_ELEMENT_INSTANCE);
    EXPECT_EQ(Real("layer_get_element_type", {R(sprite)}), LAYER_ELEMENT_SPRITE);
    EXPECT_EQ(Real("layer_instance_get_instance", {R(instanceElement)}), instance->m_id);
    // A sprite element has no instance, and the answer is the same -4 as for an element that does
    // not exist.
    EXPECT_EQ(Real("layer_instance_get_instance", {R(sprite)}), -4);

    // The target layer is found by id only.
    EXPECT_EQ(Real("layer_element_move", {R(sprite), R(to->id + 1000)}), -1);
    // The failed move also returned -1, so the element's layer is what shows that it stayed where
    // it was.
    EXPECT_EQ(Real("layer_get_element_layer", {R(sprite)}), from->id);
    Real("layer_element_move", {R(sprite), R(to->id)});
    Real("layer_element_move", {R(instanceElement), R(to->id)});
    EXPECT_EQ(Real("layer_get_element_layer", {R(sprite)}), to->id);
    // Moving the element of an instance must also update the layer id held by the instance, or the
    // two would disagree.
    EXPECT_EQ(instance->m_layerId, to->id);
    // A layer that exists but holds nothing gives an empty array, unlike an unknown layer, which
    // gives -1.
    EXPECT_EQ(Reals("layer_get_all_elements", {R(from->id)}).size(), 0u);
}

TEST_F(LayerBuiltins, TheTargetRoomTakesLayersAndInstancesUntilItIsReset)
{
    // A second room, which is not the current one, serves as the target for creating layers and
    // adding instances.
    const int32_t other = Room_Add();
    ASSERT_GE(other, 0);
    CRoom* room = Room_GetByIndex(other);
    CInstance* instance = OnLayer(Room_CreateLayer(m_room, 0, "Here"));

    RValue none = Call("layer_set_target_room", {R(other)});
    EXPECT_EQ(none.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Real("layer_get_target_room", {}), other);
    const int32_t there = Id(Real("layer_create", {R(5), S("There")}));
    // The layer must be found in the target room and, on the next line, not in the current one.
    EXPECT_EQ(Room_FindLayerById(room, there)->depth, 5);
    EXPECT_EQ(Room_FindLayerById(m_room, there), nullptr);
    // Lookups follow the target room as well, so a layer of the current room cannot be found by
    // name while the target is set.
    EXPECT_EQ(Real("layer_get_id", {S("here")}), -1);

    // An instance id gets an element in that room; the instance itself stays where it is.
    Real("layer_add_instance", {R(there), R(instance->m_id)});
    EXPECT_EQ(Room_GetInstanceLayerId(room, instance->m_id), there);
    EXPECT_EQ(instance->m_layerId, Room_FindLayerByName(m_room, "Here")->id);
    const int32_t second = Id(Real("layer_create", {R(9), S("Second")}));
    Real("layer_add_instance", {R(second), R(instance->m_id)});
    // Adding the same instance id to a second layer of that room moves its element; the first
    // layer is then empty, so no duplicate is left behind.
    EXPECT_EQ(Room_GetInstanceLayerId(room, instance->m_id), second);
    EXPECT_EQ(Reals("layer_get_all_elements", {R(there)}).size(), 0u);
    const int32_t background = Id(Real("layer_background_create", {R(there), R(4)}));
    // The element is not set up, because its room is not the current one. The background test
    // checks the opposite for an element made in the current room.
    EXPECT_FALSE(Room_FindElementById(room, background)->setUp);

    Call("layer_reset_target_room", {});
    EXPECT_EQ(Real("layer_get_target_room", {}), -1);
    EXPECT_EQ(Real("layer_exists", {R(there)}), 0);
    EXPECT_NE(Real("layer_get_id", {S("here")}), -1);

    // A room that does not exist falls back to the current room.
    Call("layer_set_target_room", {R(other + 40)});
    EXPECT_NE(Real("layer_get_id", {S("here")}), -1);
    // The fixture destroys the layers of its own room only, so those of the second room are
    // destroyed here.
    Room_DestroyAllLayers(room);
}

TEST_F(LayerBuiltins, BackgroundElements)
{
    CLayer* layer = Room_CreateLayer(m_room, 0, "Sky");
    const int32_t made = Id(Real("layer_background_create", {S("sky"), R(6)}));
    ASSERT_GE(made, 0);
    // An element made in the current room is set up at once.
    EXPECT_TRUE(Room_FindElementById(m_room, made)->setUp);
    EXPECT_EQ(Real("layer_background_get_id", {R(layer->id)}), -1); // made ones have no name
    EXPECT_EQ(Real("layer_background_exists", {R(layer->id), R(made)}), 1);
    EXPECT_EQ(Real("layer_background_exists", {R(layer->id), R(made + 100)}), 0);

    // A background read from the data file carries its layer's name.
    auto* stored = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(LAYER_ELEMENT_BACKGROUND));
    stored->background = new LayerBackground();
    stored->name = "SKY";
    // This one is added after the unnamed background, and the lookup below still returns it. The
    // name decides, without regard to case, and not the position on the layer.
    const int32_t storedId = Room_AddElementToLayer(m_room, layer, stored, false);
    EXPECT_EQ(Real("layer_background_get_id", {S("Sky")}), storedId);

    // A new background has all 32 blend bits set and this getter reads them as signed, giving -1.
    // The sprite getter reads the same bits as unsigned and gives 4294967295.
    EXPECT_EQ(Real("layer_background_get_blend", {R(made)}), -1);
    EXPECT_EQ(Real("layer_background_get_sprite", {R(made)}), 6);
    const struct
    {
        const char* set;
        const char* get;
        double value;
        double stored;
    } fields[] = {
        {"layer_background_visible", "layer_background_get_visible", 0, 0},
        {"layer_background_htiled", "layer_background_get_htiled", 1, 1},
        {"layer_background_vtiled", "layer_background_get_vtiled", 1, 1},
        {"layer_background_stretch", "layer_background_get_stretch", 1, 1},
        {"layer_background_xscale", "layer_background_get_xscale", 2.5, 2.5},
        {"layer_background_yscale", "layer_background_get_yscale", -1, -1},
        {"layer_background_blend", "layer_background_get_blend", 0x00FF00, 0x00FF00},
        {"layer_background_alpha", "layer_background_get_alpha", 0.5, 0.5},
        {"layer_background_index", "layer_background_get_index", 3, 3},
        {"layer_background_speed", "layer_background_get_speed", 0.25, 0.25},
        {"layer_background_change", "layer_background_get_sprite", 9, 9},
    };
    for (const auto& f : fields) {
        // The setters answer -1 on success as well, so the getter on the next line is the real
        // check.
        EXPECT_EQ(Real(f.set, {R(made), R(f.value)}), -1) << f.set;
        EXPECT_EQ(Real(f.get, {R(made)}), f.stored) << f.get;
    }
    // A sprite element is no background: its getters give their defaults.
    const int32_t sprite = Id(Real("layer_sprite_create", {R(layer->id), R(0), R(0), R(1)}));
    // Both the getter and the setter check the element's kind. The 8 written below must not reach
    // the sprite, whose scale still reads 1 afterwards.
    EXPECT_EQ(Real("layer_background_get_xscale", {R(sprite)}), 1);
    Real("layer_background_xscale", {R(sprite), R(8)});
    EXPECT_EQ(Real("layer_sprite_get_xscale", {R(sprite)}), 1);

    // layer_background_destroy takes any element.
    Real("layer_background_destroy", {R(sprite)});
    // The sprite is gone although the call was meant for backgrounds, so this destroy does not
    // check the kind.
    EXPECT_EQ(Room_FindElementById(m_room, sprite), nullptr);
    Real("layer_background_destroy", {R(made)});
    EXPECT_EQ(Real("layer_background_exists", {R(layer->id), R(made)}), 0);
}

TEST_F(LayerBuiltins, SpriteElements)
{
    CLayer* layer = Room_CreateLayer(m_room, 0, "Props");
    const int32_t sprite = Id(Real("layer_sprite_create", {S("props"), R(10.5), R(-4), R(3)}));
    EXPECT_EQ(Real("layer_sprite_get_blend", {R(sprite)}), 4294967295.0);
    EXPECT_EQ(Real("layer_sprite_get_x", {R(sprite)}), 10.5);
    EXPECT_EQ(Real("layer_sprite_get_y", {R(sprite)}), -4);
    EXPECT_EQ(Real("layer_sprite_get_sprite", {R(sprite)}), 3);
    EXPECT_EQ(Real("layer_sprite_exists", {S("props"), R(sprite)}), 1);
    // The expected text ends in a line break, which the similar message from
    // layer_background_create does not have.
    EXPECT_EQ(Error("layer_sprite_create", {S("none"), R(0), R(0), R(0)}),
              "layer_sprite_create() - could not find specified layer in current room\n");

    // One value column is enough here because these numbers, such as 2.5 and 0.25, are exact in
    // single precision and read back unchanged.
    const struct
    {
        const char* set;
        const char* get;
        double value;
    } fields[] = {
        {"layer_sprite_change", "layer_sprite_get_sprite", 8}, {"layer_sprite_index", "layer_sprite_get_index", 2.5},
        {"layer_sprite_speed", "layer_sprite_get_speed", 0.5}, {"layer_sprite_xscale", "layer_sprite_get_xscale", 2},
        {"layer_sprite_yscale", "layer_sprite_get_yscale", 3}, {"layer_sprite_angle", "layer_sprite_get_angle", 90},
        {"layer_sprite_blend", "layer_sprite_get_blend", 255}, {"layer_sprite_alpha", "layer_sprite_get_alpha", 0.25},
        {"layer_sprite_x", "layer_sprite_get_x", 7},           {"layer_sprite_y", "layer_sprite_get_y", 8},
    };
    for (const auto& f : fields) {
        Real(f.set, {R(sprite), R(f.value)});
        EXPECT_EQ(Real(f.get, {R(sprite)}), f.value) << f.get;
    }
    // This setter answers 0 where the background setters answer -1.
    EXPECT_EQ(Real("layer_sprite_index", {R(sprite), R(1)}), 0);

    // Named sprites from the data file are found by name, and only sprites.
    auto* named = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(LAYER_ELEMENT_SPRITE));
    named->name = "Tree";
    const int32_t namedId = Room_AddElementToLayer(m_room, layer, named, false);
    // The name is matched without regard to case, as with layers.
    EXPECT_EQ(Real("layer_sprite_get_id", {R(layer->id), S("tree")}), namedId);
    EXPECT_EQ(Real("layer_sprite_get_id", {R(layer->id), S("bush")}), -1);

    // Destroying the last element of a dynamic layer takes the layer too.
    CLayer* dynamic = Room_CreateDynamicLayer(m_room, 77);
    // The id is saved because the layer record must not be touched after the sprite's removal has
    // taken the layer away.
    const int32_t dynamicId = dynamic->id;
    const int32_t lone = Id(Real("layer_sprite_create", {R(dynamicId), R(0), R(0), R(0)}));
    Real("layer_sprite_destroy", {R(lone)});
    EXPECT_EQ(Room_FindLayerById(m_room, dynamicId), nullptr);
    Real("layer_sprite_destroy", {R(sprite)});
    EXPECT_EQ(Real("layer_sprite_exists", {R(layer->id), R(sprite)}), 0);
}

TEST_F(LayerBuiltins, TileElements)
{
    CLayer* layer = Room_CreateLayer(m_room, 0, "Tiles");
    // After the layer come the position (12.5, -3), the sprite 4 and then the region: left 8, top
    // 16, width 32, height 24. The region is read back as one array in that same order.
    const int32_t tile = Id(Real("layer_tile_create", {S("tiles"), R(12.5), R(-3), R(4), R(8), R(16), R(32), R(24)}));
    ASSERT_GE(tile, 0);
    EXPECT_EQ(Reals("layer_tile_get_region", {R(tile)}), (std::vector<double>{8, 16, 32, 24}));
    // The first three rows come from the arguments; the rest are the defaults of a new tile: scale
    // 1, all blend bits set, full alpha and visible.
    const struct
    {
        const char* get;
        double value;
    } made[] = {
        {"layer_tile_get_x", 12.5},   {"layer_tile_get_y", -3},      {"layer_tile_get_sprite", 4},
        {"layer_tile_get_xscale", 1}, {"layer_tile_get_yscale", 1},  {"layer_tile_get_blend", 4294967295.0},
        {"layer_tile_get_alpha", 1},  {"layer_tile_get_visible", 1},
    };
    for (const auto& m : made)
        EXPECT_EQ(Real(m.get, {R(tile)}), m.value) << m.get;

    // What is read back differs from what was set in the last row alone, where 0.25 becomes 1. It
    // follows the row that hides the tile, so the change from 0 to 1 is really seen.
    const struct
    {
        const char* set;
        const char* get;
        double value;
        double read;
    } fields[] = {
        {"layer_tile_change", "layer_tile_get_sprite", 9, 9},
        {"layer_tile_x", "layer_tile_get_x", 7, 7},
        {"layer_tile_y", "layer_tile_get_y", 8, 8},
        {"layer_tile_xscale", "layer_tile_get_xscale", 2, 2},
        {"layer_tile_yscale", "layer_tile_get_yscale", 3, 3},
        {"layer_tile_alpha", "layer_tile_get_alpha", 0.5, 0.5},
        {"layer_tile_blend", "layer_tile_get_blend", 16777215, 16777215},
        {"layer_tile_visible", "layer_tile_get_visible", 0, 0},
        {"layer_tile_visible", "layer_tile_get_visible", 0.25, 1}, // any value but 0 shows it
    };
    for (const auto& f : fields) {
        EXPECT_EQ(Real(f.set, {R(tile), R(f.value)}), -1) << f.set;
        EXPECT_EQ(Real(f.get, {R(tile)}), f.read) << f.set << " " << f.value;
    }
    Real("layer_tile_region", {R(tile), R(1), R(2), R(3), R(4)});
    EXPECT_EQ(Reals("layer_tile_get_region", {R(tile)}), (std::vector<double>{1, 2, 3, 4}));

    // Existence: by id anywhere (any element kind), or as a tile on a layer.
    const int32_t sprite = Id(Real("layer_sprite_create", {S("tiles"), R(0), R(0), R(0)}));
    EXPECT_EQ(Real("layer_tile_exists", {R(tile)}), 1);
    // With one argument the call accepts an element of any kind, so a sprite counts; with a layer
    // given, two lines below, the element must be a tile.
    EXPECT_EQ(Real("layer_tile_exists", {R(sprite)}), 1);
    EXPECT_EQ(Real("layer_tile_exists", {R(layer->id), R(tile)}), 1);
    EXPECT_EQ(Real("layer_tile_exists", {R(layer->id), R(sprite)}), 0);
    EXPECT_EQ(Real("layer_tile_get_x", {R(sprite)}), 0) << "not a tile: the default";
    EXPECT_EQ(Real("layer_tile_get_sprite", {R(sprite)}), -1);

    // Errors: quoted names for the setters and getters, plain ones for the others; a missing layer
    // is only a console line.
    EXPECT_EQ(Error("layer_tile_x", {R(tile)}), "\"layer_tile_x\"() - wrong number of arguments");
    EXPECT_EQ(Error("layer_tile_get_alpha", {}), "\"layer_tile_get_alpha\"() - wrong number of arguments");
    EXPECT_EQ(Error("layer_tile_region", {R(tile)}), "layer_tile_region() - wrong number of arguments");
    EXPECT_EQ(Error("layer_tile_exists", {}), "layer_tile_exists() - takes one or two parameters");
    COutputCapture capture(STDOUT_FILENO);
    // All eight arguments are passed so that the count is accepted and the missing layer is what
    // makes the call return -1.
    EXPECT_EQ(Real("layer_tile_create", {S("none"), R(0), R(0), R(0), R(0), R(0), R(1), R(1)}), -1);
    EXPECT_EQ(capture.Finish(), "layer_tile_create() - could not find specified layer in current room\n");

    Real("layer_tile_destroy", {R(tile)});
    EXPECT_EQ(Real("layer_tile_exists", {R(tile)}), 0);
}

// ---- tilemaps over tile sets, tile words, tile sets ----

TEST_F(LayerBuiltins, TileWordsComposeAndSplit)
{
    // A tile word holds the tile index in its low bits and the mirror, flip and rotate flags above
    // them. The built-ins take a word and return a changed copy, so the steps below feed one
    // result into the next.
    const double mirrored = Real("tile_set_mirror", {R(0), R(1)});
    EXPECT_EQ(mirrored, double(kTileMirror));
    const double word = Real("tile_set_index", {R(mirrored), R(7)});
    // Setting the index keeps the flags that were already in the word.
    EXPECT_EQ(word, double(kTileMirror | 7));
    EXPECT_EQ(Real("tile_get_index", {R(word)}), 7);
    EXPECT_EQ(Real("tile_get_mirror", {R(word)}), 1);
    EXPECT_EQ(Real("tile_get_flip", {R(word)}), 0);
    EXPECT_EQ(Real("tile_get_empty", {R(word)}), 0);
    // Emptying a word clears its index and leaves the mirror flag set, so an empty word need not
    // be 0.
    EXPECT_EQ(Real("tile_set_empty", {R(word)}), double(kTileMirror));
    EXPECT_EQ(Real("tile_get_empty", {R(double(kTileMirror | 0x80000))}), 1) << "bit 19 is no index";
    // The flag is compared with 0.5 in single precision.
    EXPECT_EQ(Real("tile_set_flip", {R(5), R(0.5)}), 5);
    // A flag is set only above one half: 0.5 leaves the word at 5, while 0.51 adds the flip bit.
    EXPECT_EQ(Real("tile_set_flip", {R(5), R(0.51)}), double(kTileFlip | 5));
    EXPECT_EQ(Real("tile_set_rotate", {R(double(kTileRotate | 5)), R(0)}), 5);
    EXPECT_EQ(Real("tile_get_rotate", {R(double(kTileRotate))}), 1);
    // The index is not masked: its upper bits reach the flags. Results are signed.
    EXPECT_EQ(Real("tile_set_index", {R(0), R(double(kTileFlip | 2))}), double(kTileFlip | 2));
    // 2147483648 is 0x80000000, so putting in index 3 gives 0x80000003. Read as a signed 32-bit
    // number, that is -2147483645.
    EXPECT_EQ(Real("tile_set_index", {R(2147483648.0), R(3)}), -2147483645.0);
    // The messages of the getters start with "tilemap_tile_get_" and not with the name that was
    // called, while the setter's message uses its own name.
    EXPECT_EQ(Error("tile_get_index", {}), "tilemap_tile_get_index() - wrong number of arguments");
    EXPECT_EQ(Error("tile_get_rotate", {R(1), R(2)}), "tilemap_tile_get_rotate() - wrong number of arguments");
    EXPECT_EQ(Error("tile_set_index", {R(1)}), "tile_set_index() - wrong number of arguments");
}

// Adds a loaded tile set and two tilemaps on one layer: a map of 4 by 3 cells and one that is
// never given a size. The second reaches the branches for maps without cells.
class TilemapBuiltins : public LayerBuiltins
{
protected:
    void SetUp() override
    {
        LayerBuiltins::SetUp();
        // Three 16 x 16 tiles, two a row; its page's texture does not exist (nothing draws).
        TestBackground tiles;
        tiles.name = "ts_ground";
        tiles.page = {4, 8, 32, 32, 0, 0, 32, 32, 32, 32, 77};
        tiles.tileWidth = tiles.tileHeight = 16;
        tiles.columns = 2;
        // Valid indices are 0 to 2, so 3 is the smallest index the checks must refuse.
        tiles.tileCount = 3;
        tiles.frames = {0, 1, 2};
        // If loading fails, the ASSERT ends this setup and gtest skips the test body but still
        // runs TearDown, so the cleanup must cope with a fixture that is half built.
        ASSERT_TRUE(LoadTestBackgrounds({tiles}, true, &m_file));
        m_layer = Room_CreateLayer(m_room, 0, "Ground");
        m_layer->x = 10.0f;
        m_map = static_cast<CLayerTilemapElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILEMAP));
        m_map->tileset = 0;
        m_map->x = 32.0f;
        m_map->y = 16.0f;
        // Sizing the map gives it its cells, which Cell() and the direct writes in the tests need.
        ASSERT_TRUE(m_map->Resize(4, 3));
        m_id = Room_AddElementToLayer(m_room, m_layer, m_map, false);
        m_empty = static_cast<CLayerTilemapElement*>(LayerElement_Alloc(LAYER_ELEMENT_TILEMAP));
        // The tile set is valid, so a failure on this map comes from its missing cells and not
        // from the tile set.
        m_empty->tileset = 0;
        m_emptyId = Room_AddElementToLayer(m_room, m_layer, m_empty, false);
    }
    void TearDown() override
    {
        Background_FreeAll();
        // The mask is global, and the last test leaves it at 0x7FFF. Without this reset it would
        // change the index checks of later tests.
        g_TilemapGlobalMask = kTileDefaultMask;
        LayerBuiltins::TearDown();
    }
    // Cells are stored row by row: in the map 4 cells wide, (1, 2) is at 2 * 4 + 1 = 9. There is
    // no range check, so callers must stay inside the map.
    uint32_t Cell(int32_t x, int32_t y) const { return m_map->cells[y * m_map->width + x]; }

    std::vector<uint8_t> m_file;
    CLayer* m_layer = nullptr;
    CLayerTilemapElement* m_map = nullptr;
    CLayerTilemapElement* m_empty = nullptr;
    int32_t m_id = -1, m_emptyId = -1;
};

TEST_F(TilemapBuiltins, TileSizesComeFromTheTileSet)
{
    EXPECT_EQ(Real("tilemap_get_tile_width", {R(m_id)}), 16);
    EXPECT_EQ(Real("tilemap_get_tile_height", {R(m_id)}), 16);
    EXPECT_EQ(Real("tilemap_get_tileset", {R(m_id)}), 0);
    EXPECT_EQ(Real("tilemap_get_tile_width", {R(m_id + 50)}), -1);
    EXPECT_EQ(Real("tilemap_tileset", {R(m_id), R(9)}), -1);
    // The setter stores an index without checking that such a tile set exists. That is how the
    // tests here reach the errors for a missing one.
    EXPECT_EQ(m_map->tileset, 9);
    EXPECT_EQ(Error("tilemap_get_tile_width", {R(m_id)}),
              "tilemap_get_tile_width() - could not find tileset for this map");
    EXPECT_EQ(Error("tilemap_get_tile_height", {R(m_id)}),
              "tilemap_get_tile_height() - could not find tileset for this map");
}

// tilemap_set refuses an index at or above the tile count after the masks; a word whose
// out-of-range bits are masked off passes and is stored whole; a map without a tile set takes any word.
TEST_F(TilemapBuiltins, SetChecksTheIndexAgainstTheTileSet)
{
    // Refusals by tilemap_set are console lines and not thrown errors, so the output is captured
    // for the whole run of calls and searched at the end.
    COutputCapture capture(STDOUT_FILENO);
    EXPECT_EQ(Flag("tilemap_set", {R(m_id), R(double(kTileFlip | 2)), R(3), R(2)}), 1);
    // The check uses index 2 alone, which is below 3, while the stored word keeps its flip flag.
    // (3, 2) is the last cell of the map.
    EXPECT_EQ(Cell(3, 2), kTileFlip | 2);
    EXPECT_EQ(Flag("tilemap_set", {R(m_id), R(3), R(0), R(0)}), 0);
    EXPECT_EQ(Cell(0, 0), 0u);
    EXPECT_EQ(Flag("tilemap_set", {R(m_id), R(1), R(4), R(0)}), 0) << "outside the map";
    EXPECT_EQ(Flag("tilemap_set", {R(m_id), R(1), R(0), R(-1)}), 0);
    m_map->mask = 0x7FFFFFBF; // index bit 6 masked off: 0x41 checks as 1
    EXPECT_EQ(Flag("tilemap_set", {R(m_id), R(0x41), R(1), R(1)}), 1);
    EXPECT_EQ(Cell(1, 1), 0x41u);
    // The map's own mask goes back to the default, so the next case depends on the global mask
    // alone.
    m_map->mask = kTileDefaultMask;
    g_TilemapGlobalMask = 0x7FFFFFDF;
    // The global mask drops bit 5, so 0x22 is checked as 2 and passes, but the cell keeps the full
    // 0x22.
    EXPECT_EQ(Flag("tilemap_set", {R(m_id), R(0x22), R(2), R(1)}), 1);
    EXPECT_EQ(Cell(2, 1), 0x22u);
    g_TilemapGlobalMask = kTileDefaultMask;
    // No tile set has index 5, so there is no tile count to compare with and even the largest
    // index, 0x7FFFF, is accepted.
    m_map->tileset = 5;
    EXPECT_EQ(Flag("tilemap_set", {R(m_id), R(0x7FFFF), R(0), R(1)}), 1);
    EXPECT_EQ(Cell(0, 1), 0x7FFFFu);
    EXPECT_EQ(Flag("tilemap_set", {R(m_emptyId), R(1), R(0), R(0)}), 0);
    EXPECT_EQ(Flag("tilemap_set", {R(m_id + 50), R(1), R(0), R(0)}), 0);
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("tilemap_set() - tile index outside tile set size\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tilemap_set() - tilemap is 0 by 0, not setting anything\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tilemap_set() - couldn't find specified tilemap\n"), std::string::npos) << log;
    EXPECT_EQ(Error("tilemap_set", {R(m_id)}), "tilemap_set() - wrong number of arguments\n");
}

// The map lies at (42, 16): the element's position plus the layer's.
TEST_F(TilemapBuiltins, PixelsFindTheirCells)
{
    m_map->cells[2 * 4 + 1] = kTileMirror | 2;
    // The point is (61, 63.9). Less the map's origin that is (19, 47.9), and divided by 16 it
    // falls in column 1, row 2, the cell written above.
    EXPECT_EQ(Real("tilemap_get_at_pixel", {R(m_id), R(42 + 16 + 3), R(16 + 32 + 15.9)}), double(kTileMirror | 2));
    EXPECT_EQ(Real("tilemap_get_cell_x_at_pixel", {R(m_id), R(42 + 16), R(16 + 32)}), 1);
    EXPECT_EQ(Real("tilemap_get_cell_y_at_pixel", {R(m_id), R(42 + 16), R(16 + 32)}), 2);
    // This point is 0.1 to the left of the map. Cutting -0.1 / 16 to a whole number would give
    // column 0, so points before the origin need a test of their own.
    EXPECT_EQ(Real("tilemap_get_at_pixel", {R(m_id), R(41.9), R(20)}), -1);
    // The map is 4 * 16 = 64 pixels wide, so this is the first pixel beyond its right edge.
    EXPECT_EQ(Real("tilemap_get_cell_x_at_pixel", {R(m_id), R(42 + 64), R(20)}), -1);

    COutputCapture capture(STDOUT_FILENO);
    // The pixel (50, 20) is (8, 4) inside the map, hence cell (0, 0). Index 3 is refused there
    // before the valid word is stored.
    EXPECT_EQ(Flag("tilemap_set_at_pixel", {R(m_id), R(3), R(50), R(20)}), 0);
    EXPECT_EQ(Flag("tilemap_set_at_pixel", {R(m_id), R(double(kTileRotate | 1)), R(50), R(20)}), 1);
    EXPECT_EQ(Cell(0, 0), kTileRotate | 1);
    EXPECT_EQ(Flag("tilemap_set_at_pixel", {R(m_id), R(1), R(0), R(0)}), 0) << "outside";
    EXPECT_EQ(Real("tilemap_get_at_pixel", {R(m_id + 50), R(50), R(20)}), -1);
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("tilemap_set_at_pixel() - tile index outside tile set count\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tilemap_get_at_pixel() - couldn't find specified tilemap\n"), std::string::npos) << log;

    // A map without cells raises an error here, while tilemap_set prints a line and returns 0 for
    // the same map.
    EXPECT_EQ(Error("tilemap_get_at_pixel", {R(m_emptyId), R(0), R(0)}),
              "tilemap_get_at_pixel() - tilemap element corrupted");
    EXPECT_EQ(Error("tilemap_set_at_pixel", {R(m_emptyId), R(1), R(0), R(0)}),
              "tilemap_set_at_pixel() - tilemap element corrupted\n");
    // Turning a pixel into a cell needs the tile size, so a missing tile set is an error for these
    // calls, although tilemap_set accepts it.
    m_map->tileset = 4;
    EXPECT_EQ(Error("tilemap_get_cell_y_at_pixel", {R(m_id), R(50), R(20)}),
              "tilemap_get_cell_y_at_pixel() - could not find tileset for this map");
    EXPECT_EQ(Error("tilemap_set_at_pixel", {R(m_id), R(1), R(50), R(20)}),
              "tilemap_set_at_pixel() - could not find tileset for this map\n");
}

TEST_F(TilemapBuiltins, DrawingReportsMissingMapsTileSetsAndTiles)
{
    COutputCapture capture(STDOUT_FILENO);
    EXPECT_EQ(Real("draw_tile", {R(5), R(1), R(0), R(0), R(0)}), -1);
    EXPECT_EQ(Real("draw_tile", {R(0), R(3), R(0), R(0), R(0)}), -1);
    // Index 2 is within the set once the flip flag is taken off, so this call must not print the
    // range message. Its return value is the same -1 as for the refused ones.
    EXPECT_EQ(Real("draw_tile", {R(0), R(double(kTileFlip | 2)), R(0), R(0), R(0)}), -1);
    EXPECT_EQ(Real("draw_tilemap", {R(m_id + 50), R(0), R(0)}), -1);
    EXPECT_EQ(Real("draw_tilemap", {R(m_id), R(0), R(0)}), -1);
    const std::string log = capture.Finish();
    EXPECT_NE(log.find("draw_tile() - couldn't find specified tilemap\n"), std::string::npos) << log;
    // Equal first and last positions mean the message appears at most once. Both would also be
    // equal if it never appeared, which is why its presence is checked separately below.
    EXPECT_EQ(log.find("draw_tile() - tile index outside tile set count\n"),
              log.rfind("draw_tile() - tile index outside tile set count\n"))
        << "only the word beyond the set: " << log;
    EXPECT_NE(log.find("draw_tile() - tile index outside tile set count\n"), std::string::npos) << log;
    EXPECT_NE(log.find("draw_tilemap() - couldn't find specified tilemap\n"), std::string::npos) << log;
    EXPECT_EQ(Error("draw_tilemap", {R(m_emptyId), R(0), R(0)}), "draw_tilemap() - tilemap element corrupted");
    EXPECT_EQ(Error("draw_tile", {R(0)}), "draw_tile() - wrong number of arguments");
}

TEST_F(TilemapBuiltins, TileSetNamesTexturesAndUVs)
{
    RValue name = Call("tileset_get_name", {R(0)});
    EXPECT_STREQ(RValue_GetStringText(&name), "ts_ground");
    // Freed before the variable is used again, or the first text would be lost.
    RValue_Free(&name);
    name = Call("tileset_get_name", {R(3)});
    // An unknown tile set gives this text as its name, whereas its texture and coordinates raise
    // errors.
    EXPECT_STREQ(RValue_GetStringText(&name), "<undefined>");
    RValue_Free(&name);
    EXPECT_EQ(Error("tileset_get_texture", {R(3)}), "Trying to get texture from non-existing background.");
    EXPECT_EQ(Error("tileset_get_uvs", {R(-1)}), "Trying to get texture from non-existing background.");
    RValue texture = Call("tileset_get_texture", {R(0)});
    EXPECT_EQ(texture.Kind(), VALUE_PTR);
    EXPECT_EQ(int64_t(intptr_t(texture.ptr)), TPageEntry_GetHandle(Background_FindByIndex(0)->GetPageEntry()));
    RValue_Free(&texture);
    // The page's texture does not exist: the coordinates of a whole texture.
    EXPECT_EQ(Reals("tileset_get_uvs", {R(0)}), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
}

} // namespace

TEST_F(TilemapBuiltins, TilemapsAreMadeSizedClearedAndRead)
{
    // After the layer come the position (4, 6), the tile set 0 and the size, 3 columns by 2 rows.
    const int32_t made = Id(Real("layer_tilemap_create", {S("ground"), R(4), R(6), R(0), R(3), R(2)}));
    ASSERT_GE(made, 0);
    EXPECT_EQ(Real("layer_tilemap_exists", {S("ground"), R(made)}), 1);
    EXPECT_EQ(Real("tilemap_get_width", {R(made)}), 3);
    EXPECT_EQ(Real("tilemap_get_height", {R(made)}), 2);
    EXPECT_EQ(Real("tilemap_get_x", {R(made)}), 4);
    Real("tilemap_y", {R(made), R(9)});
    EXPECT_EQ(Real("tilemap_get_y", {R(made)}), 9);
    EXPECT_EQ(Real("tilemap_get", {R(made), R(2), R(1)}), 0) << "a new map is cleared";
    EXPECT_EQ(Flag("tilemap_set", {R(made), R(2), R(2), R(1)}), 1);
    EXPECT_EQ(Real("tilemap_get", {R(made), R(2), R(1)}), 2);
    // The four points lie one step beyond the right, bottom, left and top edges of the 3 by 2 map.
    struct
    {
        double x, y;
    } outside[] = {{3, 0}, {0, 2}, {-1, 0}, {0, -1}};
    for (const auto& o : outside)
        EXPECT_EQ(Real("tilemap_get", {R(made), R(o.x), R(o.y)}), -1) << o.x << "," << o.y;

    // Resizing keeps the overlapping cells; 0 leaves one column.
    Real("tilemap_set_width", {R(made), R(5)});
    // Widening moves the cell in storage: (2, 1) was at 1 * 3 + 2 = 5 and is now at 1 * 5 + 2 = 7.
    // The rows must be copied one by one, since keeping the block as it was would shift them.
    EXPECT_EQ(Real("tilemap_get", {R(made), R(2), R(1)}), 2);
    EXPECT_EQ(Real("tilemap_get", {R(made), R(4), R(1)}), 0);
    Real("tilemap_set_width", {R(made), R(0)});
    EXPECT_EQ(Real("tilemap_get_width", {R(made)}), 1);
    Real("tilemap_set_height", {R(made), R(4)});
    EXPECT_EQ(Real("tilemap_get_height", {R(made)}), 4);
    // A size beyond the cap changes nothing.
    {
        COutputCapture capture(STDOUT_FILENO);
        EXPECT_EQ(Real("tilemap_set_height", {R(made), R(2147483647)}), -1);
        // 65536 * 65536 is 2 to the power 32, which wraps to 0 in 32 bits. The size check must not
        // rely on a product of that width.
        EXPECT_EQ(Real("layer_tilemap_create", {S("ground"), R(0), R(0), R(0), R(65536), R(65536)}), -1);
        EXPECT_EQ(Real("layer_tilemap_create", {S("ground"), R(0), R(0), R(0), R(-1), R(4)}), -1);
        // Ends the capture and drops its text, since the return values are what matters here.
        capture.Finish();
    }
    EXPECT_EQ(Real("tilemap_get_height", {R(made)}), 4);

    // Clearing stores the word as given in every cell; reads give the stored word unmasked.
    Real("tilemap_clear", {R(m_id), R(double(kTileMirror | 1))});
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(Cell(x, y), kTileMirror | 1);
    Real("tilemap_set_mask", {R(m_id), R(0)});
    EXPECT_EQ(Real("tilemap_get_mask", {R(m_id)}), 0);
    // The mask of 0 has no effect on reading: the full stored word comes back.
    EXPECT_EQ(Real("tilemap_get", {R(m_id), R(1), R(1)}), double(kTileMirror | 1));
    Real("tilemap_set_global_mask", {R(0x7FFF)});
    EXPECT_EQ(Real("tilemap_get_global_mask", {}), 0x7FFF);
    EXPECT_EQ(g_TilemapGlobalMask, 0x7FFFu);
    m_map->frame = 2.5f;
    EXPECT_EQ(Real("tilemap_get_frame", {R(m_id)}), 2.5);

    // The tilemap named as its layer is the layer's id tilemap.
    m_map->name = "ground";
    // The map's name "ground" matches the layer's "Ground" without regard to case.
    EXPECT_EQ(Real("layer_tilemap_get_id", {S("ground")}), m_id);
    m_map->name = nullptr;

    // A map without cells, a missing map, a missing layer.
    const int32_t bare = Id(Real("layer_tilemap_create", {S("ground"), R(0), R(0), R(0), R(0), R(5)}));
    // A width of 0 is accepted on creation and leaves the map without cells, while
    // tilemap_set_width turned 0 into one column. Reading or clearing such a map raises an error.
    EXPECT_EQ(Error("tilemap_get", {R(bare), R(0), R(0)}), "tilemap_get() - tilemap element corrupted");
    EXPECT_EQ(Error("tilemap_clear", {R(bare), R(0)}), "tilemap_clear() - tilemap element corrupted");
    EXPECT_EQ(Error("layer_tilemap_create", {S("none"), R(0), R(0), R(0), R(1), R(1)}),
              "layer_tilemap_create() - could not find specified layer in current room\n");
    COutputCapture capture(STDOUT_FILENO);
    EXPECT_EQ(Real("tilemap_get", {R(m_id + 50), R(0), R(0)}), -1);
    EXPECT_EQ(Real("tilemap_get_frame", {R(m_id + 50)}), -1);
    EXPECT_EQ(Real("tilemap_set_mask", {R(m_id + 50), R(1)}), -1);
    // A missing layer gives the same console line as a missing tilemap, and no error is raised.
    EXPECT_EQ(Real("layer_tilemap_exists", {S("none"), R(m_id)}), 0);
    EXPECT_EQ(Real("layer_tilemap_get_id", {S("none")}), -1);
    const std::string log = capture.Finish();
    for (const char* line : {"tilemap_get() - couldn't find specified tilemap\n",
                             "tilemap_get_frame() - couldn't find specified tilemap\n",
                             "tilemap_set_mask() - couldn't find specified tilemap\n",
                             "layer_tilemap_exists() - specified tilemap not found\n",
                             "layer_tilemap_get_id() - specified tilemap not found\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;

    Real("layer_tilemap_destroy", {R(made)});
    EXPECT_EQ(Real("layer_tilemap_exists", {S("ground"), R(made)}), 0);
}
