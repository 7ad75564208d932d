/*
 * Builds data files in memory for tests: a FORM container of tagged chunks with little-endian
 * fields, closed by a pool of zero-ended strings. Each chunk method appends a chunk and writes its
 * records, leaving zeros where an offset belongs and noting a fixup for a pooled string, a place
 * in the same body or a place in another chunk. Build lays the chunks out in the order they were
 * added and turns the fixups into absolute file offsets. Until then positions are relative to a
 * chunk's body, so chunks can be filled without knowing where they will land.
 */
#include "support/DataFileWriter.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Runner/Runner_Header.h"

CChunkBody& CChunkBody::U8(uint8_t value)
{
    m_bytes.push_back(value);
    return *this;
}

CChunkBody& CChunkBody::U16(uint16_t value)
{
    // Low byte first whatever the host's order: 0x1234 is stored as 34 12.
    m_bytes.push_back(static_cast<uint8_t>(value));
    m_bytes.push_back(static_cast<uint8_t>(value >> 8));
    return *this;
}

CChunkBody& CChunkBody::U32(uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
}

CChunkBody& CChunkBody::F32(float value)
{
    uint32_t bits;
    // Copies the bit pattern, so NaNs and negative zero reach the file unchanged.
    std::memcpy(&bits, &value, 4);
    return U32(bits);
}

CChunkBody& CChunkBody::Bytes(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
    return *this;
}

CChunkBody& CChunkBody::Zeros(size_t count)
{
    m_bytes.insert(m_bytes.end(), count, 0);
    return *this;
}

CChunkBody& CChunkBody::String(std::string_view text)
{
    // Notes the field's position before the four placeholder bytes are appended; Build later puts
    // the file offset of the text's first character there. An empty text still gets a pool entry
    // of one zero byte, so a caller that wants a zero offset writes U32(0) instead.
    m_strings.push_back({m_bytes.size(), std::string(text)});
    return U32(0);
}

// Appends an offset to a place in this same body. The target counts from the body's first byte,
// after the chunk's tag and length, and may lie beyond what has been written so far, because Build
// does the addition.
CChunkBody& CChunkBody::SelfOffset(uint32_t bodyPosition)
{
    m_self.push_back({m_bytes.size(), bodyPosition});
    return U32(0);
}

void CChunkBody::PutSelfOffset(size_t position, uint32_t bodyPosition)
{
    // Makes sure the four bytes exist, since Build patches them in place without growing the body.
    PutU32(position, 0);
    m_self.push_back({position, bodyPosition});
}

// Appends an offset into another chunk, named by its index in the order of the Chunk calls. That
// chunk may be added later, as the index is looked up in Build; an index past the last chunk gives
// 0.
CChunkBody& CChunkBody::ChunkOffset(size_t chunkIndex, uint32_t bodyPosition)
{
    m_chunkRefs.push_back({m_bytes.size(), chunkIndex, bodyPosition});
    return U32(0);
}

// Overwrites a word at a fixed position and grows the body when the word ends past it: position 10
// in a body of 8 bytes gives 14 bytes, with 8 and 9 zero. On a field that has a fixup the value
// does not last, because Build writes the fixup over it.
void CChunkBody::PutU32(size_t position, uint32_t value)
{
    if (m_bytes.size() < position + 4)
        m_bytes.resize(position + 4, 0);
    for (int i = 0; i < 4; ++i)
        m_bytes[position + i] = static_cast<uint8_t>(value >> (8 * i));
}

void CChunkBody::PutString(size_t position, std::string_view text)
{
    PutU32(position, 0);
    m_strings.push_back({position, std::string(text)});
}

// The array type takes exactly four characters and their terminator, so a literal of another
// length does not compile. The caller gets the stored body itself, and later writes to it reach
// the built file.
CChunkBody& CDataFileWriter::Chunk(const char (&tag)[5])
{
    Entry entry;
    std::memcpy(entry.tag, tag, 4);
    m_chunks.push_back(std::move(entry));
    return m_chunks.back().body;
}

void CDataFileWriter::Raw(const char (&tag)[5], const std::vector<uint8_t>& body)
{
    // The bytes go in without fixups, so offsets inside them must already be absolute file
    // offsets.
    Chunk(tag).Bytes(body.data(), body.size());
}

void CDataFileWriter::DeclareLength(uint32_t length)
{
    // Applies to the chunk added last, so there must be one. Only the length field changes: Build
    // still writes the whole body and places the next chunk by its real size.
    m_chunks.back().declared = true;
    m_chunks.back().declaredLength = length;
}

// Unlike most chunks, this one is reserved whole and then filled by position, because its fields
// sit at fixed offsets and exist only from certain versions on. Fields that are skipped stay zero.
void CDataFileWriter::Header(const TestHeaderFields& f, const char (&tag)[5])
{
    CChunkBody& body = Chunk(tag);
    const uint32_t orderAt = DataFile_RoomOrderOffset(f.version);
    // Room count, room numbers, 40 zero bytes and the speed follow the fixed part. With three
    // rooms that is orderAt + 4 + 12 + 40 + 4, so the body has orderAt + 60 bytes and the speed
    // starts at orderAt + 56.
    const size_t size = orderAt + 4 + 4 * f.roomOrder.size() + 40 + 4;
    body.Zeros(size);
    // These two fields are single bytes; PutU32 would also overwrite the two after them.
    body.m_bytes[0] = f.quiet;
    body.m_bytes[1] = f.version;
    if (!f.configName.empty())
        body.PutString(8, f.configName);
    body.PutU32(12, f.lastInstanceId);
    body.PutU32(16, f.lastTileId);
    body.PutU32(20, f.gameId);
    // The position of the room order is looked up by version too, so a field written for a version
    // that lacks it could land in the room list.
    if (f.version >= 8) {
        if (!f.gameName.empty())
            body.PutString(40, f.gameName);
        body.PutU32(44, f.majorVersion);
        body.PutU32(60, f.windowWidth);
        body.PutU32(64, f.windowHeight);
        body.PutU32(68, f.flags);
    }
    if (f.version >= 10 && !f.displayName.empty())
        body.PutString(100, f.displayName);
    if (f.version >= 11) {
        body.PutU32(104, f.value64Low);
        body.PutU32(108, f.value64High);
    }
    if (f.version >= 12) {
        body.PutU32(112, f.optionLow);
        body.PutU32(116, f.optionHigh);
    }
    if (f.version >= 13)
        body.PutU32(120, static_cast<uint32_t>(f.steamAppId));
    body.PutU32(orderAt, static_cast<uint32_t>(f.roomOrder.size()));
    for (size_t i = 0; i < f.roomOrder.size(); ++i)
        body.PutU32(orderAt + 4 + 4 * i, static_cast<uint32_t>(f.roomOrder[i]));
    uint32_t speed;
    std::memcpy(&speed, &f.gameSpeed, 4);
    body.PutU32(size - 4, speed);
}

