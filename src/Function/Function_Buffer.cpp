/*
 * Gives scripts their buffer functions and lets the saved-game code write to and load from a
 * buffer. A call converts its arguments, looks the buffer up by index, and hands the work to the
 * buffer's methods or to the shared copy helpers; failures are reported as errors, logged, or left
 * as a preset result. Asynchronous saves and loads collect in two static lists and become a
 * request at once, or at group end when a group is open. The request's work runs later, and its
 * completion builds a map carrying the id, status and error. Group options also live in statics,
 * so they outlast the call that set them.
 */
#include "Function/Function_Buffer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "Base/Common.h"
#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Code/Code_Library.h"
#include "Function/Function_SaveGame.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Code/Async_Queue.h"
#include "Support/Posix/LoadSave.h"
#include "Support/Posix/Support_File.h"
#include "Support/Support_Stream.h"

namespace {

// ---- The saved game's queued copy ------------------------------------------------------------------

CByteStream* s_gameLoadCopy = nullptr;

// ---- Asynchronous save and load ------------------------------------------------------------------

struct PendingFile
{
    // New entries are pushed at the front, so a group's list runs from the latest call back to the
    // first.
    PendingFile* next;
    // A copy owned by the entry, because the script's text may be gone by the time the request
    // runs.
    char* name;
    uint8_t* bytes; // saves: the bytes to write
    // For saves this is the length of bytes, already clipped to the buffer. For loads it is the
    // size as the script gave it, passed on unchanged to the copy.
    int32_t size;
    // Saves hold -1 here, since their bytes were copied when the call was made and the buffer is
    // not needed again.
    int32_t buffer; // loads: the target buffer
    int32_t offset; // saves: the source offset; loads: the destination offset
};

// Frees a whole list with its names and bytes; a null list is simply empty. The next pointer is
// read first because the entry is gone after the delete.
void FreeFiles(PendingFile* file)
{
    while (file != nullptr) {
        PendingFile* next = file->next;
        MM_FREE(file->name);
        MM_FREE(file->bytes);
        delete file;
        file = next;
    }
}

// One queued batch of files, either all saves or all loads. MakeRequest creates it, AsyncWork
// reads or writes the files, and AsyncComplete passes the outcome to the script. It owns the file
// list and its copy of the group name.
class AsyncSaveLoadRequest : public HTTP_REQ_CONTEXT
{
public:
    // Takes over the file list but copies the group name, because the caller's name is freed when
    // the group closes, which can be long before the work runs.
    AsyncSaveLoadRequest(HttpProcessFn process, HttpProgressFn work, PendingFile* files, const char* group, bool save,
                         bool grouped)
        : HTTP_REQ_CONTEXT(nullptr, 0, process, nullptr, nullptr, true), m_files(files),
          m_group(String_Duplicate(group)), m_save(save), m_grouped(grouped)
    {
        // The work function is set here as the base class's progress callback; the base
        // constructor is given just the completion function.
        m_progress = work;
    }
    // Frees what the constructor took. The user counts held on the target buffers are not touched
    // here; AsyncComplete gives those back.
    ~AsyncSaveLoadRequest() override
    {
        FreeFiles(m_files);
        MM_FREE(m_group);
    }

    PendingFile* m_files;
    char* m_group;
    bool m_save;
    // Starts as success and drops to 0 at the first file that fails. Nothing in the work raises it
    // again, so one bad file marks the whole batch.
    int32_t m_status = 1;
    int32_t m_error = 0;
    bool m_grouped;
};

char* s_groupName = nullptr; // the open group, null when none is open
// At most one of these two lists has entries, because each async call refuses to add while the
// other list is filled. Outside a group the list is emptied again within the same call.
PendingFile* s_pendingSaves = nullptr;
PendingFile* s_pendingLoads = nullptr;

// Both texts are owned copies, null until the option is first set, and freed when a new text
// replaces them.
char* s_optSubtitle = nullptr;
char* s_optSlotTitle = nullptr;
bool s_optShowDialog = false;
int32_t s_optSavePadIndex = 0;
int32_t s_optSaveSlotSize = 0;
int32_t s_optOutOfSpaceMessage = 0;
// Falls back to -1 whenever an open group ends, so it has to be set again for the next group. The
// other options keep their values.
int32_t s_optAccountIndex = -1;

// A full path: a drive letter with ':' and a separator, or a leading separator.
bool IsAbsolutePath(const char* name)
{
    if (name[0] == '/' || name[0] == '\\')
        return true;
    // The length test comes first so that name[2] is a real character. "C:\a" and "C:/a" count as
    // full paths, while "C:a" does not, because its third character is no separator. The cast is
    // needed because isalpha is undefined for negative char values.
    return std::strlen(name) > 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
           (name[2] == '\\' || name[2] == '/');
}

// Puts a file below a folder: "slot1" and "a.sav" give "slot1/a.sav". A full path is returned as
// it is, since a folder put in front would spoil it.
std::string EntryPath(const std::string& folder, const char* name)
{
    if (IsAbsolutePath(name) || folder.empty())
        return name;
    return folder + "/" + name;
}

// The whole file from the save area when it is there, else from the game's folder; null when
// neither has it.
uint8_t* ReadAnywhere(const char* name, size_t* size)
{
    // The save area is asked first, so a file the game has saved hides one of the same name in the
    // game's folder. The caller owns the returned block and frees it with MM_FREE.
    if (LoadSave_ExistsInSaveArea(name))
        return LoadSave_LoadFromSaveArea(name, size);
    if (LoadSave_BundleFileExists(name))
        return LoadSave_LoadFromProgramDir(name, size);
    return nullptr;
}

// The work of a request, all in one pump visit.
void AsyncWork(HTTP_REQ_CONTEXT* context)
{
    // The cast holds because MakeRequest installs this function on AsyncSaveLoadRequest objects
    // alone.
    auto* request = static_cast<AsyncSaveLoadRequest*>(context);
    // A further visit to a finished request must do nothing, or the files would be written or
    // copied into the buffers a second time.
    if (request->m_state == HTTP_REQ_STATE_COMPLETE)
        return;
    if (request->m_save) {
        char folder[1024];
        // Starts as an empty text, so that the path building below has a terminated string even if
        // the mapping writes nothing.
        folder[0] = '\0';
        LoadSave_MapToSaveArea(folder, sizeof folder, request->m_group);
        for (PendingFile* file = request->m_files; file != nullptr; file = file->next) {
            const std::string path = EntryPath(folder, file->name);
            // An empty save has no bytes block, so it passes the address of this byte with size 0
            // instead of a null pointer.
            static const uint8_t kNothing = 0;
            // A failed write clears the status but does not stop the loop; the remaining files are
            // still written.
            if (!LoadSave_SaveToSaveArea(path.c_str(), file->bytes != nullptr ? file->bytes : &kNothing,
                                         static_cast<size_t>(file->size)))
                request->m_status = 0;
        }
    } else {
        for (PendingFile* file = request->m_files; file != nullptr; file = file->next) {
            size_t size = 0;
            // A load looks under the group's folder first and then for the bare name. In group
            // "slot1", "a.sav" is tried as "slot1/a.sav" and then as "a.sav"; outside a group the
            // folder is "default".
            const std::string path = EntryPath(request->m_group, file->name);
            uint8_t* bytes = ReadAnywhere(path.c_str(), &size);
            if (bytes == nullptr)
                bytes = ReadAnywhere(file->name, &size);
            // A file larger than a buffer may be is treated like a missing one: the status drops
            // to 0 and the loop goes on with the next file.
            if (bytes == nullptr || size > static_cast<size_t>(kBufferMaxSize)) {
                MM_FREE(bytes);
                request->m_status = 0;
                continue;
            }
            // The buffer is looked up again by index, since this runs after the built-in has
            // returned. The user count raised there keeps buffer_delete from removing it in the
            // meantime.
            if (IBuffer* buffer = Buffer_GetByIndex(file->buffer))
                Buffer_CopyFromMemory(buffer, bytes, static_cast<int32_t>(size), 0, file->size, file->offset, true,
                                      false, false);
            // The copy has put the bytes in the buffer, so the block that was read is freed before
            // the next file.
            MM_FREE(bytes);
        }
    }
    // Set after the loop, for failed batches too; success or failure is told by m_status, not by
    // the state.
    request->m_state = HTTP_REQ_STATE_COMPLETE;
}

// Gives back one user taken by buffer_load_async. The index is checked against the table before
// the lookup, and the count is held at 0 or above, because buffer_delete refuses a buffer whose
// count is positive.
void ReleaseUser(int32_t index)
{
    if (index < 0 || index >= Buffer_TableCapacity()) {
        g_DebugConsole->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
        return;
    }
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr) {
        g_DebugConsole->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", index);
        return;
    }
    if (--buffer->m_users < 0) {
        g_DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
        buffer->m_users = 0;
    }
}

