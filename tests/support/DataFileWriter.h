#pragma once
// Builds data files for tests, chunk by chunk, in memory.
//
// Chunk bodies are written with CChunkBody; a string field records a fix-up that becomes the
// file offset of the text in a string pool, a "DAFL" chunk (one the chunk pass skips) placed
// after every other chunk. Chunks are written in the order they were added. Readers of new
// chunks add a helper here that lays out their body with the same primitives.
//
// Damage for tests of the loader's checks: a chunk can declare a length other than its real one,
// the FORM length can be off by a delta, and raw fields (offsets, counts) can hold any value.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CChunkBody
{
public:
    CChunkBody& U8(uint8_t value);
    CChunkBody& U16(uint16_t value);
    CChunkBody& U32(uint32_t value);
    CChunkBody& I32(int32_t value) { return U32(static_cast<uint32_t>(value)); }
    CChunkBody& F32(float value);
    CChunkBody& Bytes(const void* data, size_t size);
    CChunkBody& Zeros(size_t count);
    // A u32 file offset of the zero-terminated text in the string pool.
    CChunkBody& String(std::string_view text);
    // A u32 file offset of position `bodyPosition` of this same body.
    CChunkBody& SelfOffset(uint32_t bodyPosition);
    // Writes over the u32 at `position` the file offset of `bodyPosition` of this body.
    void PutSelfOffset(size_t position, uint32_t bodyPosition);
    // A u32 file offset of position `bodyPosition` of the chunk added `chunkIndex`-th (from 0).
    CChunkBody& ChunkOffset(size_t chunkIndex, uint32_t bodyPosition);

    // Writes over bytes already in the body (grown with zeros when needed).
    void PutU32(size_t position, uint32_t value);
    void PutString(size_t position, std::string_view text);

    size_t Size() const { return m_bytes.size(); }

private:
    friend class CDataFileWriter;
    struct StringFixup
    {
        size_t position;
        std::string text;
    };
    struct SelfFixup
    {
        size_t position;
        uint32_t target;
    };
    struct ChunkFixup
    {
        size_t position;
        size_t chunk;
        uint32_t target;
    };
    std::vector<uint8_t> m_bytes;
    std::vector<StringFixup> m_strings;
    std::vector<SelfFixup> m_self;
    std::vector<ChunkFixup> m_chunkRefs;
};

// The general header's fields, laid out by data version.
struct TestHeaderFields
{
    uint8_t quiet = 1;
    uint8_t version = 14;
    std::string configName = "Debug"; // empty: offset 0
    uint32_t lastInstanceId = 100000;
    uint32_t lastTileId = 10000000;
    uint32_t gameId = 1234;
    std::string gameName = "Test Game"; // empty: offset 0
    uint32_t majorVersion = 2;
    uint32_t windowWidth = 640;
    uint32_t windowHeight = 480;
    uint32_t flags = 0x20;
    std::string displayName = "Test Display";
    uint32_t value64Low = 0, value64High = 0;
    uint32_t optionLow = 0, optionHigh = 0;
    int32_t steamAppId = 0;
    std::vector<int32_t> roomOrder = {0};
    float gameSpeed = 60.0f;
};

// One event of a test object: its type, sub-number and the code index of its first action
// (-1: an action list without actions).
struct TestObjectEvent
{
    int32_t type;
    int32_t subNumber;
    int32_t codeIndex;
};

struct TestObject
{
    bool empty = false; // entry offset 0
    std::string name = "obj";
    uint32_t sprite = 0xFFFFFFFFu;
    uint32_t visible = 1, solid = 0;
    int32_t depth = 0;
    uint32_t persistent = 0;
    int32_t parent = -1;
    int32_t mask = -1;
    uint32_t usesPhysics = 0, sensor = 0;
    int32_t shape = 0;
    float density = 0.5f, restitution = 0.1f;
    int32_t group = 0;
    float linearDamping = 0.1f, angularDamping = 0.1f;
    float friction = 0.2f; // data version 9 and later
    uint32_t awake = 1, kinematic = 0;
    std::vector<std::pair<float, float>> points;
    std::vector<TestObjectEvent> events;
};

