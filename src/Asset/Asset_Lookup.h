#pragma once
// Assets by name: the kinds of assets and their numbers, the lookup of an asset by name across
// every kind, the name of an asset by kind and index, and the asset-name object that the script
// object model offers as the global "resource".

#include <cstdint>

enum AssetType : int32_t
{
    ASSET_NONE = -1,
    ASSET_OBJECT = 0,
    ASSET_SPRITE = 1,
    ASSET_SOUND = 2,
    ASSET_ROOM = 3,
    ASSET_BACKGROUND = 4, // also tile sets
    ASSET_PATH = 5,
    ASSET_SCRIPT = 6,
    ASSET_FONT = 7,
    ASSET_TIMELINE = 8,
    ASSET_SHADER = 10,
    ASSET_SEQUENCE = 11,
    ASSET_ANIMCURVE = 12,
};

// The index of the asset with exactly that name (byte for byte) and its kind through *type, or
// -1 with *type untouched. The kinds are tried in a fixed order: objects, sprites, sounds,
// backgrounds, paths, fonts, timelines, scripts (last to first; "kzl_Script_" + name matches
// too, and the index is the script index + 100000), rooms, shaders.
int32_t Asset_FindByName(const char* name, int32_t* type);
// The asset's name, or null for a missing asset, a sound (sounds have no name lookup here), and
// any other kind number. A script may be given by index or by index + 100000.
const char* Asset_GetName(int32_t index, int32_t type);

// Makes the asset-name object: a plain object holding every existing asset's index under its name
// (objects, sprites, sounds, backgrounds, paths, fonts, timelines, scripts by their stored names,
// rooms, shaders; a later one of a name overwrites an earlier one), stored as "resource" on the
// global object. Nothing without the global object.
void Asset_BuildNameObject();
// With the global object about to be freed: frees the asset-name object when "resource" still
// holds it (anything a script stored there instead is the collector's).
void Asset_FreeNameObject();
