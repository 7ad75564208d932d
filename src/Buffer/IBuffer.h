#pragma once
// IBuffer: the engine's byte buffer. A block of bytes with a read/write position, an alignment,
// a kind and a used size, read and written in typed little-endian values. The buffer_* built-ins
// work on it (Buffer_Manager), and so do the saved games, the secure ds_map forms and the
// asynchronous events that carry a buffer.
//
// Kinds: fixed (a write that does not fit is refused), grow (writes past the end enlarge the
// buffer), wrap (positions and writes run round to the start as if the buffer repeated itself),
// fast (Buffer_Fast: unsigned bytes only, no alignment) and vbuffer (as fixed).
//
// Alignment is a power of two from 1 to 1024. Every typed Read and Write first moves the
// position up so that position + wrap phase is a multiple of it; the wrap phase of a wrap buffer
// is the stream offset of byte 0 modulo the alignment, so values keep their alignment across
// wrap-arounds. Peek, Poke, WriteArray, the block transfers and Fill's start are never aligned.
//
// Nothing here raises an error except the argument readers while a script value is encoded;
// operations return codes and leave the buffer unchanged where nothing fits. Every size and
// position is a signed 32-bit number; arithmetic on them is done in 64 bits so that huge seeks,
// sizes or counts are refused instead of overflowing.
//
// A buffer has no lock: it belongs to the thread that holds it.

#include <cstdint>

#include "Code/RValue.h"

enum BufferKind : int32_t
{
    BUFFER_FIXED = 0,
    BUFFER_GROW = 1,
    BUFFER_WRAP = 2,
    BUFFER_FAST = 3,
    BUFFER_VBUFFER = 4,
};

enum BufferDataType : int32_t
{
    BUFFER_U8 = 1,
    BUFFER_S8 = 2,
    BUFFER_U16 = 3,
    BUFFER_S16 = 4,
    BUFFER_U32 = 5,
    BUFFER_S32 = 6,
    BUFFER_F16 = 7,
    BUFFER_F32 = 8,
    BUFFER_F64 = 9,
    BUFFER_BOOL = 10,
    BUFFER_STRING = 11,
    BUFFER_U64 = 12,
    BUFFER_TEXT = 13,
};

enum BufferSeekBase : int32_t
{
    BUFFER_SEEK_START = 0,
    BUFFER_SEEK_RELATIVE = 1,
    BUFFER_SEEK_END = 2,
};

// Results of the typed operations.
constexpr int32_t kBufferOk = 0;
constexpr int32_t kBufferBadType = -1;     // Write: bad type or no text; Read: outside or bad type
constexpr int32_t kBufferNoFit = -2;       // the value does not fit
constexpr int32_t kBufferReadOutside = -3; // the real a failed Read leaves in its out value
constexpr int32_t kBufferNotU8 = -4;       // WriteArray and Buffer_Fast take u8 only

constexpr int32_t kBufferMaxAlignment = 1024;
// The largest buffer: its block (size + alignment) still has a 32-bit size.
constexpr int32_t kBufferMaxSize = INT32_MAX - kBufferMaxAlignment;

// While one lives, the value handed to Write, Poke and Fill is argument `index` of the running
// built-in (it points into the argument array), so that a value of the wrong kind is reported
// with its own argument number. Outside one a value counts as argument 1.
class BufferValueArgumentScope
{
public:
    explicit BufferValueArgumentScope(int index);
    ~BufferValueArgumentScope();
    BufferValueArgumentScope(const BufferValueArgumentScope&) = delete;
    BufferValueArgumentScope& operator=(const BufferValueArgumentScope&) = delete;

private:
    int m_previous;
};

// The fixed size of a type: 1 for u8, s8 and bool, 2 for u16, s16 and f16, 4 for u32, s32 and
// f32, 8 for f64 and u64, 0 for string, text and anything else.
int32_t Buffer_SizeOfType(int32_t type);
// IEEE 754 binary16 conversions as the buffers store them.
uint16_t Buffer_FloatToHalf(float value);
float Buffer_HalfToFloat(uint16_t half);
// The alignment a request becomes: the smallest power of two not below it, 1 to 1024.
int32_t Buffer_RoundAlignment(int32_t alignment);

class IBuffer
{
public:
    // A zero-filled buffer of `size` bytes (0 .. kBufferMaxSize; others make a buffer of size 0).
    IBuffer(int32_t size, int32_t kind, int32_t alignment);
    // An empty buffer: size 0, alignment 1, kind grow, no block.
    IBuffer();
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Makes the buffer use `memory` (size bytes) as it is given: nothing allocated or copied; the
    // buffer frees it when `owns` is set. The old block is released first.
    void InitOverMemory(void* memory, int32_t size, int32_t kind, int32_t alignment, bool owns);
    // Back to the empty state (size 0, alignment 1, kind grow, no block).
    void InitEmpty();