// Writes the texts into the chunk itself rather than the pool, each as a length word, the
// characters and a zero byte that the length does not count.
void CDataFileWriter::Strings(const std::vector<std::string>& texts)
{
    CChunkBody& body = Chunk("STRG");
    body.U32(static_cast<uint32_t>(texts.size()));
    // The offsets are worked out before the texts are written, so this sum must match what the
    // second loop appends. For "ab" and "c" the table ends at 4 + 8 = 12, the first text starts at
    // 12 and the second at 12 + 4 + 2 + 1 = 19.
    uint32_t at = static_cast<uint32_t>(4 + 4 * texts.size());
    for (const std::string& text : texts) {
        body.SelfOffset(at);
        at += static_cast<uint32_t>(4 + text.size() + 1);
    }
    for (const std::string& text : texts) {
        body.U32(static_cast<uint32_t>(text.size()));
        body.Bytes(text.data(), text.size());
        body.U8(0);
    }
}

// A count, then a name and value offset for each constant. An empty name becomes a zero offset,
// while an empty value still points at an empty text in the pool.
static void WriteConstants(CChunkBody& body, const std::vector<TestConstant>& constants)
{
    body.U32(static_cast<uint32_t>(constants.size()));
    for (const TestConstant& constant : constants) {
        if (constant.name.empty())
            body.U32(0);
        else
            body.String(constant.name);
        body.String(constant.value);
    }
}

void CDataFileWriter::OptionsNew(uint32_t flags, uint32_t windowColour, int32_t depth, int32_t resolution,
                                 int32_t frequency, const std::vector<TestConstant>& constants, int32_t layoutVersion)
{
    CChunkBody& body = Chunk("OPTN");
    body.I32(-1)
        .I32(layoutVersion)
        .U32(flags)
        .U32(0)
        .I32(0)
        .U32(windowColour)
        .I32(depth)
        .I32(resolution)
        .I32(frequency);
    // The nine words above take 36 bytes, so 24 zeros bring the constants to +60. The subtraction
    // is unsigned: fields added above must not pass 60 bytes, or it wraps to a huge count.
    body.Zeros(60 - body.Size());
    WriteConstants(body, constants);
}

void CDataFileWriter::OptionsOld(const std::vector<std::pair<uint32_t, uint32_t>>& words,
                                 const std::vector<TestConstant>& constants)
{
    CChunkBody& body = Chunk("OPTN");
    // A blank block of 140 bytes on which the caller sets single words by offset. Offsets up to
    // 136 stay inside it; a larger one grows the body and moves the constants that follow.
    body.Zeros(140);
    for (const auto& [offset, value] : words)
        body.PutU32(offset, value);
    WriteConstants(body, constants);
}

// An action list of one action whose code index sits at +32 of the action record, or none.
static void WriteActionList(CChunkBody& body, int32_t codeIndex)
{
    if (codeIndex < 0) {
        body.U32(0);
        return;
    }
    // The count and the offset word come before the action, hence the 8. In a body of 100 bytes
    // the action starts at 108, its code index lies at 140 and the next write goes to 144.
    const auto actionAt = static_cast<uint32_t>(body.Size() + 8);
    body.U32(1).SelfOffset(actionAt);
    body.Zeros(32).I32(codeIndex);
}

// Writes the objects behind a table of offsets, each with its properties, physics fields and event
// lists. `layout`, when given, gets one element per object, empty ones included, so its indices
// match those of `objects`.
CChunkBody& CDataFileWriter::Objects(const std::vector<TestObject>& objects, int32_t dataVersion,
                                     std::vector<TestEntryLayout>* layout)
{
    CChunkBody& body = Chunk("OBJT");
    body.U32(static_cast<uint32_t>(objects.size()));
    const size_t table = body.Size();
    // The table is reserved first because an object's size depends on its contents; each slot is
    // filled once the object's start is known.
    body.Zeros(4 * objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        const TestObject& o = objects[i];
        TestEntryLayout where;
        // An empty object adds no bytes and its table slot stays 0.
        if (o.empty) {
            if (layout != nullptr)
                layout->push_back(where);
            continue;
        }
        where.entry = body.Size();
        body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(where.entry));
        body.String(o.name).U32(o.sprite).U32(o.visible).U32(o.solid).I32(o.depth).U32(o.persistent);
        body.I32(o.parent).I32(o.mask);
        if (dataVersion >= 6) {
            body.U32(o.usesPhysics).U32(o.sensor).I32(o.shape).F32(o.density).F32(o.restitution).I32(o.group);
            // The point count comes before the three fields of version 9 and the points come after
            // them, so the points do not directly follow their count.
            body.F32(o.linearDamping).F32(o.angularDamping).I32(static_cast<int32_t>(o.points.size()));
            if (dataVersion >= 9)
                body.F32(o.friction).U32(o.awake).U32(o.kinematic);
            for (const auto& [x, y] : o.points)
                body.F32(x).F32(y);
        }
        where.eventLists = body.Size();
        // The outer table has a slot for each type from 0 to the highest one used. Events of types
        // 0 and 3 give four lists, of which 1 and 2 have a count of 0. An event with a negative
        // type is not written.
        int32_t types = 0;
        for (const TestObjectEvent& e : o.events)
            types = std::max(types, e.type + 1);
        body.U32(static_cast<uint32_t>(types));
        const size_t lists = body.Size();
        body.Zeros(4 * static_cast<size_t>(types));
        for (int32_t t = 0; t < types; ++t) {
            // Body.Size() is read before the count is appended, so the slot points at the list's
            // count word.
            body.PutSelfOffset(lists + 4 * static_cast<size_t>(t), static_cast<uint32_t>(body.Size()));
            // Gathers the events of one type in the order they were given, since the list needs
            // its count and offset table before its first event.
            std::vector<const TestObjectEvent*> ofType;
            for (const TestObjectEvent& e : o.events)
                if (e.type == t)
                    ofType.push_back(&e);
            body.U32(static_cast<uint32_t>(ofType.size()));
            const size_t offsets = body.Size();
            body.Zeros(4 * ofType.size());
            for (size_t k = 0; k < ofType.size(); ++k) {
                body.PutSelfOffset(offsets + 4 * k, static_cast<uint32_t>(body.Size()));
                body.I32(ofType[k]->subNumber);
                WriteActionList(body, ofType[k]->codeIndex);
            }
        }
        if (layout != nullptr)
            layout->push_back(where);
    }
    return body;
}

// Writes the time lines behind a table of offsets. A moment is a step and an offset to its action
// list; the pairs stand together and the lists follow them.
CChunkBody& CDataFileWriter::TimeLines(const std::vector<TestTimeLine>& timelines, std::vector<TestEntryLayout>* layout)
{
    CChunkBody& body = Chunk("TMLN");
    body.U32(static_cast<uint32_t>(timelines.size()));
    const size_t table = body.Size();
    body.Zeros(4 * timelines.size());
    for (size_t i = 0; i < timelines.size(); ++i) {
        const TestTimeLine& t = timelines[i];
        TestEntryLayout where;
        if (!t.empty) {
            where.entry = body.Size();
            body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(where.entry));
            body.String(t.name).U32(static_cast<uint32_t>(t.moments.size()));
            const size_t pairs = body.Size();
            body.Zeros(8 * t.moments.size());
            for (size_t m = 0; m < t.moments.size(); ++m) {
                // Pairs are 8 bytes long: moment 1 has its step at pairs + 8 and its list offset
                // at pairs + 12.
                body.PutU32(pairs + 8 * m, static_cast<uint32_t>(t.moments[m].step));
                body.PutSelfOffset(pairs + 8 * m + 4, static_cast<uint32_t>(body.Size()));
                WriteActionList(body, t.moments[m].codeIndex);
            }
        }
        if (layout != nullptr)
            layout->push_back(where);
    }
    return body;
}

