// The buffer built-ins through the function table: the index table, bad-index and argument
// errors with their texts, reads outside, compression, base64, files with the sandbox,
// asynchronous saves and loads with their groups and events, the secure ds_map forms and the
// buffer an asynchronous event deletes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Function/BuiltinCall.h"
#include "Code/Async_Queue.h"
#include "Code/DsContainers.h"
#include "Function/Function_Buffer.h"
#include "Run/Run_Wiring.h"
#include "support/FileAreas.h"
#include "support/OutputCapture.h"

using namespace builtin_call;

namespace {

// Calls a built-in that sets no result.
void Do(const char* name, std::vector<RValue> args)
{
    // The result is released even though the caller expects none, so a built-in that does return
    // something owning memory does not leak it.
    RValue result = Call(name, std::move(args));
    RValue_Free(&result);
}

// Runs buffer built-ins by name through the function table, as a script call would. Both the table
// and the buffers are global, so each test rebuilds the former and empties the latter, which is
// why the first buffer a test creates has index 0.
class BufferBuiltins : public testing::Test
{
protected:
    void SetUp() override
    {
        // The table is emptied before registering, so only the buffer built-ins and what the
        // wiring adds are present. Buffers and the built-ins' own state, such as an open group,
        // are cleared as well.
        Function_FreeAll();
        Function_Buffer_Register();
        Wiring_InstallBuffers();
        Buffer_FreeAll();
        Buffer_FreeBuiltinState();
    }
    void TearDown() override
    {
        // Buffers and their state are released before the function table that was used to create
        // them.
        Buffer_FreeAll();
        Buffer_FreeBuiltinState();
        Function_FreeAll();
    }
    // Gives the new index, or -1 when the creation is refused while errors are captured. The
    // defaults suit tests that only need some buffer: it grows and has no alignment padding.
    static int32_t Create(int32_t size, int32_t kind = BUFFER_GROW, int32_t alignment = 1)
    {
        return static_cast<int32_t>(CallReal("buffer_create", {Real(size), Real(kind), Real(alignment)}));
    }
    // Returns the status of the write: 0 when stored, -1 for an unknown type or a bad index, and
    // -2 when the value does not fit.
    static double Write(int32_t b, int32_t type, RValue value)
    {
        return CallReal("buffer_write", {Real(b), Real(type), value});
    }
    // Returns the whole storage, not just the used part, so unwritten bytes show up as well. The
    // length is passed explicitly because the data may contain zero bytes, and a missing buffer
    // gives a marker text instead of a crash.
    static std::string Bytes(int32_t b)
    {
        IBuffer* buffer = Buffer_GetByIndex(b);
        return buffer != nullptr
                   ? std::string(reinterpret_cast<char*>(buffer->m_data), static_cast<size_t>(buffer->m_size))
                   : "<none>";
    }
    // Runs a call and returns what it printed on standard output (the debug console).
    template <typename Fn>
    static std::string Printed(Fn&& fn)
    {
        // The capture must exist before fn runs and be finished after it, or part of the output
        // would be missed. Since only the text is returned, callers pass results out through
        // captured references.
        COutputCapture capture(STDOUT_FILENO);
        fn();
        return capture.Finish();
    }
};

// ---- The table -----------------------------------------------------------------------------------

TEST_F(BufferBuiltins, IndicesStartAtZeroAreReusedAndTheTableDoubles)
{
    // No storage exists until the first creation, which allocates 32 slots at once.
    EXPECT_EQ(Buffer_TableCapacity(), 0);
    EXPECT_EQ(Create(4), 0);
    EXPECT_EQ(Buffer_TableCapacity(), 32);
    Do("buffer_delete", {Real(0)});
    EXPECT_EQ(Create(4), 0);
    // Slot 0 is already taken, so indices 1 to 31 fill the table exactly without growing it. The
    // next creation finds no free slot, doubles the table to 64 and gets index 32.
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(Create(1), i);
    EXPECT_EQ(Buffer_TableCapacity(), 32);
    EXPECT_EQ(Create(1), 32);
    EXPECT_EQ(Buffer_TableCapacity(), 64);
    EXPECT_EQ(Buffer_CountLive(), 33);
    // Slots 33 to 63 are free too, but the lowest free index, 7, is handed out first. A script
    // that keeps a deleted index may therefore later reach a different buffer.
    Do("buffer_delete", {Real(7)});
    EXPECT_EQ(Create(1), 7);
    // 64 is the first index beyond the doubled table, and -1 lies before it. Both give null and
    // are never used to address a slot.
    EXPECT_EQ(Buffer_GetByIndex(64), nullptr);
    EXPECT_EQ(Buffer_GetByIndex(-1), nullptr);
}

TEST_F(BufferBuiltins, CreateChecksItsArguments)
{
    // ErrorOf returns the text of the raised error, which is compared in full because the wording
    // is part of what is being tested.
    EXPECT_EQ(ErrorOf("buffer_create", {Real(-1), Real(0), Real(1)}), "buffer_create: Illegal size -1");
    EXPECT_EQ(ErrorOf("buffer_create", {Real(8), Real(0), Real(0)}), "buffer_create: Illegal alignment size 0");
    EXPECT_EQ(ErrorOf("buffer_create", {Real(8), Real(0), Real(2048)}), "buffer_create: Illegal alignment size 2048");
    EXPECT_EQ(ErrorOf("buffer_create", {Real(8), Real(5), Real(1)}),
              "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
              "buffer_vbuffer");
    EXPECT_EQ(ErrorOf("buffer_create", {Real(8), Real(-1), Real(1)}).substr(0, 19), "Unknown buffer type");
    // The largest 32-bit integer is refused as a size although it fits the type, so the upper
    // limit lies below it.
    EXPECT_EQ(ErrorOf("buffer_create", {Real(2147483647.0), Real(0), Real(1)}),
              "buffer_create: Illegal size 2147483647");
    EXPECT_EQ(Buffer_CountLive(), 0) << "a refused kind leaves its slot free";
    {
        // With errors captured the call returns to its caller, which makes the -1 result visible.
        ErrorCaptureScope capture;
        EXPECT_EQ(CallReal("buffer_create", {Real(-1), Real(0), Real(1)}), -1);
    }
    // An alignment that is not a power of two is rounded up to the next one, so 3 becomes 4.
    const int32_t b = Create(8, BUFFER_WRAP, 3);
    EXPECT_EQ(CallReal("buffer_get_alignment", {Real(b)}), 4);
    EXPECT_EQ(CallReal("buffer_get_type", {Real(b)}), BUFFER_WRAP);
    EXPECT_EQ(CallReal("buffer_get_size", {Real(b)}), 8);
    EXPECT_EQ(ErrorOf("buffer_create", {Real(8)}), "incorrect number of arguments to buffer_create");
}

// Every built-in that names a buffer reports a bad index the same way.
TEST_F(BufferBuiltins, BadIndicesAreReported)
{
    // Only slot 0 is occupied, while the table already has 32 slots. Indices 5 and 9 are thus
    // inside the table but empty, and -1 further down covers an index outside it.
    Create(4);
    // Several calls also name a file or surface that does not exist. The expected text is still
    // the index error, so the index has to be checked before the other arguments are used.
    const std::vector<std::pair<const char*, std::vector<RValue>>> calls = {
        {"buffer_write", {Real(5), Real(1), Real(1)}},
        {"buffer_read", {Real(5), Real(1)}},
        {"buffer_poke", {Real(5), Real(0), Real(1), Real(1)}},
        {"buffer_peek", {Real(5), Real(0), Real(1)}},
        {"buffer_seek", {Real(5), Real(0), Real(0)}},
        {"buffer_tell", {Real(5)}},
        {"buffer_save", {Real(5), Str("x")}},
        {"buffer_save_ext", {Real(5), Str("x"), Real(0), Real(1)}},
        {"buffer_load_ext", {Real(5), Str("x"), Real(0)}},
        {"buffer_load_partial", {Real(5), Str("x"), Real(0), Real(1), Real(0)}},
        {"buffer_save_async", {Real(5), Str("x"), Real(0), Real(1)}},
        {"buffer_load_async", {Real(5), Str("x"), Real(0), Real(1)}},
        {"buffer_get_size", {Real(5)}},
        {"buffer_get_address", {Real(5)}},
        {"buffer_fill", {Real(5), Real(0), Real(1), Real(0), Real(1)}},
        {"buffer_resize", {Real(5), Real(1)}},
        {"buffer_md5", {Real(5), Real(0), Real(-1)}},
        {"buffer_sha1", {Real(5), Real(0), Real(-1)}},
        {"buffer_crc32", {Real(5), Real(0), Real(-1)}},
        {"buffer_base64_encode", {Real(5), Real(0), Real(-1)}},
        {"buffer_base64_decode_ext", {Real(5), Str("QQ=="), Real(0)}},
        {"buffer_get_surface", {Real(5), Real(0), Real(0)}},
        {"buffer_set_surface", {Real(5), Real(0), Real(0)}},
        {"buffer_set_used_size", {Real(5), Real(1)}},
    };
    for (const auto& [name, args] : calls)
        EXPECT_EQ(ErrorOf(name, args), "Illegal Buffer Index 5") << name;
    EXPECT_EQ(ErrorOf("buffer_read", {Real(-1), Real(1)}), "Illegal Buffer Index -1");
    // Compression and decompression have a wording of their own that leaves out the index.
    EXPECT_EQ(ErrorOf("buffer_compress", {Real(9), Real(0), Real(-1)}),
              "Error in buffer_compress(): Illegal Buffer Index");
    EXPECT_EQ(ErrorOf("buffer_decompress", {Real(9)}), "Error in buffer_decompress(): Illegal Buffer Index");
    // Copy checks the source first, then the destination, and then whether the two are the same.
    // The last call uses buffer 0 for both, so only the third check can fail.
    EXPECT_EQ(ErrorOf("buffer_copy", {Real(9), Real(0), Real(1), Real(0), Real(0)}), "Illegal Source Buffer Index 9");
    EXPECT_EQ(ErrorOf("buffer_copy", {Real(0), Real(0), Real(1), Real(9), Real(0)}),
              "Illegal Destination Buffer Index 9");
    EXPECT_EQ(ErrorOf("buffer_copy", {Real(0), Real(0), Real(1), Real(0), Real(0)}),
              "Source and Destination buffers can't be the same");
    EXPECT_EQ(ErrorOf("buffer_delete", {Real(5)}), "") << "deleting nothing is quiet";
    // With errors captured the results are the defaults.
    ErrorCaptureScope capture;
    // The default differs by built-in: the write, seek, tell and size calls give -1, while a read
    // gives 0, which could also be real data.
    EXPECT_EQ(CallReal("buffer_write", {Real(5), Real(1), Real(1)}), -1);
    EXPECT_EQ(CallReal("buffer_seek", {Real(5), Real(0), Real(0)}), -1);
    EXPECT_EQ(CallReal("buffer_tell", {Real(5)}), -1);
    EXPECT_EQ(CallReal("buffer_get_size", {Real(5)}), -1);
    EXPECT_EQ(CallReal("buffer_read", {Real(5), Real(1)}), 0);
}

TEST_F(BufferBuiltins, ExistsTypeAndAlignmentNeverRaise)
{
    // These queries take any kind of value and answer 0 or -1 instead of raising, so a script can
    // test an index it does not trust.
    const int32_t b = Create(4, BUFFER_FIXED, 8);
    EXPECT_EQ(CallReal("buffer_exists", {Real(b)}), 1);
    EXPECT_EQ(CallReal("buffer_exists", {Str("0")}), 1) << "a digit text names a buffer";
    EXPECT_EQ(CallReal("buffer_exists", {RValue_MakeInt64(0)}), 1);
    EXPECT_EQ(CallReal("buffer_exists", {Str("zero")}), 0);
    EXPECT_EQ(CallReal("buffer_exists", {RValue_MakeUndefined()}), 0);
    EXPECT_EQ(CallReal("buffer_exists", {RValue_MakePtr(nullptr)}), 0);
    EXPECT_EQ(CallReal("buffer_exists", {Real(1)}), 0);
    // 1e300 is far outside the 32-bit range and must not be turned into some valid index by the
    // conversion.
    EXPECT_EQ(CallReal("buffer_exists", {Real(1e300)}), 0);
    EXPECT_EQ(ErrorOf("buffer_get_type", {Str("nope")}), "");
    EXPECT_EQ(CallReal("buffer_get_type", {Str("nope")}), -1);
    EXPECT_EQ(CallReal("buffer_get_alignment", {Real(3)}), -1);
    EXPECT_EQ(CallReal("buffer_sizeof", {Real(BUFFER_U64)}), 8);
    // Text has no fixed length, so its size is given as 0.
    EXPECT_EQ(CallReal("buffer_sizeof", {Real(BUFFER_TEXT)}), 0);
}

// ---- Reading and writing -------------------------------------------------------------------------

TEST_F(BufferBuiltins, WriteReadPeekPokeSeekAndTell)
{
    // With alignment 4 the byte goes to offset 0, the float is moved up to 4 and ends at 8, and
    // "hi" with its terminating zero fills 8 to 10. That leaves the position at 11.
    const int32_t b = Create(16, BUFFER_FIXED, 4);
    EXPECT_EQ(Write(b, BUFFER_U8, Real(5)), 0);
    EXPECT_EQ(Write(b, BUFFER_F32, Real(2.5)), 0);
    EXPECT_EQ(Write(b, BUFFER_STRING, Str("hi")), 0);
    EXPECT_EQ(CallReal("buffer_tell", {Real(b)}), 11);
    // From 11 the double would be moved up to 12 and need bytes up to 20, more than the 16 of a
    // fixed buffer, so it gives -2. The unknown type 40 gives -1.
    EXPECT_EQ(Write(b, BUFFER_F64, Real(1)), -2);
    EXPECT_EQ(Write(b, 40, Real(1)), -1);
    // Reading repeats the same types in the same order, so the alignment skips the same padding
    // that the writes left.
    EXPECT_EQ(CallReal("buffer_seek", {Real(b), Real(BUFFER_SEEK_START), Real(0)}), 0);
    EXPECT_EQ(CallReal("buffer_read", {Real(b), Real(BUFFER_U8)}), 5);
    EXPECT_EQ(CallReal("buffer_read", {Real(b), Real(BUFFER_F32)}), 2.5);
    EXPECT_EQ(CallText("buffer_read", {Real(b), Real(BUFFER_STRING)}), "hi");
    Do("buffer_poke", {Real(b), Real(1), Real(BUFFER_U16), Real(0xBEEF)});
    EXPECT_EQ(CallReal("buffer_peek", {Real(b), Real(1), Real(BUFFER_U16)}), 0xBEEF);
    // A peek outside the buffer gives undefined, unlike a sequential read, which reports an error
    // and gives 0.
    RValue outside = Call("buffer_peek", {Real(b), Real(99), Real(BUFFER_U16)});
    EXPECT_EQ(outside.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(ErrorOf("buffer_write", {Real(b), Real(BUFFER_U8), Str("abc")}),
              "buffer_write argument 3 incorrect type (string) expecting a Number (ZVGI32)");
}

TEST_F(BufferBuiltins, ReadingOutsideReportsAndGivesZero)
{
    const int32_t b = Create(2, BUFFER_FIXED);
    // Seeking to the end puts the position at 2, one past the last byte, so even a one-byte read
    // lies outside.
    CallReal("buffer_seek", {Real(b), Real(BUFFER_SEEK_END), Real(0)});
    EXPECT_EQ(ErrorOf("buffer_read", {Real(b), Real(BUFFER_U8)}),
              "Attempting to read from outside the buffer, returning 0");
    ErrorCaptureScope capture;
    EXPECT_EQ(CallReal("buffer_read", {Real(b), Real(BUFFER_U8)}), 0);
    // A fast buffer's failure is a plain 0 without a report.
    const int32_t fast = Create(1, BUFFER_FAST);
    CallReal("buffer_seek", {Real(fast), Real(BUFFER_SEEK_END), Real(0)});
    // The captured error above may have left this flag set, so it is cleared first. The later
    // check then speaks only about the fast buffer's read.
    g_ErrorHappened = false;
    EXPECT_EQ(CallReal("buffer_read", {Real(fast), Real(BUFFER_U8)}), 0);
    EXPECT_FALSE(g_ErrorHappened);
}

TEST_F(BufferBuiltins, UsedSizeOnlyRisesAndResizeChecksItsSize)
{
    const int32_t b = Create(16, BUFFER_FIXED);
    // Filling ten single bytes from offset 0 sets the used size to 10, the starting point for the
    // checks below.
    Do("buffer_fill", {Real(b), Real(0), Real(BUFFER_U8), Real(1), Real(10)});
    IBuffer* buffer = Buffer_GetByIndex(b);
    EXPECT_EQ(buffer->m_usedSize, 10);
    // A smaller value is ignored without an error, while 99 is cut to the buffer's size of 16.
    // Only a negative size is reported.
    Do("buffer_set_used_size", {Real(b), Real(0)});
    EXPECT_EQ(buffer->m_usedSize, 10);
    Do("buffer_set_used_size", {Real(b), Real(99)});
    EXPECT_EQ(buffer->m_usedSize, 16);
    EXPECT_EQ(ErrorOf("buffer_set_used_size", {Real(b), Real(-2)}), "Illegal size passed to buffer_set_used_size -2");
    EXPECT_EQ(ErrorOf("buffer_resize", {Real(b), Real(-2)}), "buffer_resize: Illegal size -2");
    Do("buffer_resize", {Real(b), Real(4)});
    EXPECT_EQ(CallReal("buffer_get_size", {Real(b)}), 4);
    // The address is fetched after the resize and compared with the storage the buffer has now. A
    // pointer taken before a resize should not be relied on.
    RValue address = Call("buffer_get_address", {Real(b)});
    EXPECT_EQ(address.Kind(), VALUE_PTR);
    EXPECT_EQ(address.ptr, buffer->m_data);
}

TEST_F(BufferBuiltins, CopyBetweenBuffers)
{
    // Copying starts at source offset 1, and a size of -1 means the rest, so "xyz" is copied. The
    // empty destination grows to 2 + 3 = 5 bytes, and the two skipped bytes are zero.
    const int32_t a = Create(4, BUFFER_FIXED);
    const int32_t g = Create(0, BUFFER_GROW);
    Write(a, BUFFER_TEXT, Str("wxyz"));
    EXPECT_EQ(CallReal("buffer_copy", {Real(a), Real(1), Real(-1), Real(g), Real(2)}), 0);
    EXPECT_EQ(Bytes(g), std::string("\0\0xyz", 5));
}

// ---- Digests, base64 and compression ---------------------------------------------------------------

TEST_F(BufferBuiltins, DigestsAndBase64)
{
    const int32_t b = Create(3, BUFFER_FIXED);
    Write(b, BUFFER_TEXT, Str("abc"));
    // The value is above 2147483647, so the checksum must be returned as an unsigned number. It is
    // the bitwise complement of the usual zlib CRC-32 of "abc", 891568578; the two add up to
    // 4294967295.
    EXPECT_EQ(CallReal("buffer_crc32", {Real(b), Real(0), Real(-1)}), 3403398717.0);
    EXPECT_EQ(CallText("buffer_md5", {Real(b), Real(0), Real(-1)}), "900150983cd24fb0d6963f7d28e17f72");
    // Offset 1 and size 1 select only "b", so this digest also shows that the range is respected.
    EXPECT_EQ(CallText("buffer_sha1", {Real(b), Real(1), Real(1)}), "e9d71f5ee7c92d6dc9e92ffdad17b8bd49418f98");
    EXPECT_EQ(CallText("buffer_base64_encode", {Real(b), Real(0), Real(-1)}), "YWJj");
    const int32_t decoded = static_cast<int32_t>(CallReal("buffer_base64_decode", {Str("YWJjZA==")}));
    ASSERT_GE(decoded, 0);
    EXPECT_EQ(Bytes(decoded), "abcd");
    EXPECT_EQ(CallReal("buffer_get_type", {Real(decoded)}), BUFFER_GROW);
    // The count of live buffers is taken before the failing call, because a result of -1 alone
    // would not show a buffer left behind.
    const int32_t live = Buffer_CountLive();
    EXPECT_EQ(CallReal("buffer_base64_decode", {Str("***")}), -1);
    EXPECT_EQ(Buffer_CountLive(), live) << "the empty buffer is destroyed";
    // "Wlo=" decodes to "ZZ". Written at offset 3 it replaces the "d" and extends the data by one
    // byte, giving "abcZZ".
    Do("buffer_base64_decode_ext", {Real(decoded), Str("Wlo="), Real(3)});
    EXPECT_EQ(Bytes(decoded), "abcZZ");
}

TEST_F(BufferBuiltins, CompressAndDecompressKeepKindAndAlignment)
{
    // Each write stores 18 characters and a terminating zero, so 200 of them make at least 3800
    // bytes. The repetition lets the packed form stay below 200.
    const int32_t b = Create(0, BUFFER_GROW, 8);
    for (int i = 0; i < 200; ++i)
        Write(b, BUFFER_STRING, Str("compressible text "));
    const int32_t packed = static_cast<int32_t>(CallReal("buffer_compress", {Real(b), Real(0), Real(-1)}));
    ASSERT_GE(packed, 0);
    EXPECT_EQ(CallReal("buffer_get_type", {Real(packed)}), BUFFER_GROW);
    EXPECT_EQ(CallReal("buffer_get_alignment", {Real(packed)}), 8);
    EXPECT_LT(CallReal("buffer_get_size", {Real(packed)}), 200);
    const int32_t plain = static_cast<int32_t>(CallReal("buffer_decompress", {Real(packed)}));
    ASSERT_GE(plain, 0);
    // A growing buffer may have more storage than it has used, so the original is cut to its used
    // size before comparing.
    EXPECT_EQ(Bytes(plain), Bytes(b).substr(0, static_cast<size_t>(Buffer_GetByIndex(b)->m_usedSize)));
    EXPECT_EQ(CallReal("buffer_tell", {Real(plain)}), 0);

    // A fast buffer gives a fast buffer holding a copy of the compressed bytes.
    const int32_t fast = Create(64, BUFFER_FAST);
    for (int i = 0; i < 64; ++i)
        Write(fast, BUFFER_U8, Real(i % 3));
    const int32_t fastPacked = static_cast<int32_t>(CallReal("buffer_compress", {Real(fast), Real(0), Real(-1)}));
    ASSERT_GE(fastPacked, 0);
    EXPECT_EQ(CallReal("buffer_get_type", {Real(fastPacked)}), BUFFER_FAST);
    const int32_t fastPlain = static_cast<int32_t>(CallReal("buffer_decompress", {Real(fastPacked)}));
    ASSERT_GE(fastPlain, 0);
    EXPECT_EQ(Bytes(fastPlain), Bytes(fast));
    EXPECT_EQ(CallReal("buffer_read", {Real(fastPlain), Real(BUFFER_U8)}), 0) << "read from the start";
    EXPECT_EQ(CallReal("buffer_read", {Real(fastPlain), Real(BUFFER_U8)}), 1);

    // Not zlib data: -1 and a line on the debug console.
    const int32_t junk = Create(8, BUFFER_FIXED);
    Write(junk, BUFFER_F64, Real(12345.678));
    double result = 0;
    // Printed returns only the console text, so the call's result is carried out through the
    // reference.
    const std::string printed = Printed([&] { result = CallReal("buffer_decompress", {Real(junk)}); });
    EXPECT_EQ(result, -1);
    EXPECT_NE(printed.find("inflate failed with error:"), std::string::npos);
    // The buffer has four bytes of storage, but nothing was written and its used size is 0. A size
    // of -1 therefore covers no data, and the result is -1.
    EXPECT_EQ(CallReal("buffer_compress", {Real(Create(4, BUFFER_FIXED)), Real(0), Real(-1)}), -1) << "nothing used";
}

// ---- Files -----------------------------------------------------------------------------------------

TEST_F(BufferBuiltins, SaveAndLoadFilesInsideTheSandbox)
{
    // Sets up the save and game folders that relative names are resolved against. It must exist
    // before the first file call.
    TestFileAreas areas;
    const int32_t b = Create(0, BUFFER_GROW);
    Write(b, BUFFER_TEXT, Str("payload"));
    EXPECT_EQ(CallReal("buffer_save", {Real(b), Str("data/one.bin")}), 0);
    EXPECT_EQ(areas.Read("saves/Test Game/data/one.bin"), "payload");
    // Offset 3 and size 2 pick "lo" out of "payload".
    Do("buffer_save_ext", {Real(b), Str("two.bin"), Real(3), Real(2)});
    EXPECT_EQ(areas.Read("saves/Test Game/two.bin"), "lo");

    const int32_t loaded = static_cast<int32_t>(CallReal("buffer_load", {Str("data/one.bin")}));
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Bytes(loaded), "payload");
    EXPECT_EQ(CallReal("buffer_get_type", {Real(loaded)}), BUFFER_GROW);
    // The two bytes of the file replace offsets 5 and 6, so "payload" becomes "paylolo" without
    // changing its length.
    Do("buffer_load_ext", {Real(loaded), Str("two.bin"), Real(5)});
    EXPECT_EQ(Bytes(loaded), "paylolo");
    // The arguments after the name are the file offset, the byte count and the buffer offset.
    // Bytes 4 and 5 of "payload" are "oa", and they replace the first two bytes of "paylolo".
    Do("buffer_load_partial", {Real(loaded), Str("data/one.bin"), Real(4), Real(2), Real(0)});
    EXPECT_EQ(Bytes(loaded), "oaylolo");

    // Comparing the number of live buffers shows that a failed load does not leave a new buffer
    // behind.
    const int32_t live = Buffer_CountLive();
    double missing = 0;
    const std::string printed = Printed([&] { missing = CallReal("buffer_load", {Str("nothing.bin")}); });
    EXPECT_EQ(missing, -1);
    EXPECT_NE(printed.find("ERROR!!! :: Failed to open file: nothing.bin for buffer_load()"), std::string::npos);
    EXPECT_EQ(Buffer_CountLive(), live);

    // Outside the areas: refused, reported, nothing written.
    const std::string refused = Printed([&] { CallReal("buffer_save", {Real(b), Str("/tmp/zorv_escape_test.bin")}); });
    EXPECT_NE(refused.find("Error! not allowing file operation"), std::string::npos);
    EXPECT_EQ(access("/tmp/zorv_escape_test.bin", F_OK), -1);
    EXPECT_EQ(CallReal("buffer_load", {Str("/etc/hostname")}), -1);
}

// ---- Asynchronous save and load -------------------------------------------------------------------

// Map services that keep every map the pump asks for, so that a test can read event 72's map.
std::map<int32_t, std::map<std::string, double>> g_maps;
// The next map number, starting at 0 in each test. Maps are never renumbered, so each event of a
// test keeps its own entry.
int32_t g_nextMap = 0;
std::vector<int32_t> g_deletedBuffers;

// Creates the entry at once, so an event map exists even if nothing is ever added to it.
int32_t MapCreate()
{
    g_maps[g_nextMap] = {};
    return g_nextMap++;
}
// Does nothing on purpose: the maps have to be readable after the pump has finished with them.
void MapDestroy(int32_t) {}
// Text entries are dropped, since the stored maps hold only numbers and the tests look only at
// numeric keys.
void MapAddText(int32_t, const char*, const char*) {}
void MapAddReal(int32_t map, const char* key, double value) { g_maps[map][key] = value; }
// Records the index and really deletes the buffer, so a test can check both that the service was
// called and that the slot is empty.
void DeleteBuffer(int32_t buffer)
{
    g_deletedBuffers.push_back(buffer);
    Buffer_DeleteByIndex(buffer);
}

// Adds to the buffer fixture what the request pump needs: file areas and map services that leave
// each event's map readable. A test queues requests, runs AsyncProcessRequests once and then looks
// up the event by request id.
class BufferAsync : public BufferBuiltins
{
protected:
    void SetUp() override
    {
        BufferBuiltins::SetUp();
        // These are globals shared by all tests, and request ids may repeat from one test to the
        // next. Old maps would let EventFor find an event of an earlier test.
        g_maps.clear();
        g_nextMap = 0;
        g_deletedBuffers.clear();
        // Static, because the services are handed over by pointer and must outlive this function.
        static const AsyncMapServices kServices = {MapCreate,  MapDestroy,   MapAddText,
                                                   MapAddReal, DeleteBuffer, nullptr};
        Async_SetMapServices(&kServices);
    }
    void TearDown() override
    {
        // Requests are freed first, while the services and the buffers they may refer to still
        // exist. The base class then releases the buffers.
        Async_FreeAll();
        Async_SetMapServices(nullptr);
        BufferBuiltins::TearDown();
    }
    // The map of the event fired for request `id` ("id", "status", "error").
    static std::map<std::string, double> EventFor(int32_t id)
    {
        // Goes through the maps in order of creation and returns a copy of the first whose "id"
        // matches. Without a match the result is an empty map, in which a lookup with [] reads as
        // 0.
        for (const auto& [map, entries] : g_maps) {
            auto it = entries.find("id");
            if (it != entries.end() && it->second == id)
                return entries;
        }
        return {};
    }
    // As a member it is created before SetUp and destroyed after TearDown, so the folders are
    // there for the whole life of every request.
    TestFileAreas m_areas;
};

TEST_F(BufferAsync, SaveAndLoadOutsideAGroupUseTheDefaultFolder)
{
    const int32_t b = Create(4, BUFFER_FIXED);
    Write(b, BUFFER_TEXT, Str("abcd"));
    const int32_t save = static_cast<int32_t>(CallReal("buffer_save_async", {Real(b), Str("a.sav"), Real(0), Real(4)}));
    ASSERT_GE(save, 0);
    Write(b, BUFFER_U8, Real(0)); // the bytes were taken at the call
    EXPECT_FALSE(m_areas.Exists("saves/Test Game/default/a.sav")) << "written by the pump";
    // One call carries out the queued save and fires its event, so both the file and the event can
    // be checked directly afterwards.
    AsyncProcessRequests();
    EXPECT_EQ(m_areas.Read("saves/Test Game/default/a.sav"), "abcd");
    auto event = EventFor(save);
    EXPECT_EQ(event["status"], 1);
    EXPECT_EQ(event["error"], 0);

    const int32_t target = Create(6, BUFFER_FIXED);
    // The load puts the file at buffer offset 1, and -1 asks for all of it. Four bytes in a
    // six-byte buffer leave a zero on either side.
    const int32_t load = static_cast<int32_t>(
        CallReal("buffer_load_async", {Real(target), Str("a.sav"), Real(1), Real(-1)}));
    ASSERT_GE(load, 0);
    // A pending load writes into the buffer later, so it counts as a user and blocks deletion. The
    // count falls back to 0 once the pump has handled the request.
    EXPECT_EQ(Buffer_GetByIndex(target)->m_users, 1);
    EXPECT_EQ(ErrorOf("buffer_delete", {Real(target)}), "Cannot delete buffer, it's in use by 1 others");
    AsyncProcessRequests();
    EXPECT_EQ(Bytes(target), std::string("\0abcd\0", 6));
    EXPECT_EQ(EventFor(load)["status"], 1);
    EXPECT_EQ(Buffer_GetByIndex(target)->m_users, 0);
    EXPECT_EQ(ErrorOf("buffer_delete", {Real(target)}), "");
    EXPECT_EQ(Buffer_GetByIndex(target), nullptr);

    // A file that is in neither area gives status 0; the plain name is tried after the folder.
    m_areas.Write("saves/Test Game/plain.sav", "zz");
    // The file lies directly in the save area, not in the default folder. It is found only because
    // the plain name is tried second.
    const int32_t t2 = Create(2, BUFFER_FIXED);
    const int32_t plain = static_cast<int32_t>(
        CallReal("buffer_load_async", {Real(t2), Str("plain.sav"), Real(0), Real(-1)}));
    // Both loads use the same buffer and are handled by one pump call. The failed one leaves the
    // bytes of the other in place.
    const int32_t none = static_cast<int32_t>(
        CallReal("buffer_load_async", {Real(t2), Str("none.sav"), Real(0), Real(-1)}));
    AsyncProcessRequests();
    EXPECT_EQ(Bytes(t2), "zz");
    EXPECT_EQ(EventFor(plain)["status"], 1);
    EXPECT_EQ(EventFor(none)["status"], 0);
}

TEST_F(BufferAsync, GroupsCollectRequestsAndCheckTheirUse)
{
    const int32_t b = Create(3, BUFFER_FIXED);
    Write(b, BUFFER_TEXT, Str("xyz"));
    Do("buffer_async_group_begin", {Str("slot1")});
    // The refused second begin leaves the first group open, so the saves that follow belong to
    // "slot1".
    EXPECT_EQ(ErrorOf("buffer_async_group_begin", {Str("slot2")}), "only one buffer group at a time");
    EXPECT_EQ(CallReal("buffer_save_async", {Real(b), Str("one.dat"), Real(0), Real(3)}), -1)
        << "queued, no request yet";
    // Offset 1 leaves only two bytes, so the size of 99 is cut and the file receives "yz".
    EXPECT_EQ(CallReal("buffer_save_async", {Real(b), Str("two.dat"), Real(1), Real(99)}), -1);
    // The first request decides whether a group saves or loads. The refused load must not become a
    // user of the buffer, and queued saves do not count as users either.
    EXPECT_EQ(ErrorOf("buffer_load_async", {Real(b), Str("one.dat"), Real(0), Real(3)}),
              "mixing async save and loads in the same group");
    EXPECT_EQ(Buffer_GetByIndex(b)->m_users, 0);
    CallReal("buffer_async_group_option", {Str("accountindex"), Real(3)});
    EXPECT_EQ(Buffer_GetGroupOptions().accountIndex, 3);
    // Ending the group turns its two saves into a single request with one id and one event. The
    // group's options go back to their defaults, here -1 for the account index.
    const int32_t id = static_cast<int32_t>(CallReal("buffer_async_group_end", {}));
    ASSERT_GE(id, 0);
    EXPECT_EQ(Buffer_GetGroupOptions().accountIndex, -1);
    AsyncProcessRequests();
    // The group name serves as the folder, in place of "default" for requests outside a group.
    // That fits with the refusal of slashes and spaces in group names.
    EXPECT_EQ(m_areas.Read("saves/Test Game/slot1/one.dat"), "xyz");
    EXPECT_EQ(m_areas.Read("saves/Test Game/slot1/two.dat"), "yz");
    EXPECT_EQ(EventFor(id)["status"], 1);

    EXPECT_EQ(ErrorOf("buffer_async_group_end", {}), "no matching buffer_group_begin");
    EXPECT_EQ(ErrorOf("buffer_async_group_begin", {Str("a/b")}),
              "Group name should not contain whitespace or slash characters.");
    EXPECT_EQ(ErrorOf("buffer_async_group_begin", {Str("a b")}),
              "Group name should not contain whitespace or slash characters.");
    Do("buffer_async_group_begin", {Str("empty")});
    // Ending an empty group is an error, but it still closes the group. The second end therefore
    // reports that no group is open.
    EXPECT_EQ(ErrorOf("buffer_async_group_end", {}), "no content in group to save");
    EXPECT_EQ(ErrorOf("buffer_async_group_end", {}), "no matching buffer_group_begin") << "the group was closed";
}

TEST_F(BufferAsync, GroupOptions)
{
    EXPECT_EQ(CallReal("buffer_async_group_option", {Str("subtitle"), Str("Sub")}), 1);
    EXPECT_EQ(CallReal("buffer_async_group_option", {Str("slottitle"), Str("Slot")}), 1);
    EXPECT_EQ(CallReal("buffer_async_group_option", {Str("showdialog"), Real(1)}), 1);
    // The result is 0 although the value is stored, as the check of 77 below shows. The return
    // value therefore does not tell whether an option was accepted.
    EXPECT_EQ(CallReal("buffer_async_group_option", {Str("saveslotsize"), Real(77)}), 0);
    EXPECT_STREQ(Buffer_GetGroupOptions().subtitle, "Sub");
    EXPECT_STREQ(Buffer_GetGroupOptions().slotTitle, "Slot");
    EXPECT_TRUE(Buffer_GetGroupOptions().showDialog);
    EXPECT_EQ(Buffer_GetGroupOptions().saveSlotSize, 77);
    // An option name that is not text gives 0, while an unknown text name also prints a line on
    // the console.
    EXPECT_EQ(CallReal("buffer_async_group_option", {Real(5), Real(1)}), 0);
    const std::string printed = Printed([] { CallReal("buffer_async_group_option", {Str("bogus"), Real(1)}); });
    EXPECT_NE(printed.find("unknown option bogus passed to F_BUFFER_Async_Group_Option"), std::string::npos);
}

TEST_F(BufferAsync, AGroupOfLoadsFromMixedPlacesIsRefusedAndReleasesItsBuffers)
{
    m_areas.Write("game/shipped.dat", "s");
    m_areas.Write("saves/Test Game/saved.dat", "t");
    const int32_t b = Create(2, BUFFER_FIXED);
    Do("buffer_async_group_begin", {Str("g")});
    // This file exists only in the game folder and counts as a bundle file, while the next name
    // does not. The printed counts are therefore two files and one from the bundle.
    CallReal("buffer_load_async", {Real(b), Str("shipped.dat"), Real(0), Real(1)});
    CallReal("buffer_load_async", {Real(b), Str("/no/such/place.dat"), Real(1), Real(1)});
    // Each queued load counts as a user of its own, so two loads into the same buffer give 2.
    EXPECT_EQ(Buffer_GetByIndex(b)->m_users, 2);
    std::string error;
    const std::string printed = Printed([&] { error = ErrorOf("buffer_async_group_end", {}); });
    EXPECT_EQ(error, "Do not mix buffer loads from bundle and savedata in one group.");
    EXPECT_NE(printed.find("LOAD: numFiles 2, numBundleFiles 1"), std::string::npos);
    // A refused group must give back every use it took, or the buffer could never be deleted. No
    // request may remain in the queue either.
    EXPECT_EQ(Buffer_GetByIndex(b)->m_users, 0);
    EXPECT_EQ(Async_RequestCount(), 0);
}

TEST_F(BufferAsync, AnEventsBufferIsDeletedAfterTheEvent)
{
    const int32_t b = Create(4);
    // Posting only queues the event, so the buffer still exists until the pump runs. It is then
    // deleted through the installed service, which records the index.
    AsyncPostEventWithBuffer(MapCreate(), b, 68);
    EXPECT_NE(Buffer_GetByIndex(b), nullptr);
    AsyncProcessRequests();
    EXPECT_EQ(g_deletedBuffers, std::vector<int32_t>{b});
    EXPECT_EQ(Buffer_GetByIndex(b), nullptr);
}

// ---- Secure ds_map data in buffers ------------------------------------------------------------------

char* FakeMapToText(int32_t map)
{
    // The text is returned as a separate copy, since the local string ends with the function.
    const std::string text = "{\"map\":" + std::to_string(map) + "}";
    return String_Duplicate(text.c_str());
}
int32_t FakeTextToMap(const char* text)
{
    // Adding 1000 makes the loaded map differ from the saved one. Map 42 coming back as 1042
    // proves that the text passed through both functions; text that does not match gives -1.
    int32_t map = -1;
    return std::sscanf(text, "{\"map\":%d}", &map) == 1 ? map + 1000 : -1;
}

TEST_F(BufferBuiltins, SecureMapDataGoesThroughBuffers)
{
    // Static, because only its address is registered. The registration is taken back at the end of
    // the test.
    static const DsJsonServices kJson = {FakeMapToText, FakeTextToMap};
    DS_SetJsonServices(&kJson);
    const int32_t b = Create(0, BUFFER_GROW);
    EXPECT_EQ(DS_SecureSaveBuffer(42, b), 0);
    // The text for map 42 is only 10 characters long, so the stored form holds considerably more
    // than the plain text.
    EXPECT_GT(Buffer_GetByIndex(b)->m_size, 80);
    CallReal("buffer_seek", {Real(b), Real(BUFFER_SEEK_START), Real(0)});
    EXPECT_EQ(DS_SecureLoadBuffer(b), 1042);
    EXPECT_EQ(DS_SecureLoadBuffer(77), -1) << "no such buffer";
    // Damaged data gives -1.
    Buffer_GetByIndex(b)->m_data[3] ^= 1;
    EXPECT_EQ(DS_SecureLoadBuffer(b), -1);
    DS_SetJsonServices(nullptr);
}

// ---- Surfaces and vertex buffers --------------------------------------------------------------------

TEST_F(BufferBuiltins, MissingSurfacesAreReported)
{
    // The buffer has to exist, because a bad buffer index is reported before the surface is looked
    // at.
    const int32_t b = Create(4);
    EXPECT_EQ(ErrorOf("buffer_get_surface", {Real(b), Real(3), Real(0)}), "surface does not exist 3");
    EXPECT_EQ(ErrorOf("buffer_set_surface", {Real(b), Real(3), Real(0)}), "surface does not exist 3");
}

// Twelve different byte values, so that the bytes found in a buffer show exactly which vertices
// were copied.
const uint8_t kVertices[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// Stands in for the vertex buffer table, with one index for each situation the built-ins tell
// apart. Any other index returns false, meaning that no such vertex buffer exists. The data is
// handed out by pointer, which stays valid because the array is constant and global.
bool LookupVertices(int32_t index, BufferVertexSource* out)
{
    switch (index) {
    case 0: *out = {kVertices, 3, false, true, 4}; return true; // three 4-byte vertices
    case 1: *out = {kVertices, 3, true, true, 4}; return true;  // frozen
    case 2: *out = {kVertices, 0, false, true, 4}; return true; // empty
    case 3: *out = {kVertices, 3, false, true, 0}; return true; // format not found
    default: return false;
    }
}

TEST_F(BufferBuiltins, VertexBufferForms)
{
    // Until a lookup is installed no vertex buffer can be found, so even index 0 is reported as
    // missing.
    EXPECT_EQ(ErrorOf("buffer_create_from_vertex_buffer", {Real(0), Real(BUFFER_GROW), Real(1)}),
              "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.");
    Buffer_SetVertexBufferLookup(LookupVertices);
    const int32_t whole = static_cast<int32_t>(
        CallReal("buffer_create_from_vertex_buffer", {Real(0), Real(BUFFER_GROW), Real(1)}));
    ASSERT_GE(whole, 0);
    EXPECT_EQ(Bytes(whole), std::string(reinterpret_cast<const char*>(kVertices), 12));
    EXPECT_EQ(ErrorOf("buffer_create_from_vertex_buffer", {Real(1), Real(0), Real(1)}),
              "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.");
    EXPECT_EQ(ErrorOf("buffer_create_from_vertex_buffer", {Real(2), Real(0), Real(1)}),
              "buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer.");
    EXPECT_EQ(ErrorOf("buffer_create_from_vertex_buffer", {Real(0), Real(0), Real(0)}),
              "buffer_create_from_vertex_buffer: Illegal alignment size");
    EXPECT_EQ(ErrorOf("buffer_create_from_vertex_buffer", {Real(3), Real(0), Real(1)}),
              "buffer_create_from_vertex_buffer: vertex format is invalid.");

    // Starting at vertex 1 leaves two of the three vertices, so the count of 9 is cut to 2. That
    // gives 2 x 4 = 8 bytes from byte offset 4.
    const int32_t part = static_cast<int32_t>(
        CallReal("buffer_create_from_vertex_buffer_ext", {Real(0), Real(BUFFER_FIXED), Real(1), Real(1), Real(9)}));
    ASSERT_GE(part, 0);
    EXPECT_EQ(Bytes(part), std::string(reinterpret_cast<const char*>(kVertices) + 4, 8)) << "the count is cut";
    // With three vertices the last valid start is 2, so 3 is refused. An oversized count is cut,
    // but a count of 0 is an error.
    EXPECT_EQ(ErrorOf("buffer_create_from_vertex_buffer_ext", {Real(0), Real(0), Real(1), Real(3), Real(1)}),
              "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range.");
    EXPECT_EQ(ErrorOf("buffer_create_from_vertex_buffer_ext", {Real(0), Real(0), Real(1), Real(0), Real(0)}),
              "buffer_create_from_vertex_buffer_ext: Specified number of verts invalid.");

    // Starting at vertex 2 leaves only one vertex, so the count of 5 becomes 1. Its four bytes, 9
    // to 12, go to offset 1, and the first and last bytes of the target stay zero.
    const int32_t target = Create(6, BUFFER_FIXED);
    Do("buffer_copy_from_vertex_buffer", {Real(0), Real(2), Real(5), Real(target), Real(1)});
    EXPECT_EQ(Bytes(target), std::string("\0\x09\x0a\x0b\x0c\0", 6));
    EXPECT_EQ(ErrorOf("buffer_copy_from_vertex_buffer", {Real(0), Real(0), Real(1), Real(99), Real(0)}),
              "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
    EXPECT_EQ(ErrorOf("buffer_copy_from_vertex_buffer", {Real(9), Real(0), Real(1), Real(target), Real(0)}),
              "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index");
    // The lookup is set for the whole process, so it is removed again to keep these vertices out
    // of later tests.
    Buffer_SetVertexBufferLookup(nullptr);
}

} // namespace
