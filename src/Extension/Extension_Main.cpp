/*
 * Turns the extension records of the data file into callable functions of native libraries, and
 * serves the same library calls to code that defines them directly. Extension_Load parses
 * packages, their files and their functions; Extension_Prepare then binds each function through
 * DLL_Define and fills tables indexed by function id. Extension_Call looks an id up there and
 * hands the definition index to DLL_Call, which converts the arguments and calls through a
 * function pointer built for that signature. Load has to come first, then Prepare, then calls and
 * the init functions. Packages and library definitions have separate lifetimes: Extension_Free
 * drops the former, DLL_FreeAll the latter.
 */
#include "Extension/Extension_Main.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Backend/DynLib/DynLib.h"
#include "Base/Console.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Variable_BuiltIn.h"
#include "Support/Support_WorkingDirectory.h"
#include "Code/Async_Queue.h"
#include "Base/CommandLine.h"
#include "Script/Script_Main.h"
#include "Code/DsContainers.h"

namespace {

// ---- Packages ----------------------------------------------------------------------------------

// The largest extension function id: the id tables have one entry per id up to the largest used.
constexpr int32_t kExtensionMaxId = 1 << 20;

// One function record. The name is what lookups compare; externalName is the symbol looked up in
// the library, so the two may differ.
struct ExtensionFunction
{
    std::string name;
    std::string externalName;
    int32_t kind = 0;
    // Index into the id tables; ReadFile keeps just records whose id lies in 0 to kExtensionMaxId.
    int32_t id = 0;
    int32_t argumentCount = -1;
    // 1 marks a text argument; other values, such as the 2 that ReadFunction fills in for absent
    // entries, are passed as numbers.
    int32_t argumentKinds[kExternalMaxArguments];
    // 1 for a text result, anything else for a number.
    int32_t resultKind = 2;
    // Null until Extension_Prepare sets it; points at the owning package, which lives on the heap
    // and so keeps its address when s_packages moves its pointers.
    struct ExtensionPackage* package = nullptr;
};

// One library file of a package, with the functions bound to it. The init and final names may be
// empty, meaning there is nothing to run, and may name a function held by another file of the same
// package.
struct ExtensionFile
{
    std::string fileName;
    int32_t kind = 0;
    std::string initFunction;
    std::string finalFunction;
    std::vector<ExtensionFunction> functions;
};

struct ExtensionPackage
{
    std::string second;
    // The text that log lines show for the package and that Extension_Prepare compares to decide
    // whether to drop it.
    std::string first;
    std::string third;
    std::vector<ExtensionFile> files;
};

// One slot per entry of the chunk's table. A slot stays null for a zero offset or a damaged
// record, and becomes null when Extension_Prepare drops its package, so every walk over the list
// has to test for null.
std::vector<std::unique_ptr<ExtensionPackage>> s_packages;
// Runs a script by index for init and final functions written as scripts; while it is null such a
// function makes the whole init or final pass fail.
ExtensionScriptRunner s_scriptRunner = nullptr;
// Per extension function id: the definition index (-1 none), the kind (-1 none, 0 a library
// function) and the function.
std::vector<int32_t> s_idDefinition;
std::vector<int32_t> s_idKind;
// Points into the function vectors inside s_packages: those vectors must not grow once
// Extension_Prepare has run, and this table has to be cleared along with the packages.
std::vector<const ExtensionFunction*> s_idFunction;

// A checked view of the data file for the EXTN reader.
struct Image
{
    // Borrowed from the caller and used while loading; the texts are copied out, so no record
    // keeps a pointer into it.
    const uint8_t* data;
    uint32_t size;