namespace {

// A blob at the end of the body: header, records, names (all offsets relative to the blob), code.
void WriteShaderBlob(CChunkBody& body, const TestShaderBlob& blob)
{
    const size_t start = body.Size();
    // Offsets in a blob count from its own start. They are written as plain numbers instead of
    // self offsets, which Build would shift by the chunk's position.
    const auto at = [&]() { return static_cast<uint32_t>(body.Size() - start); };
    // Room for the 13 header words, which are filled last, once the positions and counts are
    // known. With one buffer and one variable the buffers start at 52, the variables at 72, and
    // both the empty sampler and input tables at 104, where the first name also goes.
    body.Zeros(52);
    const uint32_t buffersAt = at();
    body.Zeros(20 * blob.buffers.size());
    const uint32_t variablesAt = at();
    body.Zeros(32 * blob.variables.size());
    const uint32_t samplersAt = at();
    body.Zeros(12 * blob.samplers.size());
    const uint32_t inputsAt = at();
    body.Zeros(20 * blob.inputs.size());
    // Points a record's name field at the current end of the blob, then appends the text with its
    // zero. The offset has to be taken first, or it would point behind the name.
    auto name = [&](size_t field, const std::string& text) {
        body.PutU32(field, at());
        body.Bytes(text.c_str(), text.size() + 1);
    };
    for (size_t i = 0; i < blob.buffers.size(); ++i) {
        const size_t r = start + buffersAt + 20 * i;
        body.PutU32(r + 4, blob.buffers[i].slot);
        body.PutU32(r + 16, blob.buffers[i].size);
        name(r, blob.buffers[i].name);
    }
    for (size_t i = 0; i < blob.variables.size(); ++i) {
        const TestShaderBlob::Variable& v = blob.variables[i];
        const size_t r = start + variablesAt + 32 * i;
        // Seven words from +4 to +28; with the name offset at +0 they fill the record's 32 bytes.
        const uint32_t fields[7] = {v.buffer, v.start, v.size, v.type, v.columns, v.rows, v.elements};
        for (size_t f = 0; f < 7; ++f)
            body.PutU32(r + 4 + 4 * f, fields[f]);
        name(r, v.name);
    }
    for (size_t i = 0; i < blob.samplers.size(); ++i) {
        const size_t r = start + samplersAt + 12 * i;
        body.PutU32(r + 4, blob.samplers[i].slot);
        name(r, blob.samplers[i].name);
    }
    for (size_t i = 0; i < blob.inputs.size(); ++i) {
        const size_t r = start + inputsAt + 20 * i;
        body.PutU32(r + 4, blob.inputs[i].index);
        name(r, blob.inputs[i].semantic);
    }
    const uint32_t codeAt = at();
    body.Bytes(blob.code.c_str(), blob.code.size() + 1);
    // An override of 0 means the real value, so an override can declare a wrong count but not a
    // count of zero. The code size includes the terminating zero.
    const uint32_t header[13] = {
        0,
        static_cast<uint32_t>(blob.buffers.size()),
        blob.variableCountOverride != 0 ? blob.variableCountOverride : static_cast<uint32_t>(blob.variables.size()),
        static_cast<uint32_t>(blob.samplers.size()),
        0,
        static_cast<uint32_t>(blob.inputs.size()),
        blob.codeSizeOverride != 0 ? blob.codeSizeOverride : static_cast<uint32_t>(blob.code.size() + 1),
        buffersAt,
        variablesAt,
        samplersAt,
        0,
        inputsAt,
        codeAt};
    for (size_t f = 0; f < 13; ++f)
        body.PutU32(start + 4 * f, header[f]);
}

} // namespace

// Writes the shaders behind a table of offsets. Each holds its name, kind, source texts, two
// program offsets and attribute names, and the programs themselves follow the attributes.
CChunkBody& CDataFileWriter::Shaders(const std::vector<TestShader>& shaders)
{
    CChunkBody& body = Chunk("SHDR");
    body.U32(static_cast<uint32_t>(shaders.size()));
    const size_t table = body.Size();
    body.Zeros(4 * shaders.size());
    for (size_t i = 0; i < shaders.size(); ++i) {
        const TestShader& s = shaders[i];
        if (s.empty)
            continue;
        const size_t entry = body.Size();
        // The override is written as it is, without a fixup, so the table can hold any absolute
        // offset. The shader's record is still written.
        if (s.entryOffsetOverride != 0)
            body.PutU32(table + 4 * i, s.entryOffsetOverride);
        else
            body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(entry));
        body.String(s.name).U32(s.kind);
        for (const std::string& source : s.sources) {
            if (source.empty())
                body.U32(0);
            else
                body.String(source);
        }
        // The 8 zeros are the two program offsets that are patched below at entry + 32 and entry +
        // 36. They lie there when there are six sources: 4 + 4 + 6 * 4 = 32.
        body.Zeros(8).U32(static_cast<uint32_t>(s.attributes.size()));
        for (const std::string& attribute : s.attributes)
            body.String(attribute);
        const std::pair<bool, const TestShaderBlob*> blobs[2] = {{s.hasVertex, &s.vertex}, {s.hasPixel, &s.pixel}};
        const std::string* texts[2] = {&s.vertexText, &s.pixelText};
        for (size_t b = 0; b < 2; ++b) {
            // A blob takes precedence over a text for the same stage; with neither, the stage's
            // offset stays 0.
            if (blobs[b].first) {
                body.PutSelfOffset(entry + 32 + 4 * b, static_cast<uint32_t>(body.Size()));
                WriteShaderBlob(body, *blobs[b].second);
            } else if (!texts[b]->empty()) {
                body.PutSelfOffset(entry + 32 + 4 * b, static_cast<uint32_t>(body.Size()));
                body.Bytes(texts[b]->c_str(), texts[b]->size() + 1);
            }
        }
    }
    return body;
}

// Writes two kinds of tag lists: the common tags as offsets into the string pool, and each asset's
// own tags as zero-ended texts inside the chunk, reached through the asset's offset table.
CChunkBody& CDataFileWriter::Tags(const std::vector<std::string>& tags, const std::vector<TestAssetTags>& assets,
                                  uint32_t version)
{
    CChunkBody& body = Chunk("TAGS");
    body.U32(version).U32(static_cast<uint32_t>(tags.size()));
    for (const std::string& tag : tags)
        body.String(tag);
    body.U32(static_cast<uint32_t>(assets.size()));
    const size_t table = body.Size();
    body.Zeros(4 * assets.size());
    for (size_t i = 0; i < assets.size(); ++i) {
        body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(body.Size()));
        body.U32(assets[i].key).U32(static_cast<uint32_t>(assets[i].tags.size()));
        const size_t offsets = body.Size();
        body.Zeros(4 * assets[i].tags.size());
        for (size_t t = 0; t < assets[i].tags.size(); ++t) {
            body.PutSelfOffset(offsets + 4 * t, static_cast<uint32_t>(body.Size()));
            body.Bytes(assets[i].tags[t].data(), assets[i].tags[t].size()).U8(0);
        }
        // Pads to a multiple of four, as the texts can end anywhere. A size of 13 needs 3 bytes;
        // at 16 the inner result is 4, which the outer remainder turns into 0.
        body.Zeros((4 - body.Size() % 4) % 4);
    }
    return body;
}