    // ---- Typed access ----
    virtual int32_t Write(int32_t type, const RValue* value);
    virtual int32_t WriteArray(int32_t type, const uint8_t* source, int32_t count);
    virtual int32_t Read(int32_t type, RValue* out);
    virtual int32_t Seek(int32_t base, int32_t offset);
    virtual void Peek(int32_t offset, int32_t type, RValue* out);
    virtual void Poke(int32_t offset, int32_t type, const RValue* value);

    // ---- Files, codecs and digests ----
    virtual bool Save(const char* name, int32_t offset, int32_t size);
    virtual int32_t Load(const char* name, int32_t sourceOffset, int32_t size, int32_t destinationOffset);
    virtual void Base64Encode(RValue* out, int32_t offset, int32_t size);
    virtual int32_t Base64Decode(const char* text, int32_t destinationOffset, int32_t size);
    virtual void MD5(RValue* out, int32_t offset, int32_t size);
    virtual void SHA1(RValue* out, int32_t offset, int32_t size);
    virtual void CRC32(RValue* out, int32_t offset, int32_t size);

    // ---- Whole-buffer operations ----
    // A new size (negative sizes and sizes above kBufferMaxSize change nothing).
    virtual void Resize(int32_t size);
    virtual void Copy(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset);
    virtual void Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t elementLength,
                      bool zeroGaps);
    // A new memory-manager block of zlib data for a range of the used bytes, its length in
    // *length; null for an empty range or when zlib fails.
    virtual uint8_t* Compress(int32_t offset, int32_t size, int32_t* length);
    // A new memory-manager block of the inflated used bytes, its length in *length; null (with
    // a line on the debug console) for data that is not a whole zlib stream.
    virtual uint8_t* Decompress(int32_t* length);

    // ---- Engine-side helpers ----
    // stdio-style transfers at the position; the bytes moved.
    int32_t ReadBlock(void* destination, int32_t elementSize, int32_t count);
    int32_t WriteBlock(const void* source, int32_t elementSize, int32_t count);
    // Writes a text as buffer_string (null: the one-character text of code 4); Write's result.
    int32_t WriteString(const char* text);
    // A buffer_string read: a new memory-manager text, or null when nothing was read.
    char* ReadString();
    // Buffer_CopyFromMemory into this buffer with grow and wrap after its kind; 1, or 0 for null.
    int32_t CopyIn(const uint8_t* bytes, int32_t length, int32_t sourceOffset, int32_t size, int32_t destinationOffset);
    // A new memory-manager block holding a range of the used bytes (offset clamped into the used
    // part, size -1 up to its end); *block null and *size 0 for an empty range.
    void CopyOut(uint8_t** block, int32_t* size, int32_t offset, int32_t length);

    // Raises the used size to `end` (at most the size).
    void RaiseUsed(int64_t end);

    uint8_t* m_rawBlock = nullptr;
    int32_t m_blockSize = 0;
    uint8_t* m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_alignment = 1;
    int32_t m_kind = BUFFER_GROW;
    int32_t m_position = 0;
    int32_t m_usedSize = 0;
    int32_t m_wrapPhase = 0;
    RValue m_scratch;
    bool m_ownsMemory = true;
    int32_t m_users = 0;
    // Readers of the bytes in place (sounds playing them): while above 0 the block is never
    // moved or freed by a resize.
    int32_t m_inPlaceReaders = 0;

protected:
    // Moves the position to the alignment and, for a wrap buffer, back inside the buffer.
    void AlignPosition();
    // Frees the block when owned.
    void ReleaseBlock();
};

// Kinds fixed, grow, wrap and vbuffer.
class Buffer_Standard : public IBuffer
{
public:
    using IBuffer::IBuffer;
};

// Kind fast: single unsigned bytes, no alignment.
class Buffer_Fast : public IBuffer
{
public:
    using IBuffer::IBuffer;
    ~Buffer_Fast() override = default;
    int32_t Write(int32_t type, const RValue* value) override;
    int32_t Read(int32_t type, RValue* out) override;
    void Peek(int32_t offset, int32_t type, RValue* out) override;
    void Poke(int32_t offset, int32_t type, const RValue* value) override;
};

// The one copy routine: `size` bytes (negative: the whole source) of `source` from
// `sourceOffset` into the buffer at `destinationOffset`. With `grow` a grow buffer is enlarged to
// hold them; with `wrapDestination` the copy runs round the buffer's end, with `wrapSource`
// round the source's end. The destination position after the copy, or -1 when nothing was
// copied.
int32_t Buffer_CopyFromMemory(IBuffer* buffer, const uint8_t* source, int32_t sourceLength, int32_t sourceOffset,
                              int32_t size, int32_t destinationOffset, bool grow, bool wrapDestination,
                              bool wrapSource);
// The same rules between two plain blocks; the end position or -1.
int32_t Memory_CopyWithWrap(uint8_t* destination, int32_t destinationLength, const uint8_t* source,
                            int32_t sourceLength, int32_t sourceOffset, int32_t size, int32_t destinationOffset,
                            bool wrapDestination, bool wrapSource);