// Where the parts of an OBJT entry or TMLN entry landed in the chunk body.
struct TestEntryLayout
{
    size_t entry = 0;      // the entry's first byte
    size_t eventLists = 0; // OBJT: the u32 count of event lists
};

struct TestMoment
{
    int32_t step;
    int32_t codeIndex;
};

struct TestTimeLine
{
    bool empty = false;
    std::string name = "tl";
    std::vector<TestMoment> moments;
};

struct TestConstant
{
    std::string name; // empty: offset 0
    std::string value;
};

// One placed instance of a test room (the 48-byte record).
struct TestRoomInstance
{
    int32_t x = 0, y = 0;
    int32_t object = 0;
    int32_t id = 0;
    int32_t creationCode = -1;
    float xscale = 1.0f, yscale = 1.0f, imageSpeed = 1.0f;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFFu;
    float rotation = 0.0f;
    int32_t preCreateCode = -1;
};

// One layer record of a test room: kind 1 background (sprite), 2 instances, 3 assets (sprites),
// 4 tilemap.
struct TestLayer
{
    std::string name = "Layer";
    int32_t id = 0;
    int32_t kind = 2;
    int32_t depth = 0;
    float x = 0.0f, y = 0.0f, hspeed = 0.0f, vspeed = 0.0f;
    uint32_t visible = 1;
    std::vector<int32_t> instances = {};          // kind 2
    int32_t sprite = -1;                          // kind 1
    uint32_t colour = 0x80FFFFFFu;                // kind 1: blend and alpha (0xAABBGGRR)
    uint32_t htiled = 1, vtiled = 1, stretch = 0; // kind 1
    std::vector<int32_t> assetSprites = {};       // kind 3: sprite indices of sprite records
    // kind 3: sequence elements {sequence index, x, y} (scale 1, white, speed scale 1, head 0)
    std::vector<std::array<int32_t, 3>> assetSequences = {};
    int32_t tileset = -1; // kind 4
    int32_t width = 0, height = 0;
    std::vector<uint32_t> cells = {};
};

struct TestRoom
{
    bool empty = false;
    std::string name = "rm";
    std::string caption = "";
    int32_t width = 640, height = 480, speed = 30;
    uint32_t persistent = 0, colour = 0x102030, showColour = 1;
    int32_t creationCode = -1;
    uint16_t flags = 0;
    int16_t format = 0;
    // Ten words each: visible, foreground, index, x, y, htiled, vtiled, hspeed, vspeed, stretch.
    std::vector<std::vector<int32_t>> backgrounds = {};
    // Fourteen words each.
    std::vector<std::vector<int32_t>> views = {};
    std::vector<TestRoomInstance> instances = {};
    // Twelve words each (x scale, y scale as float bits).
    std::vector<std::vector<uint32_t>> tiles = {};
    uint32_t physics = 0;
    float gravityX = 0.0f, gravityY = 10.0f, pixelsToMetres = 0.1f;
    std::vector<TestLayer> layers = {};
    std::vector<int32_t> sequences = {}; // format 3: the room's sequence list (count, indices)
};

// One glyph of a test font with its kerning pairs {preceding character, amount}.
struct TestGlyph
{
    uint16_t ch = 'A';
    int16_t x = 0, y = 0, w = 4, h = 8, shift = 5, offset = 0;
    std::vector<std::pair<int16_t, int16_t>> kerning = {};
    bool outside = false; // its offset points past the end of the file
};