CChunkBody& CDataFileWriter::Languages(const std::vector<std::string>& entries,
                                       const std::vector<TestLanguage>& languages)
{
    CChunkBody& body = Chunk("LANG");
    // The language count comes before the entry count, though the entries are written first.
    body.U32(0).U32(static_cast<uint32_t>(languages.size())).U32(static_cast<uint32_t>(entries.size()));
    for (const std::string& entry : entries)
        body.String(entry);
    for (const TestLanguage& language : languages) {
        body.String(language.name).String(language.second);
        // No count precedes a language's texts, so each language should have one for each entry;
        // otherwise the next language starts at a place the entry count does not predict.
        for (const std::string& text : language.strings)
            body.String(text);
    }
    return body;
}

// Writes the fonts behind a table of offsets, each with a glyph table, an optional page record and
// its glyphs. The version decides whether the ascender word stands before the glyph count and so
// shifts what follows.
CChunkBody& CDataFileWriter::Fonts(const std::vector<TestFont>& fonts, int32_t dataVersion,
                                   std::vector<TestEntryLayout>* layout)
{
    CChunkBody& body = Chunk("FONT");
    body.U32(static_cast<uint32_t>(fonts.size()));
    const size_t table = body.Size();
    body.Zeros(4 * fonts.size());
    for (size_t i = 0; i < fonts.size(); ++i) {
        const TestFont& f = fonts[i];
        TestEntryLayout where;
        if (!f.empty) {
            where.entry = body.Size();
            body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(where.entry));
            body.String(f.name).String(f.family).U32(f.sizeWord).U32(f.bold).U32(f.italic).U32(f.rangeWord).U32(f.last);
            // The page record is written after the glyph table, whose length varies, so the
            // field's position is kept for patching. Without a page it stays 0.
            const size_t pageField = body.Size();
            body.U32(0).F32(f.scaleX).F32(f.scaleY);
            if (dataVersion >= 17)
                body.I32(f.ascender);
            // The delta makes the declared count differ from the glyphs written, and the sum is
            // signed so that it may go below zero: 3 glyphs with a delta of -5 store 0xFFFFFFFE.
            // The table still has one slot for each real glyph.
            body.U32(static_cast<uint32_t>(static_cast<int32_t>(f.glyphs.size()) + f.glyphCountDelta));
            const size_t glyphTable = body.Size();
            body.Zeros(4 * f.glyphs.size());
            if (f.hasPage) {
                body.PutSelfOffset(pageField, static_cast<uint32_t>(body.Size()));
                for (int16_t v : f.page)
                    body.U16(static_cast<uint16_t>(v));
            }
            for (size_t g = 0; g < f.glyphs.size(); ++g) {
                const TestGlyph& glyph = f.glyphs[g];
                if (glyph.outside) {
                    // An absolute offset just under 2 GiB, put in without a fixup, and no glyph
                    // record is written for it.
                    body.PutU32(glyphTable + 4 * g, 0x7FFFFFF0u);
                    continue;
                }
                body.PutSelfOffset(glyphTable + 4 * g, static_cast<uint32_t>(body.Size()));
                body.U16(glyph.ch).U16(static_cast<uint16_t>(glyph.x)).U16(static_cast<uint16_t>(glyph.y));
                body.U16(static_cast<uint16_t>(glyph.w)).U16(static_cast<uint16_t>(glyph.h));
                body.U16(static_cast<uint16_t>(glyph.shift)).U16(static_cast<uint16_t>(glyph.offset));
                // The number of kerning pairs closes the fixed part of a glyph, so its length
                // varies with them.
                body.U16(static_cast<uint16_t>(glyph.kerning.size()));
                for (const auto& [ch, amount] : glyph.kerning)
                    body.U16(static_cast<uint16_t>(ch)).U16(static_cast<uint16_t>(amount));
            }
        }
        if (layout != nullptr)
            layout->push_back(where);
    }
    return body;
}

// Defined further down with the other sequence writers; needed here because a sprite can carry a
// sequence record of its own.
void WriteSequenceRecord(CChunkBody& body, const TestSequence& sequence);

// Writes the sprites behind a table of offsets. A record starts with common fields, continues in a
// layout chosen by version and runtime, then holds the body for its kind, and ends with the frame,
// sequence and nine-slice data that its earlier offset fields point to.
CChunkBody& CDataFileWriter::Sprites(const std::vector<TestSprite>& sprites, bool version2Runtime,
                                     std::vector<TestEntryLayout>* layout)
{
    CChunkBody& body = Chunk("SPRT");
    body.U32(static_cast<uint32_t>(sprites.size()));
    const size_t table = body.Size();
    body.Zeros(4 * sprites.size());
    for (size_t i = 0; i < sprites.size(); ++i) {
        const TestSprite& s = sprites[i];
        TestEntryLayout where;
        if (!s.empty) {
            where.entry = body.Size();
            body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(where.entry));
            body.String(s.name).I32(s.width).I32(s.height).I32(s.bboxLeft).I32(s.bboxRight).I32(s.bboxBottom);
            body.I32(s.bboxTop).U32(s.transparent).U32(s.smooth).U32(s.preload).I32(s.bboxMode).I32(s.maskMode);
            body.I32(s.originX).I32(s.originY);
            // Zero means the layout has no such field. It cannot be a real position, because byte
            // 0 of the body belongs to the sprite count.
            size_t sequenceField = 0, nineField = 0;
            // With a chunk index of 0 or more, the frame records live in that other chunk and
            // framesAt gives their body positions, as PageEntries returns them.
            const bool framesElsewhere = s.framesChunk >= 0;
            const auto frameCount = static_cast<uint32_t>(framesElsewhere ? s.framesAt.size() : s.frames.size());
            if (s.version == 0) {
                // With countInBody a zero takes the usual place of the count, and the real count
                // follows it.
                body.U32(s.countInBody ? 0 : frameCount);
                if (s.countInBody)
                    body.U32(frameCount);
            } else {
                // The -1 stands where a version 0 sprite has its frame count, which lets a reader
                // tell the two layouts apart.
                body.I32(-1).I32(s.version).I32(s.kind);
                if (version2Runtime) {
                    body.F32(s.playbackSpeed).I32(s.speedType);
                    if (s.version >= 2) {
                        sequenceField = body.Size();
                        body.U32(0);
                    }
                    if (s.version >= 3) {
                        nineField = body.Size();
                        body.U32(0);
                    }
                    if (s.kind == 0)
                        body.U32(frameCount);
                }
            }
            const size_t frameTable = body.Size();
            if (s.kind == 0) {
                if (framesElsewhere)
                    for (uint32_t at : s.framesAt)
                        body.ChunkOffset(static_cast<size_t>(s.framesChunk), at);
                else
                    body.Zeros(4 * s.frames.size());
                // The delta lets the declared number of masks differ from the number that follows.
                body.I32(static_cast<int32_t>(s.masks.size()) + s.maskCountDelta);
                // Rows are rounded up to whole bytes: a width of 10 gives 17 / 8 = 2 bytes.
                const size_t rowBytes = static_cast<size_t>(s.width + 7) / 8;
                for (const std::vector<uint8_t>& mask : s.masks)
                    for (int32_t y = 0; y < s.height; ++y)
                        for (size_t b = 0; b < rowBytes; ++b) {
                            uint8_t byte = 0;
                            for (size_t k = 0; k < 8; ++k) {
                                const size_t x = b * 8 + k;
                                const size_t at = static_cast<size_t>(y) * static_cast<size_t>(s.width) + x;
                                // The leftmost pixel goes to the highest bit: in a row of 10,
                                // pixel 9 is bit 0x40 of the second byte. The width test keeps the
                                // padding bits from picking up pixels of the next row, and pixels
                                // missing from a short mask count as clear.
                                if (x < static_cast<size_t>(s.width) && at < mask.size() && mask[at] != 0)
                                    byte = static_cast<uint8_t>(byte | (0x80u >> k));
                            }
                            body.U8(byte);
                        }
            } else if (s.kind == 2 && !s.skeletonBody.empty()) {
                for (uint8_t b : s.skeletonBody)
                    body.U8(b);
            } else if (s.vectorBody.empty()) {
                body.U32(0); // a vector format version below 8: no page list
            } else {
                for (uint32_t w : s.vectorBody)
                    body.U32(w);
            }
            // Mask rows and raw bodies can end at any byte, so the records below are brought back
            // to a multiple of four.
            while (body.Size() % 4 != 0)
                body.U8(0);
            // Skipped when the frames are in another chunk, where their records already exist. A
            // frame listed in nullFrames gets no record and keeps a zero in the table.
            for (size_t f = 0; !framesElsewhere && f < s.frames.size(); ++f) {
                if (std::find(s.nullFrames.begin(), s.nullFrames.end(), f) != s.nullFrames.end())
                    continue;
                body.PutSelfOffset(frameTable + 4 * f, static_cast<uint32_t>(body.Size()));
                for (int16_t v : s.frames[f])
                    body.U16(static_cast<uint16_t>(v));
                body.U16(0);
            }
            // The field exists only for version 2 and up under version2Runtime; for other sprites
            // the sequence is left out. Without a record, a 1 and a zero word stand in for it.
            if (s.sequence && sequenceField != 0) {
                body.PutSelfOffset(sequenceField, static_cast<uint32_t>(body.Size()));
                if (s.sequenceRecord.empty())
                    body.U32(1).U32(0);
                else
                    WriteSequenceRecord(body.U32(1), s.sequenceRecord.front());
            }
            if (!s.nineSlice.empty() && nineField != 0) {
                body.PutSelfOffset(nineField, static_cast<uint32_t>(body.Size()));
                for (int32_t w : s.nineSlice)
                    body.I32(w);
            }
        }
        if (layout != nullptr)
            layout->push_back(where);
    }
    return body;
}