    bool U32(uint32_t offset, uint32_t* value) const
    {
        // The first test keeps the unsigned subtraction from wrapping. With size 10, offset 8
        // leaves 2 bytes and fails, while offset 6 leaves exactly 4 and passes.
        if (offset > size || size - offset < 4)
            return false;
        // Put together byte by byte, low byte first, so the offset needs no alignment and the byte
        // order of the machine does not matter.
        const uint8_t* p = data + offset;
        *value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        return true;
    }
    // The text at a file offset (0: empty); false when it does not end inside the file.
    bool Text(uint32_t offset, std::string* text) const
    {
        text->clear();
        if (offset == 0)
            return true;
        if (offset >= size)
            return false;
        // The search for the terminator stops at the end of the file, so an unterminated text is
        // refused instead of being read past the end.
        const void* end = std::memchr(data + offset, 0, size - offset);
        if (end == nullptr)
            return false;
        text->assign(reinterpret_cast<const char*>(data + offset), static_cast<const uint8_t*>(end) - (data + offset));
        return true;
    }
    // A count and the table of u32 after it fit in the file.
    bool Table(uint32_t offset, uint32_t* count) const
    {
        if (!U32(offset, count))
            return false;
        // U32 has already shown that 4 bytes exist at the offset, so the subtraction cannot wrap.
        // Dividing the room instead of multiplying the count avoids overflow: size 100 and offset
        // 80 leave 16 bytes, so a count up to 4 passes.
        return (size - offset - 4) / 4 >= *count;
    }
};

// Reads six u32 fields (name, id, kind, result kind, external name, argument count) followed by
// the argument kinds. A false return means a field or text does not fit; the function may then be
// partly filled and the caller drops it.
bool ReadFunction(const Image& image, uint32_t at, ExtensionFunction* function)
{
    uint32_t nameAt = 0, id = 0, kind = 0, resultKind = 0, externalAt = 0, argc = 0;
    if (!image.U32(at, &nameAt) || !image.U32(at + 4, &id) || !image.U32(at + 8, &kind) ||
        !image.U32(at + 12, &resultKind) || !image.U32(at + 16, &externalAt) || !image.Table(at + 20, &argc))
        return false;
    if (!image.Text(nameAt, &function->name) || !image.Text(externalAt, &function->externalName))
        return false;
    function->id = static_cast<int32_t>(id);
    function->kind = static_cast<int32_t>(kind);
    function->resultKind = static_cast<int32_t>(resultKind);
    // The clamp keeps a huge count from turning negative in the signed field. Counts above the
    // limit are kept as they are, so that DLL_Define can refuse the function with a message.
    function->argumentCount = static_cast<int32_t>(std::min<uint32_t>(argc, 0x7FFFFFFF));
    for (int32_t i = 0; i < kExternalMaxArguments; ++i)
        function->argumentKinds[i] = 2;
    // Stops at the array's end even when the record lists more kinds. The reads need no check
    // because Table has already proved that every listed entry is inside the file.
    for (uint32_t i = 0; i < argc && i < static_cast<uint32_t>(kExternalMaxArguments); ++i)
        image.U32(at + 24 + 4 * i, reinterpret_cast<uint32_t*>(&function->argumentKinds[i]));
    return true;
}

// The record holds the final function's name before the init function's. A broken function record
// costs just that function: it is logged and skipped, and the file still loads.
bool ReadFile(const Image& image, uint32_t at, ExtensionFile* file)
{
    uint32_t nameAt = 0, finalAt = 0, initAt = 0, kind = 0, count = 0;
    if (!image.U32(at, &nameAt) || !image.U32(at + 4, &finalAt) || !image.U32(at + 8, &initAt) ||
        !image.U32(at + 12, &kind) || !image.Table(at + 16, &count))
        return false;
    if (!image.Text(nameAt, &file->fileName) || !image.Text(finalAt, &file->finalFunction) ||
        !image.Text(initAt, &file->initFunction))
        return false;
    file->kind = static_cast<int32_t>(kind);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t functionAt = 0;
        image.U32(at + 20 + 4 * i, &functionAt);
        ExtensionFunction function;
        if (functionAt == 0 || !ReadFunction(image, functionAt, &function)) {
            g_DebugConsole->Output("EXTN: function record %u of file %s does not fit in the file, skipped\n", i,
                                   file->fileName.c_str());
            continue;
        }
        // Bounds the tables that Extension_Prepare sizes by the largest id, and rules out negative
        // indices. An id of 1048576 still passes and would make tables of 1048577 entries.
        if (function.id < 0 || function.id > kExtensionMaxId) {
            g_DebugConsole->Output("EXTN: function %s has the bad id %d, skipped\n", function.name.c_str(),
                                   function.id);
            continue;
        }
        file->functions.push_back(std::move(function));
    }
    return true;
}