// One FONT entry. `sizeWord` is the raw size word (an integer, or float bits with the top bit set).
struct TestFont
{
    bool empty = false;
    std::string name = "fnt";
    std::string family = "Test Sans";
    uint32_t sizeWord = 12;
    uint32_t bold = 0, italic = 0;
    uint32_t rangeWord = 32; // first character, charset << 16, (antialias + 1) << 24
    uint32_t last = 127;
    bool hasPage = true;                                        // a 22-byte page entry inline in the chunk
    int16_t page[11] = {0, 0, 64, 32, 0, 0, 64, 32, 64, 32, 0}; // x y w h xoff yoff tw th ow oh texture
    float scaleX = 1.0f, scaleY = 1.0f;
    int32_t ascender = 0; // written at data version 17 and later
    std::vector<TestGlyph> glyphs = {};
    int32_t glyphCountDelta = 0; // the written count differs from the glyphs written
};
// EXTN: packages of files of native library functions.
struct TestExtensionFunction
{
    std::string name;
    int32_t id = 0;
    uint32_t kind = 11;
    uint32_t resultKind = 2; // 1 text, 2 real
    std::string externalName;
    std::vector<uint32_t> argumentKinds; // 1 text, 2 real
};
struct TestExtensionFile
{
    std::string fileName;
    std::string finalFunction;
    std::string initFunction;
    uint32_t kind = 1;
    std::vector<TestExtensionFunction> functions;
};
struct TestExtensionPackage
{
    bool empty = false; // entry offset 0
    std::string first = "ext";
    std::string second = "";
    std::string third = "";
    std::vector<TestExtensionFile> files;
};

// One SOND entry (36 bytes).
struct TestSound
{
    bool empty = false; // entry offset 0
    std::string name = "snd";
    int32_t kind = 101; // SoundKind: 100 streamed file, 101 WAV in memory, 102 Ogg streamed, 103 Ogg decoded
    std::string fileName = "snd.wav";
    float volume = 1.0f;
    int32_t group = 0;
    int32_t audioIndex = 0;
};

// A RIFF/WAVE image of integer PCM: `samples` are interleaved frames of `channels` values,
// written as 8-bit (value + 128, clamped) or 16-bit little-endian. `extraChunks` are raw chunks
// (id, bytes) placed between "fmt " and "data"; an odd-sized one gets its pad byte.
std::vector<uint8_t> TestWavImage(uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<int16_t>& samples,
                                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& extraChunks = {},
                                  uint16_t formatTag = 1);

// One page entry as it lies in the file: x, y, width, height, x offset, y offset, target width,
// target height, original width, original height, texture (page index).
using TestPageEntry = std::array<int16_t, 11>;

// ACRV and SEQN: animation curves and sequences.
struct TestCurvePoint
{
    float x = 0.0f, value = 0.0f;
    float inX = 0.0f, inY = 0.0f, outX = 0.0f, outY = 0.0f;
};
struct TestCurveChannel
{
    std::string name = "x";
    int32_t type = 0; // 0 linear, 1 catmull-rom, 2 bezier
    int32_t iterations = 16;
    std::vector<TestCurvePoint> points = {};
};
struct TestCurve
{
    bool empty = false; // record offset 0
    std::string name = "curve";
    std::vector<TestCurveChannel> channels = {};
};
// One channel entry of a keyframe; the track type picks the fields written.
struct TestSequenceKey
{
    int32_t channel = 0;
    int32_t index = -1;                          // sprite, sound, sequence, object, image index, bool
    int32_t emitter = -1, mode = 0;              // audio
    float value = 0.0f;                          // real
    uint32_t colour = 0xFFFFFFFFu;               // colour
    int32_t curveIndex = -1;                     // real and colour
    std::vector<TestCurveChannel> embedded = {}; // real and colour: an embedded curve when not empty
    std::string text = "";                       // string key; moment event name
    std::vector<std::string> messages = {};      // message key
};
struct TestSequenceKeyframe
{
    float frame = 0.0f, length = 1.0f;
    uint32_t stretch = 0, disabled = 0;
    std::vector<TestSequenceKey> channels = {};
};
struct TestSequenceTrack
{
    std::string type = "GraphicTrack"; // written after the prefix "KZ"
    std::string name = "track";
    int32_t parameterId = 0, traits = 0;
    uint32_t parameterFlag = 0;
    std::vector<std::pair<uint32_t, int32_t>> tags = {}; // kind, and the linked id for kind 0
    std::vector<std::vector<TestCurveChannel>> ownedCurves = {};
    std::vector<TestSequenceTrack> tracks = {};
    uint32_t interpolation = 0; // real and colour tracks
    std::vector<TestSequenceKeyframe> keys = {};
};
struct TestSequence
{
    bool empty = false; // record offset 0
    std::string name = "seq";
    int32_t playbackMode = 0;
    float playbackSpeed = 30.0f;
    int32_t speedType = 1;
    float length = 60.0f;
    int32_t originX = 0, originY = 0;
    float volume = 1.0f;
    std::vector<TestSequenceKeyframe> messages = {};
    std::vector<TestSequenceTrack> tracks = {};
    std::vector<std::pair<int32_t, std::string>> eventScripts = {};
    std::vector<TestSequenceKeyframe> moments = {};
};