// Writes the backgrounds behind a table of offsets, with tile set fields that depend on
// tileSetVersion. The page records come after the last background, not beside their owners.
CChunkBody& CDataFileWriter::Backgrounds(const std::vector<TestBackground>& backgrounds,
                                         std::vector<TestEntryLayout>* layout)
{
    CChunkBody& body = Chunk("BGND");
    body.U32(static_cast<uint32_t>(backgrounds.size()));
    const size_t table = body.Size();
    body.Zeros(4 * backgrounds.size());
    // Collects the offset fields to patch once the records are done, together with the background
    // whose page each one needs.
    std::vector<std::pair<size_t, size_t>> pages; // (page field, background)
    for (size_t i = 0; i < backgrounds.size(); ++i) {
        const TestBackground& b = backgrounds[i];
        TestEntryLayout where;
        if (!b.empty) {
            where.entry = body.Size();
            body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(where.entry));
            body.String(b.name).U32(b.transparent).U32(b.smooth).U32(b.preload);
            // An override is stored as it is and queues no page record, even when hasPage is set.
            if (b.pageOffsetOverride != 0)
                body.U32(b.pageOffsetOverride);
            else {
                if (b.hasPage)
                    pages.emplace_back(body.Size(), i);
                body.U32(0);
            }
            if (b.tileSetVersion >= 1)
                body.U32(b.tileSetVersion);
            if (b.tileSetVersion >= 2) {
                body.U32(b.tileWidth).U32(b.tileHeight).U32(b.borderX).U32(b.borderY).U32(b.columns);
                body.U32(b.framesPerTile).U32(b.tileCount).U32(0);
                // A 64-bit value as two words, low one first: 0x100000002 is written as 2, then 1.
                body.U32(static_cast<uint32_t>(static_cast<uint64_t>(b.frameLength)));
                body.U32(static_cast<uint32_t>(static_cast<uint64_t>(b.frameLength) >> 32));
                // Multiplied in 64 bits so that a large declared tile count does not wrap. Frame
                // words missing from `frames` are written as 0, and with writeFrames off the
                // counts above stay but no words follow.
                const uint64_t words = static_cast<uint64_t>(b.tileCount) * b.framesPerTile;
                for (uint64_t w = 0; b.writeFrames && w < words; ++w)
                    body.U32(w < b.frames.size() ? b.frames[w] : 0);
            }
        }
        if (layout != nullptr)
            layout->push_back(where);
    }
    for (const auto& [field, index] : pages) {
        body.PutSelfOffset(field, static_cast<uint32_t>(body.Size()));
        for (int16_t v : backgrounds[index].page)
            body.U16(static_cast<uint16_t>(v));
        body.U16(0);
    }
    return body;
}

namespace {

// A list of records: u32 count, then the offsets, then each record written by `write`.
template <class T, class F>
void WriteRecordList(CChunkBody& body, size_t offsetField, const std::vector<T>& items, F write)
{
    // The offset is set even for an empty list, which then consists of a zero count. Since
    // positions are read from the body as it grows, `write` may append records of different
    // lengths or nested lists.
    body.PutSelfOffset(offsetField, static_cast<uint32_t>(body.Size()));
    body.U32(static_cast<uint32_t>(items.size()));
    const size_t table = body.Size();
    body.Zeros(4 * items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(body.Size()));
        write(items[i]);
    }
}

} // namespace

