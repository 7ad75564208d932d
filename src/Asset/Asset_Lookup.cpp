/*
 * Translates between asset names and indices in both directions: one function tries a table of
 * per-kind finders until a name matches, another switches on the kind to get back from an index to
 * its name. The rest publishes the names to scripts as one object on the global object, filled by
 * looping over the slots of one kind after another. The file remembers that object in a static
 * pointer, which the freeing step compares with what the global holds. Building runs the freeing
 * step first, so it can be repeated.
 */
#include "Asset/Asset_Lookup.h"

#include <cstring>

#include "Background/Background_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/Object_Kinds.h"
#include "Font/Font_Main.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Class.h"
#include "Path/Path_Main.h"
#include "Room/Room_Main.h"
#include "Script/Script_Main.h"
#include "Sequence/AnimCurve.h"
#include "Sequence/Sequence_Main.h"
#include "Shader/Shader_Records.h"
#include "Sound/Audio_Main.h"
#include "Sprite/Sprite_Main.h"
#include "TimeLine/TimeLine_Main.h"

namespace {

// The object last stored as "resource", or null. It is kept apart from the global's own cell
// because a script can overwrite that cell.
ZVObjectBase* s_nameObject = nullptr;

// Scans from slot 0, so the lowest index wins when two shaders share a name. Empty slots and
// shaders without a name are skipped.
int32_t FindShader(const char* name)
{
    for (int32_t i = 0; i < g_ShaderCount; ++i) {
        const CShader* shader = Shader_GetByIndex(i);
        if (shader != nullptr && shader->m_name != nullptr && std::strcmp(shader->m_name, name) == 0)
            return i;
    }
    return -1;
}

} // namespace

int32_t Asset_FindByName(const char* name, int32_t* type)
{
    if (name == nullptr)
        return -1;
    struct Kind
    {
        int32_t type;
        int32_t (*find)(const char* name);
    };
    // The order decides which kind wins a shared name: if a sprite and a room are both "menu", the
    // sprite is returned. The lambdas cast their results to int32_t so that those finders fit the
    // table's function pointer type.
    static const Kind kinds[] = {
        {ASSET_OBJECT, Object_FindByName},
        {ASSET_SPRITE, Sprite_FindByName},
        {ASSET_SOUND, Audio_FindSoundByName},
        {ASSET_BACKGROUND, Background_FindByName},
        {ASSET_PATH, [](const char* text) { return static_cast<int32_t>(Path_FindByName(text)); }},
        {ASSET_FONT, [](const char* text) { return static_cast<int32_t>(Font_FindByName(text)); }},
        {ASSET_TIMELINE, TimeLine_FindByName},
        {ASSET_SCRIPT, Script_FindByName},
        {ASSET_ROOM, Room_Find},
        {ASSET_SHADER, FindShader},
        {ASSET_SEQUENCE, Sequence_FindByName},
        {ASSET_ANIMCURVE, AnimCurve_FindIndexByName},
    };
    for (const Kind& kind : kinds) {
        const int32_t index = kind.find(name);
        // Index 0 is a valid asset, so only a negative result moves on to the next kind.
        if (index >= 0) {
            if (type != nullptr)
                *type = kind.type;
            return index;
        }
    }
    return -1;
}

const char* Asset_GetName(int32_t index, int32_t type)
{
    switch (type) {
    case ASSET_OBJECT: return Object_Exists(index) ? Object_GetName(index) : nullptr;
    case ASSET_SPRITE: return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr;
    case ASSET_ROOM: return Room_Exists(index) ? Room_GetName(index) : nullptr;
    case ASSET_BACKGROUND: return Background_Exists(index) ? Background_GetName(index) : nullptr;
    case ASSET_PATH: return Path_Exists(index) ? Path_GetName(index) : nullptr;
    case ASSET_SCRIPT: return Script_Exists(index) ? Script_GetName(index) : nullptr;
    case ASSET_FONT: return Font_Exists(index) ? Font_GetName(index) : nullptr;
    case ASSET_TIMELINE: return TimeLine_Exists(index) ? TimeLine_GetName(index) : nullptr;
    case ASSET_SHADER: {
        // Shaders and sequences have no separate existence test here; a null record marks the
        // missing ones.
        const CShader* shader = Shader_GetByIndex(index);
        return shader != nullptr ? shader->m_name : nullptr;
    }
    case ASSET_SEQUENCE: {
        const CSequence* sequence = Sequence_Get(index);
        // The pointer refers to the sequence's own name storage, so it must not outlive the
        // sequence or a change of its name.
        return sequence != nullptr ? sequence->name.c_str() : nullptr;
    }
    case ASSET_ANIMCURVE: return AnimCurve_GetName(index);
    default: return nullptr;
    }
}

