#pragma once
// The resource built-ins of this module: asset lookup and tags, objects, paths, rooms, textures
// and texture groups, timelines. Function_Resource_Register calls the registrars in the family
// order of the resource table (the font, script and sprite families sit between them).

// asset_get_index, asset_get_type and the eight tag built-ins.
void Resource_RegisterAssetBuiltins();
// object_*, path_* and room_* (in that order).
void Resource_RegisterObjectPathRoomBuiltins();
// texture_* and texturegroup_*, then timeline_*.
void Resource_RegisterTextureTimelineBuiltins();

struct GRTexture;
// The texture log lines (texture_debug_messages): a texture that lost or got its device texture.
// Level 0 logs nothing; level 1 textures of a texture group; 2 and above every texture.
void Texture_LogFlushed(const GRTexture* texture);
void Texture_LogUnpacked(const GRTexture* texture);
int Texture_GetLogLevel();