// Writes the rooms behind a table of offsets. The fixed part of a room is written first with zeros
// for its list offsets, and the lists are then appended and linked back to those fields.
CChunkBody& CDataFileWriter::Rooms(const std::vector<TestRoom>& rooms, std::vector<TestEntryLayout>* layout)
{
    CChunkBody& body = Chunk("ROOM");
    body.U32(static_cast<uint32_t>(rooms.size()));
    const size_t table = body.Size();
    body.Zeros(4 * rooms.size());
    for (size_t i = 0; i < rooms.size(); ++i) {
        const TestRoom& r = rooms[i];
        TestEntryLayout where;
        if (!r.empty) {
            const size_t at = body.Size();
            where.entry = at;
            body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(at));
            body.String(r.name).String(r.caption).I32(r.width).I32(r.height).I32(r.speed).U32(r.persistent);
            body.U32(r.colour).U32(r.showColour).I32(r.creationCode).U16(r.flags).U16(static_cast<uint16_t>(r.format));
            body.Zeros(16); // list offsets, filled below
            body.U32(r.physics).Zeros(16).F32(r.gravityX).F32(r.gravityY).F32(r.pixelsToMetres);
            body.Zeros(8); // layer and sequence list offsets
            // Nine words and two 16-bit fields come before the list offsets, 40 bytes or 0x28 in
            // all, so the four lists use 0x28 to 0x34. A field added to the fixed part would move
            // these and the offsets at 0x58 and 0x5C.
            WriteRecordList(body, at + 0x28, r.backgrounds, [&](const std::vector<int32_t>& words) {
                for (int32_t w : words)
                    body.I32(w);
            });
            WriteRecordList(body, at + 0x2C, r.views, [&](const std::vector<int32_t>& words) {
                for (int32_t w : words)
                    body.I32(w);
            });
            WriteRecordList(body, at + 0x30, r.instances, [&](const TestRoomInstance& n) {
                body.I32(n.x).I32(n.y).I32(n.object).I32(n.id).I32(n.creationCode).F32(n.xscale).F32(n.yscale);
                body.F32(n.imageSpeed).I32(n.imageIndex).U32(n.colour).F32(n.rotation).I32(n.preCreateCode);
            });
            WriteRecordList(body, at + 0x34, r.tiles, [&](const std::vector<uint32_t>& words) {
                for (uint32_t w : words)
                    body.U32(w);
            });
            // A flat list of indices without an offset table. When there are none its field stays
            // 0, whereas the lists above still get an empty list.
            if (!r.sequences.empty()) {
                body.PutSelfOffset(at + 0x5C, static_cast<uint32_t>(body.Size()));
                body.U32(static_cast<uint32_t>(r.sequences.size()));
                for (int32_t index : r.sequences)
                    body.I32(index);
            }
            WriteRecordList(body, at + 0x58, r.layers, [&](const TestLayer& l) {
                body.String(l.name).I32(l.id).I32(l.kind).I32(l.depth).F32(l.x).F32(l.y).F32(l.hspeed);
                body.F32(l.vspeed).U32(l.visible);
                // The fields above are common to the layers; what follows depends on the kind, and
                // a kind outside 1 to 4 adds nothing.
                if (l.kind == 1) {
                    body.U32(1).U32(0).I32(l.sprite).U32(l.htiled).U32(l.vtiled).U32(l.stretch).U32(l.colour);
                    body.F32(0.0f).F32(1.0f).I32(1);
                } else if (l.kind == 2) {
                    body.U32(static_cast<uint32_t>(l.instances.size()));
                    for (int32_t id : l.instances)
                        body.I32(id);
                } else if (l.kind == 3) {
                    const size_t lists = body.Size();
                    // Three list offsets: the first stays 0, the second always gets the sprite
                    // list and the third is set only when there are sequences.
                    body.Zeros(12);
                    WriteRecordList(body, lists + 4, l.assetSprites, [&](int32_t sprite) {
                        // Tests choose only the sprite; name, position, scale and the other values
                        // are fixed, so a test can expect them.
                        body.String("spr").I32(sprite).I32(10).I32(20).F32(1.0f).F32(1.0f).U32(0xFFFFFFFFu);
                        body.F32(1.0f).I32(1).F32(2.0f).F32(0.0f);
                    });
                    if (!l.assetSequences.empty())
                        WriteRecordList(body, lists + 8, l.assetSequences, [&](const std::array<int32_t, 3>& q) {
                            body.String("seq_element").I32(q[0]).I32(q[1]).I32(q[2]).F32(1.0f).F32(1.0f);
                            body.U32(0xFFFFFFFFu).F32(1.0f).I32(0).F32(0.0f).F32(0.0f);
                        });
                } else if (l.kind == 4) {
                    body.I32(l.tileset).I32(l.width).I32(l.height);
                    // No count is written for the cells, so there should be width * height of them
                    // to agree with the words above.
                    for (uint32_t cell : l.cells)
                        body.U32(cell);
                }
            });
        }
        if (layout != nullptr)
            layout->push_back(where);
    }
    return body;
}

// Produces the finished file in two passes: the first finds where each body and pooled text will
// lie, the second patches the fixups and writes the chunks. The patches go into copies, so the
// bodies keep their placeholders and Build can be called again after more has been added.
std::vector<uint8_t> CDataFileWriter::Build() const
{
    std::vector<uint8_t> file(8, 0);
    std::memcpy(file.data(), "FORM", 4);
    m_offsets.clear();

    // Chunk positions first, then the pool's texts.
    std::vector<uint32_t> bodyAt;
    uint32_t at = 8;
    for (const Entry& entry : m_chunks) {
        // Keeps the position of the tag; offsets are based on the body, 8 bytes further. Bodies of
        // 12 and 20 bytes give tags at 8 and 28, bodies at 16 and 36, and a pool chunk at 56 whose
        // texts start at 64.
        m_offsets.push_back(at);
        bodyAt.push_back(at + 8);
        at += 8 + static_cast<uint32_t>(entry.body.m_bytes.size());
    }
    std::vector<uint8_t> pool;
    std::map<std::string, uint32_t> poolOffsets;
    // Counts on the pool being written directly after the last chunk; anything placed between them
    // would shift the string offsets.
    const uint32_t poolBody = at + 8;
    // Equal texts share one pool entry, because emplace succeeds only for the first of them. "a",
    // "bc", "a" gives a pool of 5 bytes, with "a" at 0 and "bc" at 2.
    for (const Entry& entry : m_chunks)
        for (const auto& fixup : entry.body.m_strings)
            if (poolOffsets.emplace(fixup.text, poolBody + static_cast<uint32_t>(pool.size())).second) {
                pool.insert(pool.end(), fixup.text.begin(), fixup.text.end());
                pool.push_back(0);
            }

    auto put32 = [](std::vector<uint8_t>& bytes, size_t position, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[position + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    for (size_t i = 0; i < m_chunks.size(); ++i) {
        const Entry& entry = m_chunks[i];
        std::vector<uint8_t> bytes = entry.body.m_bytes;
        // The fixups are applied in a fixed order: strings, then self offsets, then references to
        // other chunks. Where two name the same field, the later one stays.
        for (const auto& fixup : entry.body.m_strings)
            put32(bytes, fixup.position, poolOffsets[fixup.text]);
        for (const auto& fixup : entry.body.m_self)
            put32(bytes, fixup.position, bodyAt[i] + fixup.target);
        for (const auto& fixup : entry.body.m_chunkRefs)
            put32(bytes, fixup.position, fixup.chunk < bodyAt.size() ? bodyAt[fixup.chunk] + fixup.target : 0);
        const size_t start = file.size();
        file.resize(start + 8);
        std::memcpy(file.data() + start, entry.tag, 4);
        // A declared length changes only this field; the real bytes follow, so the positions
        // computed above still hold.
        put32(file, start + 4, entry.declared ? entry.declaredLength : static_cast<uint32_t>(bytes.size()));
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    // A file without string fixups gets no pool chunk at all.
    if (!pool.empty()) {
        const size_t start = file.size();
        file.resize(start + 8);
        std::memcpy(file.data() + start, "DAFL", 4);
        put32(file, start + 4, static_cast<uint32_t>(pool.size()));
        file.insert(file.end(), pool.begin(), pool.end());
    }
    // The length leaves out the FORM tag and the length field itself: 100 bytes give 92, or 88
    // with a delta of -4. Signed arithmetic lets the delta be negative.
    put32(file, 4, static_cast<uint32_t>(static_cast<int64_t>(file.size()) - 8 + m_formDelta));
    return file;
}

CChunkBody& CDataFileWriter::Sounds(const std::vector<TestSound>& sounds)
{
    CChunkBody& body = Chunk("SOND");
    body.U32(static_cast<uint32_t>(sounds.size()));
    const size_t table = body.Size();
    body.Zeros(4 * sounds.size());
    for (size_t i = 0; i < sounds.size(); ++i) {
        const TestSound& s = sounds[i];
        // An empty sound keeps its index but has a zero offset and no record.
        if (s.empty)
            continue;
        body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(body.Size()));
        body.String(s.name)
            .I32(s.kind)
            .U32(0)
            .String(s.fileName)
            .U32(0)
            .F32(s.volume)
            .U32(0)
            .I32(s.group)
            .I32(s.audioIndex);
    }
    return body;
}

// A record is a single word, the offset of the group's name, reached through the table like the
// larger records.
CChunkBody& CDataFileWriter::AudioGroups(const std::vector<std::string>& names)
{
    CChunkBody& body = Chunk("AGRP");
    body.U32(static_cast<uint32_t>(names.size()));
    const size_t table = body.Size();
    body.Zeros(4 * names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(body.Size()));
        body.String(names[i]);
    }
    return body;
}

CChunkBody& CDataFileWriter::AudioData(const std::vector<std::vector<uint8_t>>& entries, const std::vector<bool>& empty)
{
    CChunkBody& body = Chunk("AUDO");
    body.U32(static_cast<uint32_t>(entries.size()));
    const size_t table = body.Size();
    body.Zeros(4 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // `empty` may be shorter than `entries`; those beyond its end are written. A marked entry
        // has a zero offset, unlike one without bytes, which gets an offset to a length of 0.
        if (i < empty.size() && empty[i])
            continue;
        // Sound bytes can have any length, so padding goes in before the entry's position is read;
        // otherwise the offset would point at the padding.
        while (body.Size() % 4 != 0)
            body.U8(0);
        body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(body.Size()));
        body.U32(static_cast<uint32_t>(entries[i].size()));
        if (!entries[i].empty())
            body.Bytes(entries[i].data(), entries[i].size());
    }
    return body;
}