// Same scheme one level up: three texts, then a counted table of file offsets. A file whose header
// does not fit is skipped with its functions, while the package keeps its other files.
bool ReadPackage(const Image& image, uint32_t at, ExtensionPackage* package)
{
    uint32_t firstAt = 0, secondAt = 0, thirdAt = 0, count = 0;
    if (!image.U32(at, &firstAt) || !image.U32(at + 4, &secondAt) || !image.U32(at + 8, &thirdAt) ||
        !image.Table(at + 12, &count))
        return false;
    if (!image.Text(firstAt, &package->first) || !image.Text(secondAt, &package->second) ||
        !image.Text(thirdAt, &package->third))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t fileAt = 0;
        image.U32(at + 16 + 4 * i, &fileAt);
        ExtensionFile file;
        if (fileAt == 0 || !ReadFile(image, fileAt, &file)) {
            g_DebugConsole->Output("EXTN: file record %u of package %s does not fit in the file, skipped\n", i,
                                   package->first.c_str());
            continue;
        }
        package->files.push_back(std::move(file));
    }
    return true;
}

// ---- Library definitions -----------------------------------------------------------------------

struct DLLFunction
{
    // The resolved path, not the name the caller gave. It is the key by which definitions share
    // one module and by which DLL_Free finds them.
    std::string fileName;
    // Shared by the definitions of one path and set to null by DLL_Free, after which DLL_Call
    // makes no call through this entry.
    DynLibHandle module = nullptr;
    std::string functionName;
    void* procedure = nullptr;
    int32_t convention = 0;
    int32_t argumentCount = 0;
    int32_t argumentKinds[kExternalMaxArguments] = {};
    int32_t resultKind = 0;
};

// The position in this list is the handle given to callers, so entries are not removed one by one;
// a freed library keeps its entries and the indices stay put.
std::vector<std::unique_ptr<DLLFunction>> s_definitions;
bool s_callsOff = false;

// True for a regular file, so a folder that happens to carry the library's name does not count.
bool FileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The path a library name is loaded from: an absolute name as it is; a relative one in the
// game's folder when it is there, else as given. Libraries are never loaded from the save area,
// where the game itself (or anything it downloads) writes files.
std::string ResolveLibraryPath(const char* fileName)
{
    std::string name = fileName != nullptr ? fileName : "";
    for (char& c : name)
        if (c == '\\')
            c = '/';
    if (!name.empty() && name[0] == '/')
        return name;
    // The name is appended directly, so the working directory has to end with its own slash.
    const std::string inGame = std::string(WorkingDirectory_Get()) + name;
    if (WorkingDirectory_Get()[0] != '\0' && FileExists(inGame))
        return inGame;
    return name;
}

// Opens the library, trying the library forms of the base name beside it when the name itself
// does not open.
DynLibHandle OpenLibrary(const std::string& path, std::string* error)
{
    DynLibHandle module = DynLib_Open(path.c_str(), error);
    if (module != nullptr)
        return module;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string file = path.substr(folder.size());
    // Cuts at the first dot: "/game/Sound.dll" gives the base "Sound" and the tries
    // "/game/Sound.so", "/game/libSound.so", "/game/Sound_x64.so" and so on. A name without a dot
    // gets no further tries.
    const size_t dot = file.find('.');
    if (dot == std::string::npos)
        return nullptr;
    const std::string base = file.substr(0, dot);
    static const char* const kForms[][2] = {{"", ".so"},        {"lib", ".so"},    {"", "_x64.so"},
                                            {"lib", "_x64.so"}, {"", "_arm64.so"}, {"lib", "_arm64.so"}};
    for (const auto& form : kForms) {
        // No error text is asked for here, so the message the caller logs stays the one for the
        // path it requested.
        module = DynLib_Open((folder + form[0] + base + form[1]).c_str(), nullptr);
        if (module != nullptr)
            return module;
    }
    return nullptr;
}

// ---- Calls -------------------------------------------------------------------------------------

// Calls a procedure with up to four arguments, each a real or a text by its kind; the signature
// is built argument by argument so that each goes where the platform's calling convention puts
// a double or a pointer.
template <typename R, typename... Done>
R CallMixed(void* procedure, const int32_t* kinds, const double* reals, const char* const* texts, int32_t n, int32_t i,
            Done... done)
{
    // Done now lists the type of every argument gathered so far. Kinds {0, 1}, for instance,
    // arrive here as (double, const char*), and the procedure is called with exactly that
    // signature.
    if (i >= n)
        return reinterpret_cast<R (*)(Done...)>(procedure)(done...);
    // Stops the compile-time recursion. Each step doubles the signatures, so a limit of four
    // already means 31 instantiations per result type; raising the limit grows that number fast.
    if constexpr (sizeof...(Done) < kExternalMaxMixedArguments) {
        if (kinds[i] == 1)
            return CallMixed<R>(procedure, kinds, reals, texts, n, i + 1, done..., texts[i]);
        return CallMixed<R>(procedure, kinds, reals, texts, n, i + 1, done..., reals[i]);
    }
    return R{};
}