// One SPRT entry. `version` 0 writes the plain head; 1 and above the extended head (frame count
// -1, the version and the kind, and in a version-2 runtime the playback speed and type, the
// sequence offset from version 2 and the nine-slice offset from version 3).
struct TestSprite
{
    bool empty = false;
    std::string name = "spr";
    int32_t width = 16, height = 16;
    int32_t bboxLeft = 0, bboxRight = 15, bboxBottom = 15, bboxTop = 0;
    uint32_t transparent = 1, smooth = 0, preload = 1;
    int32_t bboxMode = 0, maskMode = 1;
    int32_t originX = 0, originY = 0;
    int32_t version = 0;
    int32_t kind = 0;
    float playbackSpeed = 30.0f;
    int32_t speedType = 0;
    // Plain head in a version-2 runtime: 0 at +56 and the frame count as the body's first word.
    bool countInBody = false;
    std::vector<TestPageEntry> frames = {}; // written inside the chunk after the entry
    // Frames whose page entries lie in another chunk (a TPAG chunk): the frame table holds the
    // file offsets of body positions `framesAt` of the chunk added `framesChunk`-th. Used in
    // place of `frames` when `framesChunk` is set.
    int32_t framesChunk = -1;
    std::vector<uint32_t> framesAt = {};
    std::vector<size_t> nullFrames = {}; // frames whose entry offset is written as 0
    // Masks as one byte per pixel (non-zero solid), packed by the writer.
    std::vector<std::vector<uint8_t>> masks = {};
    int32_t maskCountDelta = 0; // the written mask count differs from the masks
    bool sequence = false;      // a sequence block (version 2 on)
    // The sequence record of the block (at most one); without one the block is a stub.
    std::vector<TestSequence> sequenceRecord = {};
    std::vector<int32_t> nineSlice = {}; // ten words (version 3 on); empty: offset 0
    // Kind 1: the body's words (format version, page list from version 8, vector data block; see
    // support/VectorBlock.h). Empty: a version word of 0 alone.
    std::vector<uint32_t> vectorBody = {};
    // Kind 2: the body's bytes (see support/SkeletonBody.h).
    std::vector<uint8_t> skeletonBody = {};
};

// One BGND entry. `tileSetVersion` 0 writes the 20-byte head only; 1 adds the format version
// word; 2 and above the tile-set fields and the frame table too.
struct TestBackground
{
    bool empty = false;
    std::string name = "bg";
    uint32_t transparent = 0, smooth = 0, preload = 1;
    bool hasPage = true; // a page entry inside the chunk after the entry
    TestPageEntry page = {0, 0, 64, 32, 0, 0, 64, 32, 64, 32, 0};
    uint32_t pageOffsetOverride = 0; // non-zero: written as the page offset instead
    uint32_t tileSetVersion = 2;
    uint32_t tileWidth = 16, tileHeight = 16, borderX = 0, borderY = 0, columns = 4;
    uint32_t framesPerTile = 1, tileCount = 0;
    int64_t frameLength = 0;
    std::vector<uint32_t> frames = {}; // tile count x frames per tile entries (shorter: the rest 0)
    bool writeFrames = true;           // false: the fields only (a damaged entry's table is missing)
};
// One asset entry of TAGS: its key (index | kind << 24) and its tag texts.
struct TestAssetTags
{
    uint32_t key;
    std::vector<std::string> tags;
};