// Builds a WAV image in memory: the RIFF head, a 16-byte format chunk, the extra chunks and then
// the samples. The samples are written in the order given, so with several channels they must
// already be interleaved.
std::vector<uint8_t> TestWavImage(uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<int16_t>& samples,
                                  const std::vector<std::pair<std::string, std::vector<uint8_t>>>& extraChunks,
                                  uint16_t formatTag)
{
    std::vector<uint8_t> out;
    out.reserve(64 + samples.size() * 2);
    auto u16 = [&out](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto tag = [&out](const char* t) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(t[i]));
    };
    const uint32_t bytesPerSample = bits / 8;
    tag("RIFF");
    u32(0); // size, patched below
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(formatTag);
    u16(channels);
    u32(rate);
    // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
    u32(rate * channels * bytesPerSample);
    u16(channels * bytesPerSample);
    u16(bits);
    for (const auto& [id, bytes] : extraChunks) {
        // The id needs four characters, as `tag` reads that many.
        tag(id.c_str());
        u32(static_cast<uint32_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
        // RIFF chunks start at even positions. The extra byte is not part of the size written
        // above.
        if (bytes.size() % 2 != 0)
            out.push_back(0);
    }
    tag("data");
    u32(static_cast<uint32_t>(samples.size() * bytesPerSample));
    for (int16_t v : samples) {
        if (bits == 8) {
            // WAV stores 8-bit samples unsigned with silence at 128: -128 becomes 0, 0 becomes
            // 128, and values outside -128 to 127 are clamped.
            const int x = v + 128;
            out.push_back(static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x));
        } else {
            u16(static_cast<uint16_t>(v));
        }
    }
    // Leaves out the RIFF tag and this field. Two 16-bit mono samples without extra chunks make 48
    // bytes, so 40 is stored.
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return out;
}

// Writes the page entries and returns where each one starts in the chunk's body. Those positions
// hold before Build, so they can serve as the framesAt of a sprite whose framesChunk is this
// chunk's index.
std::vector<uint32_t> CDataFileWriter::PageEntries(const std::vector<TestPageEntry>& entries)
{
    CChunkBody& body = Chunk("TPAG");
    body.U32(static_cast<uint32_t>(entries.size()));
    const size_t table = body.Size();
    body.Zeros(4 * entries.size());
    std::vector<uint32_t> positions;
    positions.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto at = static_cast<uint32_t>(body.Size());
        positions.push_back(at);
        body.PutSelfOffset(table + 4 * i, at);
        for (int16_t v : entries[i])
            body.U16(static_cast<uint16_t>(v));
        body.U16(0);
    }
    return positions;
}

// Writes the page records first and the images after them, so each record's image field is noted
// in the first loop and patched in the second. No image length is stored.
CChunkBody& CDataFileWriter::TexturePages(const std::vector<std::vector<uint8_t>>& images, bool version2Runtime,
                                          uint32_t flags)
{
    CChunkBody& body = Chunk("TXTR");
    body.U32(static_cast<uint32_t>(images.size()));
    const size_t table = body.Size();
    body.Zeros(4 * images.size());
    std::vector<size_t> imageFields;
    for (size_t i = 0; i < images.size(); ++i) {
        body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(body.Size()));
        body.U32(flags);
        if (version2Runtime)
            body.U32(0);
        imageFields.push_back(body.Size());
        body.U32(0);
    }
    for (size_t i = 0; i < images.size(); ++i) {
        // Each image starts at a multiple of 128 within the body. For a single page, the count,
        // table and record take 16 bytes, or 20 with the extra word, so its image starts at 128
        // either way.
        while (body.Size() % 128 != 0)
            body.U8(0);
        body.PutSelfOffset(imageFields[i], static_cast<uint32_t>(body.Size()));
        body.Bytes(images[i].data(), images[i].size());
    }
    return body;
}

// Three nested levels, packages, files and functions, each with a count, a reserved offset table
// and then its records. A slot is patched just before its record is written, so a record may have
// any length.
CChunkBody& CDataFileWriter::Extensions(const std::vector<TestExtensionPackage>& packages)
{
    CChunkBody& body = Chunk("EXTN");
    body.U32(static_cast<uint32_t>(packages.size()));
    const size_t table = body.Size();
    body.Zeros(4 * packages.size());
    for (size_t p = 0; p < packages.size(); ++p) {
        const TestExtensionPackage& package = packages[p];
        if (package.empty)
            continue;
        body.PutSelfOffset(table + 4 * p, static_cast<uint32_t>(body.Size()));
        body.String(package.first).String(package.second).String(package.third);
        body.U32(static_cast<uint32_t>(package.files.size()));
        const size_t files = body.Size();
        body.Zeros(4 * package.files.size());
        for (size_t f = 0; f < package.files.size(); ++f) {
            const TestExtensionFile& file = package.files[f];
            body.PutSelfOffset(files + 4 * f, static_cast<uint32_t>(body.Size()));
            body.String(file.fileName).String(file.finalFunction).String(file.initFunction).U32(file.kind);
            body.U32(static_cast<uint32_t>(file.functions.size()));
            const size_t functions = body.Size();
            body.Zeros(4 * file.functions.size());
            for (size_t n = 0; n < file.functions.size(); ++n) {
                const TestExtensionFunction& function = file.functions[n];
                body.PutSelfOffset(functions + 4 * n, static_cast<uint32_t>(body.Size()));
                body.String(function.name).I32(function.id).U32(function.kind).U32(function.resultKind);
                // The argument count comes last because the kinds that follow it make the record's
                // length vary.
                body.String(function.externalName).U32(static_cast<uint32_t>(function.argumentKinds.size()));
                for (uint32_t kind : function.argumentKinds)
                    body.U32(kind);
            }
        }
    }
    return body;
}