// Runs once the work is done. It gives back the users of loaded buffers and fills the map that the
// script's event reads; asyncLoad is -1 when no map can be made.
int32_t AsyncComplete(HTTP_REQ_CONTEXT* context, void* userData, int32_t* asyncLoad)
{
    (void)userData;
    auto* request = static_cast<AsyncSaveLoadRequest*>(context);
    if (!request->m_save) {
        // The list has one entry for each queued load, so a buffer that was queued twice gets both
        // of its users back.
        for (PendingFile* file = request->m_files; file != nullptr; file = file->next)
            ReleaseUser(file->buffer);
    }
    const AsyncMapServices* maps = Async_GetMapServices();
    *asyncLoad = maps != nullptr && maps->create != nullptr ? maps->create() : -1;
    // An index of 0 or more can only have come from maps->create, so maps is known to be non-null
    // here.
    if (*asyncLoad >= 0 && maps->addReal != nullptr) {
        // This is the same id that the save, load or group-end call returned, so a script with
        // several requests running can tell which one has finished.
        maps->addReal(*asyncLoad, "id", request->m_id);
        maps->addReal(*asyncLoad, "status", request->m_status);
        maps->addReal(*asyncLoad, "error", request->m_error);
    }
    return 72;
}

// Makes a request of the pending list (which it takes over); its id, or -1.
int32_t MakeRequest(bool save, PendingFile* files, const char* group, bool grouped)
{
    // Two or more loads must come from one place. With a single file there is nothing to mix, so
    // it skips this check. The bare names are tested here, without the group's folder.
    if (!save && files != nullptr && files->next != nullptr) {
        int32_t count = 0, inBundle = 0;
        for (PendingFile* file = files; file != nullptr; file = file->next) {
            g_DebugConsole->Output("LOAD: checking file %s\n", file->name);
            ++count;
            if (LoadSave_BundleFileExists(file->name))
                ++inBundle;
        }
        g_DebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, inBundle);
        // Of three files, one or two found in the bundle stop the batch; none or all three let it
        // through.
        if (inBundle > 0 && inBundle < count) {
            // The entries never reach a request: their buffers are released here.
            for (PendingFile* file = files; file != nullptr; file = file->next)
                ReleaseUser(file->buffer);
            FreeFiles(files);
            // Everything is released before the error is reported, so nothing is left behind if
            // reporting leaves the function.
            Runtime_ReportError("Do not mix buffer loads from bundle and savedata in one group.");
            return -1;
        }
    } else if (!save) {
        g_DebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", files != nullptr ? 1 : 0, 0);
    }
    // The lock spans both the construction and the reading of m_id, so code that takes the same
    // mutex cannot act on the new request in between.
    CMutexLock lock(Async_GetMutex());
    auto* request = new AsyncSaveLoadRequest(AsyncComplete, AsyncWork, files, group, save, grouped);
    return request->m_id;
}

// Null is what marks the group as closed, so the pointer must be cleared along with the free.
// Otherwise the next group could not begin and a later close would free the name twice.
void CloseGroup()
{
    MM_FREE(s_groupName);
    s_groupName = nullptr;
}

// ---- Secure ds_map services ------------------------------------------------------------------------
// ---- New buffers and surfaces ----------------------------------------------------------------------

// Makes an empty grow buffer in a new slot (buffer_load, buffer_base64_decode).
int32_t CreateEmpty(IBuffer** buffer)
{
    *buffer = new Buffer_Standard();
    // The slot is taken before there is any content, so a caller whose load or decode fails has to
    // delete the buffer by this index.
    return Buffer_Add(*buffer);
}