void Asset_BuildNameObject()
{
    if (g_GlobalVariables == nullptr)
        return;
    // A second load into the same global object replaces the earlier object.
    Asset_FreeNameObject();
    RValue holder = RValue_MakeUndefined();
    ZVObjectBase* names = RValue_SetNewStruct(&holder);
    if (names == nullptr)
        return;
    ObjectModel_InitPlainObject(&holder);
    GCContextScope context(names);
    // Null, empty and "<undefined>" names are dropped here, so the loops below can pass on
    // whatever name a slot has.
    auto add = [names](const char* name, int32_t index) {
        if (name != nullptr && name[0] != '\0' && std::strcmp(name, "<undefined>") != 0)
            names->AddReal(name, index, 1);
    };
    // Kinds run in sequence and a later name overwrites an earlier one, the reverse of
    // Asset_FindByName. With sprite 3 and room 5 both called "menu", the lookup gives 3 but this
    // object holds 5.
    for (int32_t i = 0; i < Object_GetCount(); ++i)
        if (Object_Exists(i))
            add(Object_GetName(i), i);
    for (int32_t i = 0; i < Sprite_GetCount(); ++i)
        if (Sprite_Exists(i))
            add(Sprite_GetName(i), i);
    // Sounds by their name table (whether or not audio plays).
    for (int32_t i = 0; i < Audio_SoundCount(); ++i)
        if (const char* name = Audio_GetSoundName(i); std::strcmp(name, "<undefined>") != 0)
            add(name, i);
    for (int32_t i = 0; i < Background_GetCount(); ++i)
        if (Background_Exists(i))
            add(Background_GetName(i), i);
    for (int32_t i = 0; i < Path_GetCount(); ++i)
        if (Path_Exists(i))
            add(Path_GetName(i), i);
    for (int32_t i = 0; i < Font_GetCount(); ++i)
        if (Font_Exists(i))
            add(Font_GetName(i), i);
    for (int32_t i = 0; i < TimeLine_GetCount(); ++i)
        if (TimeLine_Exists(i))
            add(TimeLine_GetName(i), i);
    // The value stored is the plain script index, without the 100000 that a lookup by name adds:
    // script 2 is stored as 2.
    for (int32_t i = 0; i < Script_GetCount(); ++i)
        if (Script_Exists(i))
            add(Script_GetFullName(i), i);
    for (int32_t i = 0; i < Room_GetCount(); ++i)
        if (Room_Exists(i))
            add(Room_GetName(i), i);
    for (int32_t i = 0; i < g_ShaderCount; ++i)
        if (const CShader* shader = Shader_GetByIndex(i))
            add(shader->m_name, i);
    for (int32_t i = 0; i < Sequence_SlotCount(); ++i)
        if (const CSequence* sequence = Sequence_Get(i))
            add(sequence->name.c_str(), i);
    // There is no existence test in this loop; a curve without a name is left out by add.
    for (int32_t i = 0; i < AnimCurve_SlotCount(); ++i)
        add(AnimCurve_GetName(i), i);
    g_GlobalVariables->AddObject("resource", names, 1);
    s_nameObject = names;
    // Released last, once the global object has been given the new object.
    RValue_Free(&holder);
}

void Asset_FreeNameObject()
{
    // The pointer is cleared before any early return, so a second call finds null and does
    // nothing.
    ZVObjectBase* names = s_nameObject;
    s_nameObject = nullptr;
    if (names == nullptr || g_GlobalVariables == nullptr)
        return;
    RValue* cell = g_GlobalVariables->GetOwnCellByName("resource");
    // The object is freed only if the cell still holds this very object; a missing cell, another
    // type or another object ends the call.
    if (cell == nullptr || cell->Kind() != VALUE_OBJECT || cell->obj != names)
        return;
    *cell = RValue_MakeUndefined();
    // The cell was reset first, so the global object does not keep a pointer to freed memory.
    names->Free();
}