// ---- Animation curves and sequences ----------------------------------------------------------

namespace {

// Channels and points stand in line behind their counts, without offset tables, so a reader has to
// go through them in order. Curves in their own chunk and curves embedded in tracks share this
// layout.
void WriteCurveChannels(CChunkBody& body, const std::vector<TestCurveChannel>& channels)
{
    body.U32(static_cast<uint32_t>(channels.size()));
    for (const TestCurveChannel& c : channels) {
        body.String(c.name).I32(c.type).I32(c.iterations).U32(static_cast<uint32_t>(c.points.size()));
        for (const TestCurvePoint& p : c.points)
            body.F32(p.x).F32(p.value).F32(p.inX).F32(p.inY).F32(p.outX).F32(p.outY);
    }
}

void WriteEmbeddedCurve(CChunkBody& body, const std::vector<TestCurveChannel>& channels)
{
    // The same word that AnimCurves writes after a curve's name; an embedded curve is that record
    // without the name.
    body.U32(0);
    WriteCurveChannels(body, channels);
}

// Ends with the channel count, so the caller must follow it with exactly that many entries.
void WriteKeyHead(CChunkBody& body, const TestSequenceKeyframe& key)
{
    body.F32(key.frame)
        .F32(key.length)
        .U32(key.stretch)
        .U32(key.disabled)
        .U32(static_cast<uint32_t>(key.channels.size()));
}

void WriteEventKeys(CChunkBody& body, const std::vector<TestSequenceKeyframe>& keys, bool moments)
{
    body.U32(static_cast<uint32_t>(keys.size()));
    for (const TestSequenceKeyframe& key : keys) {
        WriteKeyHead(body, key);
        for (const TestSequenceKey& entry : key.channels) {
            body.I32(entry.channel);
            // The two lists differ only here: a moment has a zero word and one text, a message
            // entry has a count and that many texts.
            if (moments) {
                body.U32(0).String(entry.text);
            } else {
                body.U32(static_cast<uint32_t>(entry.messages.size()));
                for (const std::string& message : entry.messages)
                    body.String(message);
            }
        }
    }
}

// Writes a track and, by recursion, its child tracks. The children come before the track's own
// keys, so a reader must finish them before it reaches the keys.
void WriteTrack(CChunkBody& body, const TestSequenceTrack& track)
{
    // Tests name the type without its KZ prefix, and the comparisons below use that shorter form.
    body.String("KZ" + track.type).String(track.name).I32(track.parameterId).I32(track.traits).U32(track.parameterFlag);
    body.U32(static_cast<uint32_t>(track.tags.size())).U32(static_cast<uint32_t>(track.ownedCurves.size()));
    body.U32(static_cast<uint32_t>(track.tracks.size()));
    for (const auto& [kind, link] : track.tags) {
        body.U32(kind);
        // Only a tag of kind 0 is followed by a link word.
        if (kind == 0)
            body.I32(link);
    }
    for (const std::vector<TestCurveChannel>& curve : track.ownedCurves) {
        body.String("KZAnimCurve");
        WriteEmbeddedCurve(body, curve);
    }
    for (const TestSequenceTrack& child : track.tracks)
        WriteTrack(body, child);
    const std::string& type = track.type;
    // Group tracks and types that start with ClipMask end after their children, with no key count
    // at all; keys given for them are not written.
    if (type == "GroupTrack" || type.rfind("ClipMask", 0) == 0)
        return;
    const bool real = type == "RealTrack";
    const bool colour = type == "ColourTrack";
    if (real || colour)
        body.U32(track.interpolation);
    body.U32(static_cast<uint32_t>(track.keys.size()));
    for (const TestSequenceKeyframe& key : track.keys) {
        WriteKeyHead(body, key);
        for (const TestSequenceKey& entry : key.channels) {
            // The fields after the channel depend on the track's type: three words for audio, a
            // value or colour with curve data, a text, or a single index for the remaining types.
            body.I32(entry.channel);
            if (type == "AudioTrack") {
                body.I32(entry.index).I32(entry.emitter).I32(entry.mode);
            } else if (real || colour) {
                if (real)
                    body.F32(entry.value);
                else
                    body.U32(entry.colour);
                // The flag says whether an embedded curve follows the curve index. The index is
                // written in both cases.
                body.U32(entry.embedded.empty() ? 0u : 1u).I32(entry.curveIndex);
                if (!entry.embedded.empty())
                    WriteEmbeddedCurve(body, entry.embedded);
            } else if (type == "StringTrack") {
                body.String(entry.text);
            } else {
                body.I32(entry.index);
            }
        }
    }
}

} // namespace

// The record shared by the sequence chunk and by sprites with a sequence of their own. Its parts
// follow each other without offsets, so their order is the format: head, messages, tracks, event
// scripts, moments.
void WriteSequenceRecord(CChunkBody& body, const TestSequence& s)
{
    body.String(s.name).I32(s.playbackMode).F32(s.playbackSpeed).I32(s.speedType).F32(s.length);
    body.I32(s.originX).I32(s.originY).F32(s.volume);
    WriteEventKeys(body, s.messages, false);
    body.U32(static_cast<uint32_t>(s.tracks.size()));
    for (const TestSequenceTrack& track : s.tracks)
        WriteTrack(body, track);
    body.U32(static_cast<uint32_t>(s.eventScripts.size()));
    for (const auto& [event, function] : s.eventScripts)
        body.I32(event).String(function);
    WriteEventKeys(body, s.moments, true);
}

CChunkBody& CDataFileWriter::AnimCurves(const std::vector<TestCurve>& curves, std::vector<TestEntryLayout>* layout)
{
    CChunkBody& body = Chunk("ACRV");
    // A leading 1 stands before the count, so this table starts at 8 rather than at 4 as in the
    // chunks without such a word.
    body.U32(1).U32(static_cast<uint32_t>(curves.size()));
    const size_t table = body.Size();
    body.Zeros(4 * curves.size());
    for (size_t i = 0; i < curves.size(); ++i) {
        TestEntryLayout where;
        if (!curves[i].empty) {
            where.entry = body.Size();
            body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(where.entry));
            body.String(curves[i].name).U32(0);
            WriteCurveChannels(body, curves[i].channels);
        }
        // Empty curves also add an element, which keeps the layout's indices equal to those of
        // `curves`.
        if (layout != nullptr)
            layout->push_back(where);
    }
    return body;
}

// Writes the leading 1 once for the whole chunk, while a sprite puts it before its own record.
// Behind the offset table the records are the same.
CChunkBody& CDataFileWriter::Sequences(const std::vector<TestSequence>& sequences, std::vector<TestEntryLayout>* layout)
{
    CChunkBody& body = Chunk("SEQN");
    body.U32(1).U32(static_cast<uint32_t>(sequences.size()));
    const size_t table = body.Size();
    body.Zeros(4 * sequences.size());
    for (size_t i = 0; i < sequences.size(); ++i) {
        const TestSequence& s = sequences[i];
        TestEntryLayout where;
        if (!s.empty) {
            where.entry = body.Size();
            body.PutSelfOffset(table + 4 * i, static_cast<uint32_t>(where.entry));
            WriteSequenceRecord(body, s);
        }
        if (layout != nullptr)
            layout->push_back(where);
    }
    return body;
}