// The surface's pixels appended at the buffer's position, row by row, four bytes a pixel.
void ReadSurface(IBuffer* buffer, int32_t surface)
{
    const int32_t width = Surface_GetWidth(surface);
    const int32_t height = Surface_GetHeight(surface);
    GRTexture* texture = Texture_GetGPUTexture(Surface_GetTexture(surface));
    // A surface without a texture or without area leaves the buffer untouched.
    if (texture == nullptr || width <= 0 || height <= 0)
        return;
    uint32_t* pixels = GR_Texture_ReadPixels(texture, 0, 0, width, height);
    if (pixels == nullptr)
        return;
    // Calculated in 64 bits, so a very wide surface cannot overflow before the limit check;
    // WriteArray takes the length as a 32-bit value.
    const int64_t rowBytes = static_cast<int64_t>(width) * 4;
    if (rowBytes <= kBufferMaxSize) {
        // For a surface 2 pixels wide and 2 high, row 0 starts at pixel 0 and row 1 at pixel 2,
        // and each row adds 8 bytes, 16 in all.
        for (int32_t row = 0; row < height; ++row)
            buffer->WriteArray(BUFFER_U8, reinterpret_cast<const uint8_t*>(pixels + static_cast<int64_t>(row) * width),
                               static_cast<int32_t>(rowBytes));
    }
    MM_FREE(pixels);
}

// The surface's pixels replaced by the buffer's bytes from an offset; nothing changes when the
// buffer holds fewer bytes than the surface has pixels.
void WriteSurface(const IBuffer* buffer, int32_t surface, int32_t offset)
{
    // A negative offset would point in front of the buffer's data.
    if (offset < 0)
        return;
    const int32_t width = Surface_GetWidth(surface);
    const int32_t height = Surface_GetHeight(surface);
    GRTexture* texture = Texture_GetGPUTexture(Surface_GetTexture(surface));
    if (texture == nullptr || width <= 0 || height <= 0)
        return;
    // Calculated in 64 bits: 40000 by 40000 pixels need 6,400,000,000 bytes, which does not fit in
    // 32.
    const int64_t needed = static_cast<int64_t>(width) * height * 4;
    // The surface is filled whole or not at all. A buffer of 1000 bytes with offset 100 has 900
    // left, so a surface of 16 by 16 pixels, which needs 1024, stays as it was.
    if (static_cast<int64_t>(buffer->m_size) - offset < needed)
        return;
    // The pixels are handed over as whole words; the buffer's bytes may lie at any address.
    auto* pixels = static_cast<uint32_t*>(MM_ALLOC(static_cast<size_t>(needed), false));
    if (pixels == nullptr)
        return;
    std::memcpy(pixels, buffer->m_data + offset, static_cast<size_t>(needed));
    GR_Texture_WritePixels(pixels, texture, 0, 0, width, height);
    MM_FREE(pixels);
}

// ---- Built-ins -----------------------------------------------------------------------------------

constexpr const char* kIllegalIndex = "Illegal Buffer Index %d";

// The built-ins below mostly store their failure answer with this first and overwrite it on
// success, so their early returns need not set a result. The old value is freed before it is
// replaced, because it may hold a string or another counted value.
inline void SetReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}
inline int32_t I(const RValue* args, int i) { return Arg_ToInt32(args, i); }

// The buffer named by argument i; reports a bad index.
IBuffer* Find(const RValue* args, int i)
{
    // Callers return on null without reporting again, and the result they preset stands.
    const int32_t index = I(args, i);
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr)
        Runtime_ReportError(kIllegalIndex, index);
    return buffer;
}

// An index from a value that may be of any kind, without errors: false for kinds that name no
// buffer and for texts that are not numbers.
bool QuietIndex(const RValue* value, int32_t* index)
{
    // Every accepted kind is first turned into a double, so that one range check below serves them
    // all.
    double x;
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: x = value->real; break;
    case VALUE_INT32: x = value->v32; break;
    case VALUE_INT64: x = static_cast<double>(value->v64); break;
    case VALUE_STRING: {
        bool failed = false;
        // A text that holds a number names a buffer too, so "3" and 3 give the same index.
        x = String_ToRealChecked(RValue_GetStringText(value), false, &failed);
        if (failed)
            return false;
        break;
    }
    default: return false;
    }
    // The cast cuts towards zero, so values strictly between these limits fit in 32 bits:
    // -2147483648.5 becomes -2147483648, while 2147483648.0 is refused. The condition is written
    // negated so that NaN, which fails both comparisons, is refused as well.
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return false;
    *index = static_cast<int32_t>(x);
    return true;
}