template <typename R, size_t... I>
R CallRealsN(void* procedure, const double* reals, std::index_sequence<I...>)
{
    using Fn = R (*)(decltype((void)I, 0.0)...);
    return reinterpret_cast<Fn>(procedure)(reals[I]...);
}

template <typename R>
R CallReals(void* procedure, const double* reals, int32_t n)
{
    // The number of arguments has to be a compile-time constant to form the function type, hence
    // one case per count. Counts below 5 do not come here because Invoke sends them to CallMixed.
    switch (n) {
    case 5: return CallRealsN<R>(procedure, reals, std::make_index_sequence<5>());
    case 6: return CallRealsN<R>(procedure, reals, std::make_index_sequence<6>());
    case 7: return CallRealsN<R>(procedure, reals, std::make_index_sequence<7>());
    case 8: return CallRealsN<R>(procedure, reals, std::make_index_sequence<8>());
    case 9: return CallRealsN<R>(procedure, reals, std::make_index_sequence<9>());
    case 10: return CallRealsN<R>(procedure, reals, std::make_index_sequence<10>());
    case 11: return CallRealsN<R>(procedure, reals, std::make_index_sequence<11>());
    case 12: return CallRealsN<R>(procedure, reals, std::make_index_sequence<12>());
    case 13: return CallRealsN<R>(procedure, reals, std::make_index_sequence<13>());
    case 14: return CallRealsN<R>(procedure, reals, std::make_index_sequence<14>());
    case 15: return CallRealsN<R>(procedure, reals, std::make_index_sequence<15>());
    case 16: return CallRealsN<R>(procedure, reals, std::make_index_sequence<16>());
    default: return R{};
    }
}

template <typename R>
R Invoke(const DLLFunction& f, const double* reals, const char* const* texts)
{
    // CallReals ignores the argument kinds. That holds because DLL_Define refuses text arguments
    // above this limit, so the two limits have to change together.
    if (f.argumentCount <= kExternalMaxMixedArguments)
        return CallMixed<R>(f.procedure, f.argumentKinds, reals, texts, f.argumentCount, 0);
    return CallReals<R>(f.procedure, reals, f.argumentCount);
}

// Values that are not numbers become 0.0. An int64 beyond 2^53 may lose its low digits in the
// conversion.
double ArgumentReal(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return value->real;
    case VALUE_INT32: return value->v32;
    case VALUE_INT64: return static_cast<double>(value->v64);
    default: return 0.0;
    }
}

// Returns a borrowed pointer, so the argument must stay alive until the call is over. Anything but
// a pointer or string gives null, which is what the library receives when a number is passed for a
// text parameter.
const char* ArgumentText(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_PTR: return static_cast<const char*>(value->ptr);
    case VALUE_STRING: return RValue_GetStringText(value);
    default: return nullptr;
    }
}