// One language of LANG: its name, its second text and a string per entry.
struct TestLanguage
{
    std::string name;
    std::string second;
    std::vector<std::string> strings;
};

// One compiled blob of a SHDR entry: reflection records and the shader's code (GLSL text).
struct TestShaderBlob
{
    struct Buffer
    {
        std::string name;
        uint32_t slot, size;
    };
    struct Variable
    {
        std::string name;
        uint32_t buffer, start, size, type, columns, rows, elements;
    };
    struct Sampler
    {
        std::string name;
        uint32_t slot;
    };
    struct Input
    {
        std::string semantic;
        uint32_t index;
    };
    std::vector<Buffer> buffers;
    std::vector<Variable> variables;
    std::vector<Sampler> samplers;
    std::vector<Input> inputs;
    std::string code;
    // Damage: non-zero values replace the written counts / the code size.
    uint32_t variableCountOverride = 0, codeSizeOverride = 0;
};

// One SHDR entry. Without a blob, `vertexText` / `pixelText` (when not empty) stand in its place.
struct TestShader
{
    bool empty = false;
    std::string name = "sh";
    uint32_t kind = 1;
    std::array<std::string, 6> sources; // source texts for other targets (empty: offset 0)
    std::vector<std::string> attributes;
    bool hasVertex = true, hasPixel = true;
    TestShaderBlob vertex, pixel;
    std::string vertexText, pixelText;
    uint32_t entryOffsetOverride = 0; // non-zero: written as the entry offset instead
};

class CDataFileWriter
{
public:
    // Appends a chunk and returns its body for writing. The reference stays valid until the next
    // chunk is added.
    CChunkBody& Chunk(const char (&tag)[5]);
    // A chunk with these bytes as body.
    void Raw(const char (&tag)[5], const std::vector<uint8_t>& body);
    // The last chunk added declares `length` as its body length (its real bytes stay).
    void DeclareLength(uint32_t length);
    // The FORM length is written `delta` bytes off.
    void SetFormLengthDelta(int delta) { m_formDelta = delta; }

    void Header(const TestHeaderFields& fields, const char (&tag)[5] = "GEN8");
    // STRG: count, offsets, then {u32 length, text, 0} for each text, inside the chunk.
    void Strings(const std::vector<std::string>& texts);
    // OPTN in the flag-word layout.
    void OptionsNew(uint32_t flags, uint32_t windowColour, int32_t depth, int32_t resolution, int32_t frequency,
                    const std::vector<TestConstant>& constants, int32_t layoutVersion = 2);
    // OPTN in the old layout; `words` are (offset, value) pairs.
    void OptionsOld(const std::vector<std::pair<uint32_t, uint32_t>>& words,
                    const std::vector<TestConstant>& constants);