LIBRARY_BUILTIN(F_BufferCreate)
{
    SetReal(result, -1);
    LIBRARY_NEED(3);
    const int32_t size = I(args, 0);
    const int32_t kind = I(args, 1);
    const int32_t alignment = I(args, 2);
    // Size 0 is allowed. Size and alignment are checked here, before the kind is handed to
    // Buffer_Create unchecked.
    if (size < 0 || size > kBufferMaxSize) {
        Runtime_ReportError("buffer_create: Illegal size %d", size);
        return;
    }
    if (alignment < 1 || alignment > kBufferMaxAlignment) {
        Runtime_ReportError("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    SetReal(result, Buffer_Create(size, kind, alignment));
}

// An index without a buffer is ignored quietly, so deleting twice raises no error. A buffer with
// users, such as one waiting for an asynchronous load, is refused.
LIBRARY_BUILTIN(F_BufferDelete)
{
    LIBRARY_NEED(1);
    const int32_t index = I(args, 0);
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr)
        return;
    if (buffer->m_users > 0) {
        Runtime_ReportError("Cannot delete buffer, it's in use by %d others", buffer->m_users);
        return;
    }
    Buffer_DeleteByIndex(index);
}

LIBRARY_BUILTIN(F_BufferWrite)
{
    SetReal(result, -1);
    LIBRARY_NEED(3);
    if (IBuffer* buffer = Find(args, 0)) {
        // The scope is given the position of the value, 2 as in args[2], and stays alive until the
        // write is done.
        BufferValueArgumentScope argument(2);
        SetReal(result, buffer->Write(I(args, 1), &args[2]));
    }
}

LIBRARY_BUILTIN(F_BufferRead)
{
    SetReal(result, 0);
    LIBRARY_NEED(2);
    IBuffer* buffer = Find(args, 0);
    if (buffer == nullptr)
        return;
    const int32_t status = buffer->Read(I(args, 1), result);
    // Read leaves a marker value in the result when it ran past the end. The status is tested
    // along with it, because a successful read may yield the same number as ordinary data. The
    // marker is replaced by 0 before the error is reported.
    if (status != kBufferOk && result->Kind() == VALUE_REAL && result->real == kBufferReadOutside) {
        SetReal(result, 0);
        Runtime_ReportError("Attempting to read from outside the buffer, returning 0");
    }
}

LIBRARY_BUILTIN(F_BufferPoke)
{
    LIBRARY_NEED(4);
    if (IBuffer* buffer = Find(args, 0)) {
        BufferValueArgumentScope argument(3);
        buffer->Poke(I(args, 1), I(args, 2), &args[3]);
    }
}

LIBRARY_BUILTIN(F_BufferPeek)
{
    // Undefined is the answer when the buffer does not exist, so a script can tell that from a
    // value of 0.
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    LIBRARY_NEED(3);
    if (IBuffer* buffer = Find(args, 0))
        buffer->Peek(I(args, 1), I(args, 2), result);
}

LIBRARY_BUILTIN(F_BufferSeek)
{
    SetReal(result, -1);
    LIBRARY_NEED(3);
    if (IBuffer* buffer = Find(args, 0))
        SetReal(result, buffer->Seek(I(args, 1), I(args, 2)));
}

LIBRARY_BUILTIN(F_BufferTell)
{
    SetReal(result, -1);
    LIBRARY_NEED(1);
    if (IBuffer* buffer = Find(args, 0))
        SetReal(result, buffer->m_position);
}

LIBRARY_BUILTIN(F_BufferSave)
{
    SetReal(result, 0);
    LIBRARY_NEED(2);
    if (IBuffer* buffer = Find(args, 0))
        buffer->Save(Arg_ToString(args, 1), 0, -1);
}

LIBRARY_BUILTIN(F_BufferSaveExt)
{
    LIBRARY_NEED(4);
    // Arguments 2 and 3 stand where buffer_save passes 0 and -1, the start and the length of the
    // part to write.
    if (IBuffer* buffer = Find(args, 0))
        buffer->Save(Arg_ToString(args, 1), I(args, 2), I(args, 3));
}

LIBRARY_BUILTIN(F_BufferLoad)
{
    SetReal(result, -1);
    LIBRARY_NEED(1);
    const char* name = Arg_ToString(args, 0);
    IBuffer* buffer;
    const int32_t index = CreateEmpty(&buffer);
    // Load answers 0 on failure. The slot taken above is then freed again and the result stays -1.
    if (buffer->Load(name, 0, -1, 0) == 0) {
        Buffer_DeleteByIndex(index);
        g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    SetReal(result, index);
}

LIBRARY_BUILTIN(F_BufferLoadExt)
{
    LIBRARY_NEED(3);
    // Argument 2 goes to Load's last parameter, the place in the buffer, which buffer_load_partial
    // takes as its argument 4. The file is read from its start.
    if (IBuffer* buffer = Find(args, 0))
        buffer->Load(Arg_ToString(args, 1), 0, -1, I(args, 2));
}

LIBRARY_BUILTIN(F_BufferLoadPartial)
{
    LIBRARY_NEED(5);
    if (IBuffer* buffer = Find(args, 0))
        buffer->Load(Arg_ToString(args, 1), I(args, 2), I(args, 3), I(args, 4));
}

LIBRARY_BUILTIN(F_BufferSaveAsync)
{
    SetReal(result, -1);
    LIBRARY_NEED(4);
    // One request either saves or loads, so a save cannot join a group that already has loads
    // waiting.
    if (s_pendingLoads != nullptr) {
        Runtime_ReportError("mixing async save and loads in the same group");
        return;
    }
    IBuffer* buffer = Find(args, 0);
    if (buffer == nullptr)
        return;
    const char* name = Arg_ToString(args, 1);
    const int32_t offset = I(args, 2);
    const int32_t size = I(args, 3);
    // The bytes are taken now, from the part of the data that the range covers.
    const int32_t start = std::clamp(offset, 0, buffer->m_size);
    // A negative size means everything from start on. With 100 bytes of data, offset 80 and size
    // 50 give start 80 and n 20; offset 200 gives start 100 and n 0; offset -10 gives start 0 and
    // leaves the size as it was asked for.
    const int32_t n = size < 0 ? buffer->m_size - start : std::min(size, buffer->m_size - start);
    // An entry is made for 0 bytes too, so the request still writes an empty file.
    auto* file = new PendingFile{s_pendingSaves, String_Duplicate(name), nullptr, n, -1, offset};
    // Since the bytes are copied here, the script may change or delete the buffer straight after
    // the call without affecting what is saved. If the block cannot be had, the size drops to 0,
    // so that it never claims bytes the entry does not hold.
    if (n > 0) {
        file->bytes = static_cast<uint8_t*>(MM_ALLOC(static_cast<size_t>(n), false));
        if (file->bytes != nullptr)
            std::memcpy(file->bytes, buffer->m_data + start, static_cast<size_t>(n));
        else
            file->size = 0;
    }
    s_pendingSaves = file;
    // Without an open group the entry goes out alone as a request, and the result is its id.
    // Inside a group the result stays -1, and buffer_async_group_end returns the id for the whole
    // batch.
    if (s_groupName == nullptr) {
        PendingFile* files = s_pendingSaves;
        // The static is cleared before the call because MakeRequest takes the list over; a pointer
        // left here would refer to entries that the request frees.
        s_pendingSaves = nullptr;
        SetReal(result, MakeRequest(true, files, "default", false));
    }
}

LIBRARY_BUILTIN(F_BufferLoadAsync)
{
    SetReal(result, -1);
    LIBRARY_NEED(4);
    // The counterpart of the check in buffer_save_async: loads cannot join waiting saves.
    if (s_pendingSaves != nullptr) {
        Runtime_ReportError("mixing async save and loads in the same group");
        return;
    }
    const int32_t index = I(args, 0);
    IBuffer* buffer = Find(args, 0);
    if (buffer == nullptr)
        return;
    const char* name = Arg_ToString(args, 1);
    const int32_t offset = I(args, 2);
    const int32_t size = I(args, 3);
    // Holds the buffer until the request has completed; buffer_delete refuses it as long as the
    // count is above 0. ReleaseUser takes this back, once for each entry.
    ++buffer->m_users;
    // The entry stores the index rather than the pointer, so the work can look the buffer up
    // afresh when it runs. Size and offset are passed on as given.
    s_pendingLoads = new PendingFile{s_pendingLoads, String_Duplicate(name), nullptr, size, index, offset};
    if (s_groupName == nullptr) {
        PendingFile* files = s_pendingLoads;
        s_pendingLoads = nullptr;
        SetReal(result, MakeRequest(false, files, "default", false));
    }
}

LIBRARY_BUILTIN(F_BufferAsyncGroupBegin)
{
    LIBRARY_NEED(1);
    // Groups do not nest, because there is one name and one pair of lists.
    if (s_groupName != nullptr) {
        Runtime_ReportError("only one buffer group at a time");
        return;
    }
    const char* name = Arg_ToString(args, 0);
    // The name is later used as a folder in the files' paths, so a separator in it would lead to a
    // different folder.
    if (std::strpbrk(name, " \t\r\n\\/") != nullptr) {
        Runtime_ReportError("Group name should not contain whitespace or slash characters.");
        return;
    }
    s_groupName = String_Duplicate(name);
}

LIBRARY_BUILTIN(F_BufferAsyncGroupEnd)
{
    SetReal(result, -1);
    if (s_groupName == nullptr) {
        Runtime_ReportError("no matching buffer_group_begin");
        return;
    }
    // The group closes whatever happens below, also when an error is raised.
    struct Close
    {
        ~Close()
        {
            // This runs after the request has been made, because the object is destroyed when the
            // function returns. The account index therefore still holds its value while
            // MakeRequest works.
            s_optAccountIndex = -1;
            CloseGroup();
        }
    } close;
    const std::string group = s_groupName;
    // Loads and saves cannot both be waiting, so taking just one branch leaves no list behind.
    if (s_pendingLoads != nullptr) {
        PendingFile* files = s_pendingLoads;
        s_pendingLoads = nullptr;
        SetReal(result, MakeRequest(false, files, group.c_str(), true));
    } else if (s_pendingSaves != nullptr) {
        PendingFile* files = s_pendingSaves;
        s_pendingSaves = nullptr;
        SetReal(result, MakeRequest(true, files, group.c_str(), true));
    } else {
        Runtime_ReportError("no content in group to save");
    }
}

LIBRARY_BUILTIN(F_BufferAsyncGroupOption)
{
    SetReal(result, 0);
    LIBRARY_NEED(2);
    // A first argument that is not text is ignored, and the result stays 0.
    if (args[0].Kind() != VALUE_STRING || RValue_GetStringText(&args[0]) == nullptr)
        return;
    const char* name = RValue_GetStringText(&args[0]);
    if (std::strcmp(name, "subtitle") == 0 || std::strcmp(name, "slottitle") == 0) {
        // Both names start with 's', so the second letter decides: 'u' for "subtitle", 'l' for
        // "slottitle".
        char** slot = name[1] == 'u' ? &s_optSubtitle : &s_optSlotTitle;
        // The new text is copied before the old one is freed, so an error while reading the
        // argument leaves the option with its old text.
        char* text = String_Duplicate(Arg_ToString(args, 1));
        MM_FREE(*slot);
        *slot = text;
        // The two texts and "showdialog" answer 1; the other options are applied too but leave the
        // result at 0.
        SetReal(result, 1);
    } else if (std::strcmp(name, "showdialog") == 0) {
        s_optShowDialog = Arg_ToBool(args, 1);
        SetReal(result, 1);
    } else if (std::strcmp(name, "temprloc") == 0) {
        // Acts on the save whitelist at once instead of being stored among the options here.
        FileWhitelist_Add(&g_SaveWhitelist, Arg_ToString(args, 1), true);
    } else if (std::strcmp(name, "savepadindex") == 0) {
        s_optSavePadIndex = I(args, 1);
    } else if (std::strcmp(name, "saveslotsize") == 0) {
        s_optSaveSlotSize = I(args, 1);
    } else if (std::strcmp(name, "vita_outofspace_msg") == 0) {
        s_optOutOfSpaceMessage = I(args, 1);
    } else if (std::strcmp(name, "accountindex") == 0) {
        s_optAccountIndex = I(args, 1);
    } else {
        g_DebugConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", name);
    }
}

LIBRARY_BUILTIN(F_BufferCopy)
{
    SetReal(result, 0);
    LIBRARY_NEED(5);
    const int32_t sourceIndex = I(args, 0);
    const int32_t destinationIndex = I(args, 3);
    IBuffer* source = Buffer_GetByIndex(sourceIndex);
    if (source == nullptr) {
        Runtime_ReportError("Illegal Source Buffer Index %d", sourceIndex);
        return;
    }
    IBuffer* destination = Buffer_GetByIndex(destinationIndex);
    if (destination == nullptr) {
        Runtime_ReportError("Illegal Destination Buffer Index %d", destinationIndex);
        return;
    }
    // Two different index values can still name one buffer only if the table returns the same
    // pointer, so the pointers are compared rather than the indices.
    if (source == destination) {
        Runtime_ReportError("Source and Destination buffers can't be the same");
        return;
    }
    // The script gives the source's range first (arguments 1 and 2), then the destination in
    // argument 3 and the place in it in argument 4.
    source->Copy(I(args, 1), I(args, 2), destination, I(args, 4));
}

LIBRARY_BUILTIN(F_BufferExists)
{
    RValue_Free(result);
    *result = RValue_MakeBool(false);
    int32_t index;
    // Uses the quiet conversion, so undefined, an array or a text such as "abc" answers false
    // instead of raising an error.
    if (argc >= 1 && QuietIndex(&args[0], &index) && Buffer_GetByIndex(index) != nullptr)
        *result = RValue_MakeBool(true);
}

LIBRARY_BUILTIN(F_BufferGetType)
{
    SetReal(result, -1);
    int32_t index;
    // As with buffer_exists, a value that names no buffer raises no error here; the answer is -1.
    if (argc >= 1 && QuietIndex(&args[0], &index))
        if (IBuffer* buffer = Buffer_GetByIndex(index))
            SetReal(result, buffer->m_kind);
}

LIBRARY_BUILTIN(F_BufferGetAlignment)
{
    SetReal(result, -1);
    int32_t index;
    if (argc >= 1 && QuietIndex(&args[0], &index))
        if (IBuffer* buffer = Buffer_GetByIndex(index))
            SetReal(result, buffer->m_alignment);
}

LIBRARY_BUILTIN(F_BufferGetSize)
{
    SetReal(result, -1);
    LIBRARY_NEED(1);
    if (IBuffer* buffer = Find(args, 0))
        SetReal(result, buffer->m_size);
}

LIBRARY_BUILTIN(F_BufferGetAddress)
{
    LIBRARY_NEED(1);
    if (IBuffer* buffer = Find(args, 0)) {
        // The pointer leads to the buffer's own data, not to a copy, so it holds good as long as
        // the buffer keeps that block.
        RValue_Free(result);
        *result = RValue_MakePtr(buffer->m_data);
    }
}

LIBRARY_BUILTIN(F_BufferFill)
{
    LIBRARY_NEED(5);
    if (IBuffer* buffer = Find(args, 0)) {
        BufferValueArgumentScope argument(3);
        // The script's order is offset, type, value, size, while Fill takes the size before the
        // type, hence argument 4 ahead of argument 2.
        buffer->Fill(I(args, 1), I(args, 4), I(args, 2), &args[3], -1, true);
    }
}

LIBRARY_BUILTIN(F_BufferResize)
{
    LIBRARY_NEED(2);
    IBuffer* buffer = Find(args, 0);
    if (buffer == nullptr)
        return;
    const int32_t size = I(args, 1);
    // The same limits as in buffer_create; 0 is accepted.
    if (size < 0 || size > kBufferMaxSize) {
        Runtime_ReportError("buffer_resize: Illegal size %d", size);
        return;
    }
    buffer->Resize(size);
}

LIBRARY_BUILTIN(F_BufferMD5)
{
    LIBRARY_NEED(3);
    if (IBuffer* buffer = Find(args, 0))
        buffer->MD5(result, I(args, 1), I(args, 2));
}

LIBRARY_BUILTIN(F_BufferSHA1)
{
    LIBRARY_NEED(3);
    if (IBuffer* buffer = Find(args, 0))
        buffer->SHA1(result, I(args, 1), I(args, 2));
}

LIBRARY_BUILTIN(F_BufferCRC32)
{
    LIBRARY_NEED(3);
    if (IBuffer* buffer = Find(args, 0))
        buffer->CRC32(result, I(args, 1), I(args, 2));
}

LIBRARY_BUILTIN(F_BufferBase64Encode)
{
    LIBRARY_NEED(3);
    if (IBuffer* buffer = Find(args, 0))
        buffer->Base64Encode(result, I(args, 1), I(args, 2));
}

LIBRARY_BUILTIN(F_BufferBase64Decode)
{
    SetReal(result, -1);
    LIBRARY_NEED(1);
    const char* text = Arg_ToString(args, 0);
    IBuffer* buffer;
    const int32_t index = CreateEmpty(&buffer);
    // Works like buffer_load: a return of 0 means nothing was decoded, the new slot is freed and
    // the result stays -1.
    if (buffer->Base64Decode(text, 0, -1) == 0) {
        Buffer_DeleteByIndex(index);
        return;
    }
    SetReal(result, index);
}

LIBRARY_BUILTIN(F_BufferBase64DecodeExt)
{
    LIBRARY_NEED(3);
    if (IBuffer* buffer = Find(args, 0))
        buffer->Base64Decode(Arg_ToString(args, 1), I(args, 2), -1);
}

LIBRARY_BUILTIN(F_BufferSizeof)
{
    LIBRARY_NEED(1);
    SetReal(result, Buffer_SizeOfType(I(args, 0)));
}

LIBRARY_BUILTIN(F_BufferGetSurface)
{
    LIBRARY_NEED(3);
    IBuffer* buffer = Find(args, 0);
    if (buffer == nullptr)
        return;
    const int32_t surface = I(args, 1);
    if (!Surface_Exists(surface)) {
        Runtime_ReportError("surface does not exist %d", surface);
        return;
    }
    // ReadSurface writes at the buffer's position, so the offset has to be set by a seek first.
    // The position is not put back afterwards.
    buffer->Seek(BUFFER_SEEK_START, I(args, 2));
    ReadSurface(buffer, surface);
}

LIBRARY_BUILTIN(F_BufferSetSurface)
{
    LIBRARY_NEED(3);
    IBuffer* buffer = Find(args, 0);
    if (buffer == nullptr)
        return;
    const int32_t surface = I(args, 1);
    if (!Surface_Exists(surface)) {
        Runtime_ReportError("surface does not exist %d", surface);
        return;
    }
    // The offset is passed directly because WriteSurface copies from the data itself; unlike
    // buffer_get_surface, this leaves the buffer's position alone.
    WriteSurface(buffer, surface, I(args, 2));
}

LIBRARY_BUILTIN(F_BufferSetUsedSize)
{
    LIBRARY_NEED(2);
    IBuffer* buffer = Find(args, 0);
    if (buffer == nullptr)
        return;
    const int32_t size = I(args, 1);
    if (size < 0) {
        Runtime_ReportError("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    buffer->RaiseUsed(size);
}

// A buffer of the source's kind and alignment made from a new block; -1 when it cannot be made.
int32_t FromNewBlock(const IBuffer* like, uint8_t* block, int32_t length)
{
    // The block's owner depends on the kind. A fast buffer is created with false as the third
    // argument, and the block is freed here afterwards; for other kinds the block goes with the
    // call and must not be freed here. Either way the caller has to leave the block alone after
    // this.
    const bool fast = like->m_kind == BUFFER_FAST;
    const int32_t index = Buffer_CreateFromMemory(block, length, !fast, like->m_kind, like->m_alignment);
    if (fast)
        MM_FREE(block);
    return index;
}

LIBRARY_BUILTIN(F_BufferCompress)
{
    SetReal(result, -1);
    LIBRARY_NEED(3);
    IBuffer* buffer = Buffer_GetByIndex(I(args, 0));
    if (buffer == nullptr) {
        Runtime_ReportError("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    int32_t length = 0;
    // Answers a new block and its length, or null on failure, in which case the result stays -1.
    // The block belongs to this call until FromNewBlock takes it.
    uint8_t* block = buffer->Compress(I(args, 1), I(args, 2), &length);
    if (block != nullptr)
        SetReal(result, FromNewBlock(buffer, block, length));
}

LIBRARY_BUILTIN(F_BufferDecompress)
{
    SetReal(result, -1);
    LIBRARY_NEED(1);
    IBuffer* buffer = Buffer_GetByIndex(I(args, 0));
    if (buffer == nullptr) {
        Runtime_ReportError("Error in buffer_decompress(): Illegal Buffer Index");
        return;
    }
    int32_t length = 0;
    uint8_t* block = buffer->Decompress(&length);
    if (block != nullptr)
        SetReal(result, FromNewBlock(buffer, block, length));
}

// ---- Vertex buffer forms ---------------------------------------------------------------------------

bool FindVertexBuffer(int32_t index, BufferVertexSource* source)
{
    *source = BufferVertexSource{};
    // The source is cleared first, so when nothing is found the caller does not see values left
    // from before.
    return Buffer_FindVertexBuffer(index, source);
}

// A new buffer holding `count` vertices from `start`; reports and answers -1 when it cannot be
// found afterwards.
int32_t BufferFromVertices(const BufferVertexSource& source, int32_t start, int32_t count, int32_t kind,
                           int32_t alignment)
{
    // Calculated in 64 bits, so that the limit check sees the true size: stride 100 with
    // 50,000,000 vertices makes 5,000,000,000 bytes.
    const int64_t bytes = static_cast<int64_t>(source.stride) * count;
    if (bytes > kBufferMaxSize) {
        Runtime_ReportError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return -1;
    }
    const int32_t index = Buffer_Create(static_cast<int32_t>(bytes), kind, alignment);
    // Buffer_Create's answer is tested by looking the buffer up, so any index without a buffer
    // behind it counts as failure.
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr) {
        Runtime_ReportError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return -1;
    }
    const int64_t total = static_cast<int64_t>(source.stride) * source.vertexCount;
    // The copy gets the size of the whole vertex data, then the part to take. With stride 24, 100
    // vertices, start 10 and count 5, that is 2400 bytes in all, 120 of them from byte 240 on.
    // Callers have already clipped the range to the vertices there are.
    Buffer_CopyFromMemory(buffer, source.data, static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX)),
                          static_cast<int32_t>(static_cast<int64_t>(start) * source.stride),
                          static_cast<int32_t>(bytes), 0, false, false, false);
    return index;
}

// The vertex buffer a new buffer is made from: it must exist, not be frozen, hold vertices of a
// known format, and the alignment asked for must be one a buffer can have.
bool VertexSourceForNewBuffer(const char* name, int32_t index, int32_t alignment, BufferVertexSource* source)
{
    // Comes first, because the other tests read fields that a successful lookup fills. The name is
    // the built-in's own and goes in front of each message.
    if (!FindVertexBuffer(index, source)) {
        Runtime_ReportError("%s: Specified vertex buffer doesn't exist.", name);
        return false;
    }
    if (source->frozen) {
        Runtime_ReportError("%s: Can't create buffer from frozen vertex buffer.", name);
        return false;
    }
    if (source->vertexCount <= 0 || !source->hasFormat || source->data == nullptr) {
        Runtime_ReportError("%s: Can't create buffer from empty vertex buffer.", name);
        return false;
    }
    // The same range that buffer_create accepts, checked here because the new buffer is made
    // without going through that built-in.
    if (alignment < 1 || alignment > kBufferMaxAlignment) {
        Runtime_ReportError("%s: Illegal alignment size", name);
        return false;
    }
    return true;
}

LIBRARY_BUILTIN(F_BufferCreateFromVertexBuffer)
{
    SetReal(result, -1);
    LIBRARY_NEED(3);
    BufferVertexSource source;
    const int32_t alignment = I(args, 2);
    if (!VertexSourceForNewBuffer("buffer_create_from_vertex_buffer", I(args, 0), alignment, &source))
        return;
    // The stride is left to the callers to check, and must be positive before BufferFromVertices
    // multiplies by it.
    if (source.stride <= 0) {
        Runtime_ReportError("buffer_create_from_vertex_buffer: vertex format is invalid.");
        return;
    }
    SetReal(result, BufferFromVertices(source, 0, source.vertexCount, I(args, 1), alignment));
}

LIBRARY_BUILTIN(F_BufferCreateFromVertexBufferExt)
{
    SetReal(result, -1);
    LIBRARY_NEED(5);
    BufferVertexSource source;
    const int32_t alignment = I(args, 2);
    if (!VertexSourceForNewBuffer("buffer_create_from_vertex_buffer_ext", I(args, 0), alignment, &source))
        return;
    const int32_t start = I(args, 3);
    int32_t count = I(args, 4);
    if (count <= 0) {
        Runtime_ReportError("buffer_create_from_vertex_buffer_ext: Specified number of verts invalid.");
        return;
    }
    // Start must name an existing vertex. This also guarantees that at least one vertex remains
    // when the count is clipped below.
    if (start < 0 || start >= source.vertexCount) {
        Runtime_ReportError("buffer_create_from_vertex_buffer_ext: Specified start vertex out of range.");
        return;
    }
    if (source.stride <= 0) {
        Runtime_ReportError("buffer_create_from_vertex_buffer_ext: vertex format is invalid.");
        return;
    }
    // A count that runs past the end is shortened, not refused: of 100 vertices, start 90 and
    // count 20 give 10.
    count = std::min(count, source.vertexCount - start);
    SetReal(result, BufferFromVertices(source, start, count, I(args, 1), alignment));
}

LIBRARY_BUILTIN(F_BufferCopyFromVertexBuffer)
{
    LIBRARY_NEED(5);
    BufferVertexSource source;
    if (!FindVertexBuffer(I(args, 0), &source)) {
        Runtime_ReportError("buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index");
        return;
    }
    if (source.frozen) {
        Runtime_ReportError("buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.");
        return;
    }
    if (source.vertexCount <= 0 || !source.hasFormat || source.data == nullptr) {
        Runtime_ReportError("buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer.");
        return;
    }
    const int32_t start = I(args, 1);
    int32_t count = I(args, 2);
    if (count <= 0) {
        Runtime_ReportError("buffer_copy_from_vertex_buffer: Specified number of verts invalid.");
        return;
    }
    if (start < 0 || start >= source.vertexCount) {
        Runtime_ReportError("buffer_copy_from_vertex_buffer: Specified start vertex out of range.");
        return;
    }
    if (source.stride <= 0) {
        Runtime_ReportError("buffer_copy_from_vertex_buffer: vertex format is invalid.");
        return;
    }
    // Looked up after the vertex checks, so when both are wrong it is the vertex error that gets
    // reported.
    IBuffer* destination = Buffer_GetByIndex(I(args, 3));
    if (destination == nullptr) {
        Runtime_ReportError("buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
        return;
    }
    count = std::min(count, source.vertexCount - start);
    const int64_t total = static_cast<int64_t>(source.stride) * source.vertexCount;
    const int64_t bytes = static_cast<int64_t>(source.stride) * count;
    // Sizes are passed on as 32-bit values. The start byte and the byte count both lie within the
    // total, so this one test covers the casts of all three.
    if (total > INT32_MAX)
        return;
    // The first flag is true for a grow buffer or one of size 0, the second for a wrap buffer; the
    // destination's kind thus decides how the copy treats bytes that go past its end.
    Buffer_CopyFromMemory(
        destination, source.data, static_cast<int32_t>(total),
        static_cast<int32_t>(static_cast<int64_t>(start) * source.stride), static_cast<int32_t>(bytes), I(args, 4),
        destination->m_kind == BUFFER_GROW || destination->m_size == 0, destination->m_kind == BUFFER_WRAP, false);
}

// Ties script names to functions. The number in a row agrees with the arguments the function
// itself asks for, so the two have to be changed together.
const LibraryBuiltin kBufferBuiltins[] = {
    {"buffer_create", F_BufferCreate, 3},
    {"buffer_delete", F_BufferDelete, 1},
    {"buffer_write", F_BufferWrite, 3},
    {"buffer_read", F_BufferRead, 2},
    {"buffer_poke", F_BufferPoke, 4},
    {"buffer_peek", F_BufferPeek, 3},
    {"buffer_seek", F_BufferSeek, 3},
    {"buffer_tell", F_BufferTell, 1},
    {"buffer_save", F_BufferSave, 2},
    {"buffer_save_ext", F_BufferSaveExt, 4},
    {"buffer_load", F_BufferLoad, 1},
    {"buffer_load_ext", F_BufferLoadExt, 3},
    {"buffer_load_partial", F_BufferLoadPartial, 5},
    {"buffer_save_async", F_BufferSaveAsync, 4},
    {"buffer_load_async", F_BufferLoadAsync, 4},
    {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
    {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
    {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
    {"buffer_copy", F_BufferCopy, 5},
    {"buffer_exists", F_BufferExists, 1},
    {"buffer_get_type", F_BufferGetType, 1},
    {"buffer_get_alignment", F_BufferGetAlignment, 1},
    {"buffer_get_size", F_BufferGetSize, 1},
    {"buffer_get_address", F_BufferGetAddress, 1},
    {"buffer_fill", F_BufferFill, 5},
    {"buffer_resize", F_BufferResize, 2},
    {"buffer_md5", F_BufferMD5, 3},
    {"buffer_sha1", F_BufferSHA1, 3},
    {"buffer_crc32", F_BufferCRC32, 3},
    {"buffer_base64_encode", F_BufferBase64Encode, 3},
    {"buffer_base64_decode", F_BufferBase64Decode, 1},
    {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
    {"buffer_sizeof", F_BufferSizeof, 1},
    {"buffer_get_surface", F_BufferGetSurface, 3},
    {"buffer_set_surface", F_BufferSetSurface, 3},
    {"buffer_set_used_size", F_BufferSetUsedSize, 2},
    {"buffer_compress", F_BufferCompress, 3},
    {"buffer_decompress", F_BufferDecompress, 1},
    {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
    {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
};
// Stops the build when a row is added or lost without this number being changed as well.
static_assert(sizeof kBufferBuiltins / sizeof kBufferBuiltins[0] == 41);

} // namespace

// ---- Saved games -----------------------------------------------------------------------------------

bool GameSave_ToBuffer(int32_t index)
{
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr)
        return false;
    CByteStream stream(4096);
    const GameSaveService& saves = SaveGame_GetService();
    // Saving is a service that may not be set; without it the buffer is left as it was and the
    // answer is false.
    if (saves.saveToStream == nullptr)
        return false;
    saves.saveToStream(&stream);
    // The stream's position after saving is the number of bytes written, so just that part goes
    // into the buffer, not the stream's whole block.
    buffer->WriteBlock(stream.GetBuffer(), 1, stream.GetPosition());
    return true;
}

// Queues a saved game held in a buffer for loading. The queue gets a copy, because the load
// happens later and the script may have changed or deleted the buffer by then.
bool GameLoad_QueueBuffer(int32_t index)
{
    IBuffer* buffer = Buffer_GetByIndex(index);
    if (buffer == nullptr) {
        g_DebugConsole->Output("WARNING: No buffer available for %d\n", index);
        return false;
    }
    auto* copy = new CByteStream(buffer->m_size);
    if (buffer->m_size > 0 && copy->GetBuffer() != nullptr)
        std::memcpy(copy->GetBuffer(), buffer->m_data, static_cast<size_t>(buffer->m_size));
    const GameSaveService& saves = SaveGame_GetService();
    // When the queue is absent or refuses the copy, it still belongs to this function and is
    // deleted. An earlier copy is left as it was.
    if (saves.queueStream == nullptr || !saves.queueStream(copy)) {
        delete copy;
        return false;
    }
    // The earlier copy has been replaced in the queue or already loaded.
    delete s_gameLoadCopy;
    // The order matters: the earlier copy may be deleted only once the queue has accepted the new
    // one, or the queue could still point to a deleted stream.
    s_gameLoadCopy = copy;
    return true;
}

// ---- Group options and game end ----------------------------------------------------------------------

BufferGroupOptions Buffer_GetGroupOptions()
{
    // The two texts are handed out as pointers to the strings kept here, so they hold good until
    // the option is set again. The values are listed by position and must follow the order of the
    // struct's fields.
    return BufferGroupOptions{s_optSubtitle,     s_optSlotTitle,         s_optShowDialog,  s_optSavePadIndex,
                              s_optSaveSlotSize, s_optOutOfSpaceMessage, s_optAccountIndex};
}

// Drops an open group and the entries still waiting in it. Requests already made are not affected,
// since they own their lists and group names.
void Buffer_FreeBuiltinState()
{
    CloseGroup();
    FreeFiles(s_pendingSaves);
    FreeFiles(s_pendingLoads);
    // Cleared after the free, because the statics stay in use and later async calls test them for
    // null.
    s_pendingSaves = nullptr;
    s_pendingLoads = nullptr;
    // A copy still queued for the next step stays until that step or the next queue call.
    const GameSaveService& saves = SaveGame_GetService();
    // Without a loadPending service nothing can be reported as queued, so the copy is deleted then
    // too.
    if (saves.loadPending == nullptr || !saves.loadPending()) {
        delete s_gameLoadCopy;
        s_gameLoadCopy = nullptr;
    }
}

// ---- Registration ----------------------------------------------------------------------------------

void Function_Buffer_Register() { Library_Register(kBufferBuiltins); }