// Walks the packages in load order and stops at the first failure, leaving later files without
// their init or final call. A script of the name wins over a library function of the same name.
bool RunInitOrFinal(bool init)
{
    for (const auto& package : s_packages) {
        if (package == nullptr)
            continue;
        for (const ExtensionFile& file : package->files) {
            const std::string& name = init ? file.initFunction : file.finalFunction;
            if (name.empty())
                continue;
            const int32_t script = Script_Find(("kzl_Script_" + name).c_str());
            if (script >= 0) {
                if (s_scriptRunner == nullptr) {
                    Runtime_ReportError(init ? "Could not run initialization function %s"
                                             : "Could not run finalization function %s",
                                        name.c_str());
                    return false;
                }
                RValueTemp result;
                if (!s_scriptRunner(script, &result.cell)) {
                    Runtime_ReportError("%s", ErrorText_CodeFailure());
                    return false;
                }
                continue;
            }
            const ExtensionFunction* function = nullptr;
            // Searches every file of the package, since the function may live in a different file
            // from the one naming it; the first match is used.
            for (const ExtensionFile& other : package->files)
                for (const ExtensionFunction& candidate : other.functions)
                    if (function == nullptr && candidate.name == name)
                        function = &candidate;
            if (function != nullptr) {
                RValueTemp result;
                // Called with no arguments, so a function declared with parameters is turned away
                // by DLL_Call's count test. The result is ignored, and such a function does not
                // count as a failure.
                Extension_Call(function->id, 0, nullptr, &result.cell);
                continue;
            }
            Runtime_ReportError(init ? "Could not locate initialization function %s"
                                     : "Could not locate finalization function %s",
                                name.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

// ---- Packages ----------------------------------------------------------------------------------

bool Extension_Load(const uint8_t* body, uint32_t length, const uint8_t* image, uint32_t imageSize)
{
    // Done before any check, so a failed load leaves no packages behind instead of the earlier
    // ones.
    Extension_Free();
    if (body == nullptr || image == nullptr || body < image || body > image + imageSize)
        return false;
    // Offsets in the records count from the start of the whole file, not of the chunk, which is
    // why the image is needed besides the chunk body.
    const Image file = {image, imageSize};
    const auto chunkAt = static_cast<uint32_t>(body - image);
    uint32_t count = 0;
    // The table must fit both the file and the chunk itself: a chunk of 12 bytes has room for the
    // count and two offsets, so a count of 3 is refused.
    if (length < 4 || !file.Table(chunkAt, &count) || count > (length - 4) / 4) {
        g_DebugConsole->Output("Data file is damaged: EXTN chunk: the package table does not fit in the chunk\n");
        return false;
    }
    s_packages.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = 0;
        file.U32(chunkAt + 4 + 4 * i, &at);
        if (at == 0)
            continue;
        auto package = std::make_unique<ExtensionPackage>();
        if (!ReadPackage(file, at, package.get())) {
            g_DebugConsole->Output("EXTN: package record %u does not fit in the file, skipped\n", i);
            continue;
        }
        s_packages[i] = std::move(package);
    }
    return true;
}

// Runs in two passes, because the tables need the largest id before they can be filled. Defining a
// function opens its library, and may call into it when its name contains "RegisterCallbacks".
bool Extension_Prepare()
{
    int32_t largest = -1;
    for (auto& package : s_packages) {
        if (package != nullptr && package->first == "ZorvGames")
            package.reset();
        if (package == nullptr)
            continue;
        for (const ExtensionFile& file : package->files)
            for (const ExtensionFunction& function : file.functions)
                largest = std::max(largest, function.id);
    }
    // Ids start at 0, so a largest id of 7 needs 8 entries; with no functions, -1 + 1 gives empty
    // tables.
    s_idDefinition.assign(static_cast<size_t>(largest + 1), -1);
    s_idKind.assign(static_cast<size_t>(largest + 1), -1);
    s_idFunction.assign(static_cast<size_t>(largest + 1), nullptr);
    for (auto& package : s_packages) {
        if (package == nullptr)
            continue;
        for (ExtensionFile& file : package->files) {
            for (ExtensionFunction& function : file.functions) {
                function.package = package.get();
                bool strings[kExternalMaxArguments] = {};
                for (int32_t i = 0; i < kExternalMaxArguments; ++i)
                    strings[i] = function.argumentKinds[i] == 1;
                const auto id = static_cast<size_t>(function.id);
                // If two functions share an id, the later one takes over the entry.
                s_idFunction[id] = &function;
                s_idDefinition[id] = DLL_Define(file.fileName.c_str(), function.externalName.c_str(), 1,
                                                function.argumentCount, strings, function.resultKind == 1);
                // Set even when DLL_Define returned -1. Extension_Call then still reports true,
                // and DLL_Call answers the bad index with 0.0.
                s_idKind[id] = 0;
            }
        }
    }
    return true;
}

// Gives the id of the first match in load order, or -1. It searches the packages themselves, so it
// finds names before Extension_Prepare has run, although Extension_Call refuses the ids until
// then.
int32_t Extension_FindFunction(const char* name)
{
    if (name == nullptr)
        return -1;
    for (const auto& package : s_packages) {
        if (package == nullptr)
            continue;
        for (const ExtensionFile& file : package->files)
            for (const ExtensionFunction& function : file.functions)
                if (function.id >= 0 && function.name == name)
                    return function.id;
    }
    return -1;
}

// False means that no function has this id, and the result is left untouched. True means the call
// was handed on, not that the library was actually entered.
bool Extension_Call(int32_t id, int32_t argc, const RValue* args, RValue* result)
{
    if (id < 0 || id >= static_cast<int32_t>(s_idKind.size()) || s_idKind[id] != 0)
        return false;
    DLL_Call(s_idDefinition[id], argc, args, result);
    return true;
}

void Extension_SetScriptRunner(ExtensionScriptRunner runner) { s_scriptRunner = runner; }

bool Extension_CallInitFunctions() { return RunInitOrFinal(true); }
bool Extension_CallFinalFunctions() { return RunInitOrFinal(false); }

// Clears the tables with the packages, since s_idFunction points into them. Library definitions
// stay, so a later load that names the same path and symbol finds its definition again.
void Extension_Free()
{
    s_packages.clear();
    s_idDefinition.clear();
    s_idKind.clear();
    s_idFunction.clear();
}

int32_t Extension_PackageCount() { return static_cast<int32_t>(s_packages.size()); }

// ---- Library functions -------------------------------------------------------------------------

int32_t DLL_Define(const char* fileName, const char* functionName, int32_t convention, int32_t argc,
                   const bool* stringArguments, bool stringResult)
{
    (void)convention;
    const char* name = functionName != nullptr ? functionName : "";
    if (argc > kExternalMaxArguments) {
        g_DebugConsole->Output("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n", name,
                               argc);
        return -1;
    }
    // Reached with at most kExternalMaxArguments, so the loops below stay inside a caller's array
    // of that size; a negative count is treated as no arguments.
    argc = std::max(argc, 0);
    bool anyString = false;
    for (int32_t i = 0; i < argc; ++i)
        anyString = anyString || (stringArguments != nullptr && stringArguments[i]);
    // Signatures mixing numbers and texts exist just up to this limit. Five numbers are accepted,
    // but four numbers and one text are refused.
    if (argc > kExternalMaxMixedArguments && anyString) {
        g_DebugConsole->Output(
            "ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n", name);
        return -1;
    }
    const std::string path = ResolveLibraryPath(fileName);
    DynLibHandle module = nullptr;
    bool known = false;
    // Looks for a handle already open for this path. A known path can still yield null after
    // DLL_Free, and then the library is opened again below.
    for (const auto& definition : s_definitions) {
        if (definition->fileName == path) {
            module = definition->module;
            known = true;
        }
    }
    if (module == nullptr) {
        std::string error;
        module = OpenLibrary(path, &error);
        if (module == nullptr) {
            g_OutputConsole->Output("LoadLibraryW %s failed with error code %d\n", path.c_str(), 0);
            g_DebugConsole->Output("%s\n", error.c_str());
            return -1;
        }
        // A library opened again after external_free serves every definition of its file.
        if (known)
            for (auto& definition : s_definitions)
                if (definition->fileName == path)
                    definition->module = module;
    }
    int32_t index = -1;
    // Path and symbol identify a definition, so defining the same pair again returns the same
    // index.
    for (size_t i = 0; i < s_definitions.size(); ++i)
        if (s_definitions[i]->fileName == path && s_definitions[i]->functionName == name)
            index = static_cast<int32_t>(i);
    if (index < 0) {
        auto definition = std::make_unique<DLLFunction>();
        definition->fileName = path;
        definition->functionName = name;
        definition->module = module;
        definition->procedure = DynLib_Symbol(module, name);
        definition->convention = 0;
        if (definition->procedure == nullptr) {
            int32_t bytes = 0;
            // The second try uses the stdcall form of the symbol, with the argument bytes after
            // the @: 4 for a text pointer, 8 for a double. A function Add taking one text and one
            // number becomes "_Add@12".
            for (int32_t i = 0; i < argc; ++i)
                bytes += stringArguments != nullptr && stringArguments[i] ? 4 : 8;
            char decorated[512];
            std::snprintf(decorated, sizeof decorated, "_%s@%d", name, bytes);
            definition->procedure = DynLib_Symbol(module, decorated);
            definition->convention = 1;
        }
        if (definition->procedure == nullptr) {
            g_DebugConsole->Output("ERROR :: DLL_Define :: function %s is not exported by %s\n", name, path.c_str());
            // Closes the library just when no definition uses its path; otherwise the others still
            // hold the same handle.
            if (!known)
                DynLib_Close(module);
            return -1;
        }
        index = static_cast<int32_t>(s_definitions.size());
        s_definitions.push_back(std::move(definition));
    }
    DLLFunction& definition = *s_definitions[index];
    // Written for an existing definition too, so the latest signature applies to everyone holding
    // this index. Kinds past the count are reset to 0, leaving nothing from a longer earlier
    // signature.
    definition.argumentCount = argc;
    for (int32_t i = 0; i < kExternalMaxArguments; ++i)
        definition.argumentKinds[i] = i < argc && stringArguments != nullptr && stringArguments[i] ? 1 : 0;
    definition.resultKind = stringResult ? 1 : 0;
    // Matches the text anywhere in the name and calls the procedure right away, at definition
    // time. Its library thus has the callbacks before Extension_CallInitFunctions runs, provided
    // Extension_Prepare came first.
    if (std::strstr(name, "RegisterCallbacks") != nullptr) {
        using Register = void (*)(void*, void*, void*, void*);
        // The order is part of the contract with the library: post an event, create a map, add a
        // number, add a text. The pointers travel untyped, so the compiler would not notice a
        // swap.
        reinterpret_cast<Register>(definition.procedure)(
            reinterpret_cast<void*>(&AsyncPostEvent), reinterpret_cast<void*>(&DsMap_CreateFromPairs),
            reinterpret_cast<void*>(&DsMap_AddRealLocked), reinterpret_cast<void*>(&DsMap_AddStringLocked));
    }
    return index;
}

// The result must hold a valid value, as it is freed first, and must not be one of the arguments,
// which are read afterwards. A refused call leaves the number 0.0, even for a function that
// returns text.
void DLL_Call(int32_t index, int32_t argc, const RValue* args, RValue* result)
{
    RValue_Free(result);
    *result = RValue_MakeReal(0.0);
    if (index < 0 || index >= static_cast<int32_t>(s_definitions.size()))
        return;
    const DLLFunction& definition = *s_definitions[index];
    // The count must match exactly, because the signature is built from the definition. This also
    // keeps argc within the two arrays below.
    if (argc != definition.argumentCount || definition.module == nullptr || definition.procedure == nullptr ||
        s_callsOff || g_CommandLine.externalCallsOff)
        return;
    double reals[kExternalMaxArguments] = {};
    const char* texts[kExternalMaxArguments] = {};
    // Both forms of each argument are prepared; the definition's kinds then pick one, whatever
    // type the caller passed.
    for (int32_t i = 0; i < argc; ++i) {
        reals[i] = ArgumentReal(&args[i]);
        texts[i] = ArgumentText(&args[i]);
    }
    if (definition.resultKind == 1) {
        const char* text = Invoke<const char*>(definition, reals, texts);
        if (text != nullptr) {
            RValue_SetString(result, text);
        } else {
            // A null text from the library becomes a value of string kind with a zero payload,
            // which differs by kind from the 0.0 of a refused call.
            result->v64 = 0;
            result->flags = 0;
            result->kind = VALUE_STRING;
        }
        return;
    }
    *result = RValue_MakeReal(Invoke<double>(definition, reals, texts));
}

// Resolves the name as DLL_Define does, so that both arrive at the same key. The entries remain
// with a null module, which keeps the indices of other libraries unchanged.
void DLL_Free(const char* fileName)
{
    if (fileName == nullptr)
        return;
    const std::string path = ResolveLibraryPath(fileName);
    bool closed = false;
    for (auto& definition : s_definitions) {
        if (definition->fileName != path || definition->module == nullptr)
            continue;
        // The definitions of one path share a handle, so it is closed at the first match and
        // merely cleared in the rest.
        if (!closed)
            DynLib_Close(definition->module);
        closed = true;
        definition->module = nullptr;
    }
}

// Closes each distinct handle once, remembering those already closed because definitions share
// them. Every index becomes invalid, including those in s_idDefinition, so Extension_Prepare has
// to run again before further extension calls.
void DLL_FreeAll()
{
    std::vector<DynLibHandle> closed;
    for (auto& definition : s_definitions) {
        if (definition->module != nullptr &&
            std::find(closed.begin(), closed.end(), definition->module) == closed.end()) {
            DynLib_Close(definition->module);
            closed.push_back(definition->module);
        }
    }
    s_definitions.clear();
}

// Counts definitions, not open libraries; those whose library DLL_Free has closed are included.
int32_t DLL_Count() { return static_cast<int32_t>(s_definitions.size()); }

void DLL_SetCallsOff(bool off) { s_callsOff = off; }