    // OBJT in the layout of the data version: below 6 without physics, 6 to 8 with physics
    // settings, 9 and later with friction, awake and kinematic too. Each entry's event lists
    // cover types 0 to the highest type used. `layout` (may be null) receives each entry's parts.
    CChunkBody& Objects(const std::vector<TestObject>& objects, int32_t dataVersion,
                        std::vector<TestEntryLayout>* layout = nullptr);
    // TMLN.
    CChunkBody& TimeLines(const std::vector<TestTimeLine>& timelines, std::vector<TestEntryLayout>* layout = nullptr);
    // ROOM: every room record is 0x60 bytes (all fields present); the lists follow it.
    CChunkBody& Rooms(const std::vector<TestRoom>& rooms, std::vector<TestEntryLayout>* layout = nullptr);
    // FONT: the entries, then every entry's page entry and glyph records, inside the chunk.
    CChunkBody& Fonts(const std::vector<TestFont>& fonts, int32_t dataVersion,
                      std::vector<TestEntryLayout>* layout = nullptr);
    // EXTN: count, package offsets, then each package record with its file records and their
    // function records, inside the chunk.
    CChunkBody& Extensions(const std::vector<TestExtensionPackage>& packages);
    // SOND: count, offsets, then the 36-byte entries.
    CChunkBody& Sounds(const std::vector<TestSound>& sounds);
    // AUDO: count, offsets, then each entry as a u32 length and its bytes (an empty optional-like
    // entry of size 0 in `empty` marks an offset of 0).
    CChunkBody& AudioData(const std::vector<std::vector<uint8_t>>& entries, const std::vector<bool>& empty = {});
    // AGRP: count, offsets, then each group's name (a string offset).
    CChunkBody& AudioGroups(const std::vector<std::string>& names);
    // SPRT: the entries, then each entry's page entries, masks and blocks, inside the chunk.
    // `layout` (may be null) receives each entry's first byte.
    CChunkBody& Sprites(const std::vector<TestSprite>& sprites, bool version2Runtime,
                        std::vector<TestEntryLayout>* layout = nullptr);
    // TPAG: count, offsets, then the 22-byte entries (each padded to 24 bytes). Returns the body
    // position of each entry, for the records that point at them.
    std::vector<uint32_t> PageEntries(const std::vector<TestPageEntry>& entries);
    // TXTR: count, offsets, the page records (flags, in a version-2 runtime a zero word, the file
    // offset of the image), then each page's image block (a PNG file or a "RAW " block), each
    // starting on a 128-byte boundary of the body.
    CChunkBody& TexturePages(const std::vector<std::vector<uint8_t>>& images, bool version2Runtime, uint32_t flags = 0);
    // BGND: the entries (with their frame tables), then their page entries, inside the chunk.
    CChunkBody& Backgrounds(const std::vector<TestBackground>& backgrounds,
                            std::vector<TestEntryLayout>* layout = nullptr);
    // TAGS: version, the tag texts (pool strings), then the asset entries. An entry's tag texts
    // are copies inside the chunk, so they are equal to the tag list's texts by content only.
    // SHDR: count, entry offsets, each entry with its attribute names, then its blobs.
    CChunkBody& Shaders(const std::vector<TestShader>& shaders);
    CChunkBody& Tags(const std::vector<std::string>& tags, const std::vector<TestAssetTags>& assets,
                     uint32_t version = 1);
    // LANG: a zero word, the counts, the entry names and one record per language.
    CChunkBody& Languages(const std::vector<std::string>& entries, const std::vector<TestLanguage>& languages);
    // ACRV: version 1, count, offsets, then the curve records inside the chunk.
    CChunkBody& AnimCurves(const std::vector<TestCurve>& curves, std::vector<TestEntryLayout>* layout = nullptr);
    // SEQN: version 1, count, offsets, then the sequence records inside the chunk.
    CChunkBody& Sequences(const std::vector<TestSequence>& sequences, std::vector<TestEntryLayout>* layout = nullptr);
    // The number of chunks added so far (the index the next chunk gets).
    size_t ChunkCount() const { return m_chunks.size(); }

    std::vector<uint8_t> Build() const;
    // File offsets of each chunk's tag in the last Build (string pool excluded).
    const std::vector<uint32_t>& ChunkOffsets() const { return m_offsets; }

private:
    struct Entry
    {
        char tag[4];
        CChunkBody body;
        bool declared = false;
        uint32_t declaredLength = 0;
    };
    std::vector<Entry> m_chunks;
    int m_formDelta = 0;
    mutable std::vector<uint32_t> m_offsets;
};
