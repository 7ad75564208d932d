#pragma once
// The asset tag store: every asset (by kind and index) may carry a list of text tags. The data
// file's TAGS chunk seeds it; the asset_*_tags and tag_get_* built-ins query and change it.
//
// Tags are interned: the tag-text map holds each distinct text once (an owned copy, compared byte
// for byte, case-sensitive), and a tag list holds pointers to those copies, so two tags are the
// same tag exactly when their pointers are equal. The asset-tag map is keyed by the asset index
// in the low 24 bits and the asset kind in the high 8 bits; a list keeps its tags in the order
// they were added, without duplicates (a removal moves the last tag into the freed place).
// Results that walk the store come in the map's slot order.
//
// TAGS chunk body (u32 little-endian; text offsets count from the start of the data file):
//   +0 version (1), +4 tag count T, +8 T text offsets, then u32 entry count A and A file offsets
//   of asset entries {u32 asset key, u32 tag count n, n text offsets}.
//
// Main thread only.

#include <cstdint>
#include <vector>

struct TagList
{
    int32_t count;
    int32_t capacity;
    const char** tags; // interned texts
};

// The chunk reader: replaces the store with the chunk's tags. Every count, offset and text is
// checked against the chunk and the image; a chunk of another version, or a damaged one, leaves
// the store empty with a line on the console and answers false.
bool Tags_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize);
// Registers the reader for "TAGS" with the store's reset and release.
bool Tags_RegisterChunkReader();
// Empties the store (both maps, every interned text).
void Tags_Free();

// Replaces each text of texts[0..count) in place by its interned text, keeping the order and
// closing gaps; an unknown text is added when `create` is set (an empty or null text never is),
// else dropped. Answers how many remain. Interned texts are owned copies: the caller's texts
// need not outlive the call.
int32_t Tags_Intern(const char** texts, int32_t count, bool create);

// Asset given as index and kind. An index below 0 or of 2^24 and more, or a kind outside
// 0..255, names no asset: the changes answer false and the queries find nothing.
bool Tags_AddToAsset(int32_t index, int32_t type, const char** texts, int32_t count);
bool Tags_RemoveFromAsset(int32_t index, int32_t type, const char** texts, int32_t count);
// With `all`: true when the asset holds every tag given (a tag no asset has is not held); without:
// true when it holds one of them. False for an asset without entry.
bool Tags_AssetHas(int32_t index, int32_t type, const char** texts, int32_t count, bool all);
const TagList* Tags_GetAssetTags(int32_t index, int32_t type);
// Empties the asset's list; false for an asset without entry.
bool Tags_ClearAsset(int32_t index, int32_t type);

struct TaggedAsset
{
    int32_t index;
    int32_t type;
};
// Every asset holding at least one of the tags (of the kind, or any kind for -1), once each, in
// slot order. The texts are interned without create.
std::vector<TaggedAsset> Tags_FindAssets(const char** texts, int32_t count, int32_t typeFilter);
