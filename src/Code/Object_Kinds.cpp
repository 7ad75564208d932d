/*
 * Builds the special objects of the value model and carries reads and writes through cells that
 * hold getter/setter pairs. New script references, weak references and containers register with
 * the collector as they are constructed, and those with references of their own extend its
 * marking. Value_ReadCell and Value_AssignCell first look at what a cell holds, then copy plainly,
 * call a compiled accessor on a chosen self, or hand an accessor pair to the installed access
 * services. Shared prototypes are made on first use, rooted, and kept in static or caller-supplied
 * pointers. Printing walks members and, on request, the prototype chain, using stamps to notice
 * recursion.
 */
#include "Code/Object_Kinds.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Code/Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/ObjectPropertyMap.h"
#include "Platform/MemoryManager.h"

namespace {

// What every object made outside the pools gets from the collector when it is constructed.
void RegisterNewObject(ZVObjectBase* object)
{
    GC_RegisterObject(object);
    // The generation and creation cycle are stamped only while the collector is enabled;
    // registration above happens in either case.
    if (g_GCEnabled) {
        object->m_generation = GC_GetAllocationGeneration();
        object->m_creationCycle = GC_GetCycle();
        GC_NoteNewObject(object);
    }
}

// Overwrites the cell without releasing what it held, so a caller whose cell may own a reference
// must free it first, as WeakRef_GetRef does.
void StoreObject(RValue* cell, ZVObjectBase* object)
{
    cell->obj = object;
    cell->flags = 0;
    cell->kind = VALUE_OBJECT;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Method objects

CScriptRef::CScriptRef(int32_t slotCount, uint32_t defaultKind) : ZVObjectBase(slotCount, defaultKind)
{
    m_kindIndex = OBJECT_KIND_SCRIPTREF;
    // Both cells get a defined state before the object is registered, because GCMark and the
    // destructor read them without any further check.
    RValue_InitUnset(&m_capturedScope);
    RValue_InitUnset(&m_boundSelf);
    RegisterNewObject(this);
}

CScriptRef::~CScriptRef()
{
    // m_statics is not released here: this object only points at it, and GCMark is what keeps it
    // reachable.
    RValue_Free(&m_capturedScope);
    RValue_Free(&m_boundSelf);
}

bool CScriptRef::GCMark(uint32_t* bits, int32_t bitCount)
{
    // A false result from the base ends the marking here, so the captured scope, bound self and
    // statics are left alone for this call.
    if (!ZVObjectBase::GCMark(bits, bitCount))
        return false;
    GC_MarkValue(&m_capturedScope);
    GC_MarkValue(&m_boundSelf);
    if (m_statics != nullptr)
        GC_MarkObject(m_statics, false);
    return true;
}

// Drops the references while the C++ object itself still exists. Each cell is set back to unset
// after its release, so the destructor, which frees the same two cells later, finds nothing left
// to release a second time.
void CScriptRef::ReleaseForFree()
{
    ReleaseContents();
    RValue_Free(&m_capturedScope);
    RValue_InitUnset(&m_capturedScope);
    RValue_Free(&m_boundSelf);
    RValue_InitUnset(&m_boundSelf);
    m_statics = nullptr;
}

CScriptRef* RValue_SetNewScriptRef(RValue* cell)
{
    // The non-throwing new gives null when memory runs out; the cell is then still stored as an
    // object value with a null payload, so callers must test the returned pointer before using it.
    auto* method = new (std::nothrow) CScriptRef(Variable_GetInstanceCount(), VALUE_UNSET);
    StoreObject(cell, method);
    return method;
}

CScriptRef* ScriptRef_NewNative(BuiltinFunction function, int32_t length, bool constructor)
{
    // The holder cell only satisfies the signature of RValue_SetNewScriptRef. It is not freed on
    // return, because the object is passed on through the plain pointer.
    RValue holder;
    CScriptRef* method = RValue_SetNewScriptRef(&holder);
    if (method == nullptr)
        return nullptr;
    method->m_native = function;
    method->m_flags |= OBJECT_EXTENSIBLE;
    if (constructor)
        method->m_flags |= OBJECT_CONSTRUCTOR;
    method->m_className = "Function";
    method->AddReal("length", length, 0);
    return method;
}

void Method_ToString(RValue* result, CInstance* self, CInstance* /*other*/, int32_t /*argc*/, RValue* /*args*/)
{
    const ZVObjectBase* object = Object_FromInstance(self);
    // The kind index is the only evidence that the object is a CScriptRef, so it must be tested
    // before the cast. A null self, another kind and a method without a name all end up with the
    // bare text "function".
    const char* name = object != nullptr && object->m_kindIndex == OBJECT_KIND_SCRIPTREF
                           ? static_cast<const CScriptRef*>(object)->m_name
                           : nullptr;
    if (name == nullptr) {
        RValue_SetString(result, "function");
        return;
    }
    char* text = String_Concat("function ", name);
    RValue_SetString(result, text);
    // The joined text is a temporary of this call and is released once the result has been set.
    MM_FREE(text);
}

// ---------------------------------------------------------------------------------------------
// Weak references

namespace {

RValue* WeakRef_GetRef(CInstance* self, CInstance* /*other*/, RValue* result, int32_t argc, RValue** args)
{
    // The index is read from the raw 64-bit payload, without conversion, which matches the int64
    // value Value_ReadCell passes. A missing argument counts as a read without an index; a real
    // index is reported as an error and leaves result as it was.
    const int64_t index = argc > 0 && args[0] != nullptr ? args[0]->v64 : static_cast<int64_t>(kNoArrayIndex);
    if (index != static_cast<int64_t>(kNoArrayIndex)) {
        Runtime_ReportError("%s", "trying to index a property which is not an array");
        return result;
    }
    // The cast has no kind check. It relies on the constructor binding the "ref" property to the
    // weak reference itself, so PropertySelf picks that object and not the one doing the reading.
    const auto* weakRef = reinterpret_cast<const CWeakRef*>(Object_FromInstance(self));
    // Both assignments below overwrite the cell raw, so a reference it still holds has to be
    // released first.
    if (RValue_IsReferenceKind(result->kind))
        RValue_Free(result);
    if (weakRef != nullptr && weakRef->m_target != nullptr)
        StoreObject(result, weakRef->m_target);
    else
        *result = RValue_MakePtr(nullptr);
    return result;
}

} // namespace

CWeakRef::CWeakRef() : ZVObjectBase(0, VALUE_UNSET)
{
    RegisterNewObject(this);
    m_kindIndex = OBJECT_KIND_WEAKREF;
    RValue self;
    StoreObject(&self, this);
    // This call sets the class name to "Object", so "WeakRef" must be assigned after it. The local
    // cell exists only because the function takes a value and not an object pointer.
    ObjectModel_InitPlainObject(&self);
    m_className = "WeakRef";
    AddObject("ref", Property_New(this, WeakRef_GetRef, nullptr), 0);
}

CWeakRef::~CWeakRef()
{
    if (m_target != nullptr)
        m_target->RemoveWeakRef(this);
    m_target = nullptr;
}

// Clearing m_target matters as much as leaving the list: the destructor tests it again, and with
// null there it does not reach for a target that may be gone by then.
void CWeakRef::PrepareFree()
{
    ZVObjectBase::PrepareFree();
    if (m_target != nullptr)
        m_target->RemoveWeakRef(this);
    m_target = nullptr;
}

// Setting the same target again keeps the existing list entry, and null simply detaches. The class
// has no GCMark of its own that visits m_target, which is what keeps the reference weak.
void CWeakRef::SetTarget(ZVObjectBase* target)
{
    if (m_target != nullptr && m_target != target)
        m_target->RemoveWeakRef(this);
    m_target = target;
}

CWeakRef* WeakRef_New(ZVObjectBase* target)
{
    auto* weakRef = new CWeakRef();
    weakRef->SetTarget(target);
    if (target != nullptr)
        target->AddWeakRef(weakRef);
    return weakRef;
}

// ---------------------------------------------------------------------------------------------
// The collector's container

GCObjectContainer::GCObjectContainer() : ZVObjectBase(Variable_GetInstanceCount(), VALUE_UNSET)
{
    m_objects = new GCObjectSet(8);
    RegisterNewObject(this);
    m_kindIndex = OBJECT_KIND_CONTAINER;
}

GCObjectContainer::~GCObjectContainer()
{
    delete m_objects;
    m_objects = nullptr;
}

bool GCObjectContainer::GCMark(uint32_t* bits, int32_t bitCount)
{
    if (!ZVObjectBase::GCMark(bits, bitCount))
        return false;
    if (m_objects != nullptr) {
        int32_t position = 0;
        // The sets's keys are the objects; the value of an entry is the same pointer, as Insert
        // stores it twice.
        while (auto* entry = m_objects->NextUsed(&position, nullptr))
            GC_MarkObject(entry->key, false);
    }
    return true;
}

void GCObjectContainer::Insert(ZVObjectBase* object)
{
    if (object == nullptr || m_objects == nullptr || m_objects->FindIndex(object) >= 0)
        return;
    m_objects->Insert(object, object);
}

bool GCObjectContainer::Contains(ZVObjectBase* object) const
{
    return m_objects != nullptr && m_objects->FindIndex(object) >= 0;
}

bool GCObjectContainer::Remove(ZVObjectBase* object)
{
    if (m_objects == nullptr || !m_objects->Remove(object))
        return false;
    const int32_t count = m_objects->Count();
    // With 3 objects left in a capacity of 16, 16 > 12 holds, about 5 is wanted, and the set is
    // rebuilt at 8. With 10 left in 64, about 16.7 is wanted, so doubling from 8 stops at 32.
    if (m_objects->Capacity() > 4 * count) {
        const double wanted = count * 1.6666666;
        int32_t capacity = 8;
        while (capacity < wanted)
            capacity <<= 1;
        // Stops pointless rebuilds at the minimum: an empty set of capacity 8 passes the first
        // test (8 > 0) but cannot go below 8.
        if (capacity < m_objects->Capacity()) {
            auto* rebuilt = new GCObjectSet(capacity);
            int32_t position = 0;
            while (auto* entry = m_objects->NextUsed(&position, nullptr))
                rebuilt->Insert(entry->key, entry->value);
            // The old set may go only after its entries are copied over. A pointer obtained
            // earlier from Objects() is stale from here on.
            delete m_objects;
            m_objects = rebuilt;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Property objects

namespace {

// An absent cell and a cell of another kind both give null, which callers take as "no accessor" or
// "not bound".
void* PropertyCellPointer(ZVObjectBase* property, int32_t cell)
{
    const RValue* value = property->FindOwnCell(cell);
    return value != nullptr && value->Kind() == VALUE_PTR ? value->ptr : nullptr;
}

CompiledFunction PropertyAccessor(ZVObjectBase* property, int32_t cell)
{
    return reinterpret_cast<CompiledFunction>(PropertyCellPointer(property, cell));
}

// The self the accessors run on: the bound object, else the reading or writing self.
ZVObjectBase* PropertySelf(ZVObjectBase* property, ZVObjectBase* self)
{
    auto* bound = static_cast<ZVObjectBase*>(PropertyCellPointer(property, PROPERTY_CELL_BOUND));
    return bound != nullptr ? bound : self;
}

} // namespace

ZVObjectBase* Property_New(ZVObjectBase* bound, CompiledFunction getter, CompiledFunction setter)
{
    // The three cells are the bound object, getter and setter. The bound object is stored as a ptr
    // value and not as an object value, since ptr is the one kind PropertyCellPointer accepts.
    ZVObjectBase* property = Object_AllocPooled(3, VALUE_UNSET, OBJECT_KIND_PROPERTY, false);
    property->m_prototype = nullptr;
    property->m_flags = OBJECT_EXTENSIBLE;
    property->m_className = "Property";
    *property->GetOwnCell(PROPERTY_CELL_BOUND) = RValue_MakePtr(bound);
    *property->GetOwnCell(PROPERTY_CELL_GETTER) = RValue_MakePtr(reinterpret_cast<void*>(getter));
    *property->GetOwnCell(PROPERTY_CELL_SETTER) = RValue_MakePtr(reinterpret_cast<void*>(setter));
    return property;
}

// Accepts accessor pairs as well as Property objects, so a true result does not yet say how to
// call the accessors; both callers below test the kind index to tell them apart. The cell must not
// be null.
bool Value_IsPropertyCell(const RValue* cell)
{
    return cell->Kind() == VALUE_OBJECT && cell->obj != nullptr &&
           (cell->obj->m_kindIndex == OBJECT_KIND_PROPERTY || cell->obj->m_kindIndex == OBJECT_KIND_ACCESSOR);
}

void Value_ReadCell(RValue* out, const RValue* cell, ZVObjectBase* self, int32_t index)
{
    if (!Value_IsPropertyCell(cell)) {
        RValue_Copy(out, cell);
        return;
    }
    if (cell->obj->m_kindIndex == OBJECT_KIND_ACCESSOR) {
        // An accessor property of the object model: its getter runs with the reader as this.
        RValueTemp pair;
        RValue_Copy(&pair.cell, cell);
        RValueTemp value;
        if (const auto getter = Variable_GetAccessServices().callGetter)
            getter(self, &value.cell, &pair.cell);
        // The old content of out is released only after the getter has finished with its own copy
        // of the pair, so out may be the very cell being read.
        RValue_Free(out);
        RValue_InitUnset(out);
        RValue_Copy(out, &value.cell);
        return;
    }
    ZVObjectBase* property = cell->obj;
    const CompiledFunction getter = PropertyAccessor(property, PROPERTY_CELL_GETTER);
    // On this error and the next one out keeps its previous content; nothing is written to mark
    // the failure.
    if (getter == nullptr) {
        Runtime_ReportError("%s", "Unable to get property");
        return;
    }
    ZVObjectBase* callSelf = PropertySelf(property, self);
    if (callSelf == nullptr) {
        Runtime_ReportError("%s", "Dynamically bound property called with NULL self");
        return;
    }
    RValue indexValue = RValue_MakeInt64(index);
    RValue* args[1] = {&indexValue};
    getter(Object_AsInstance(callSelf), Object_AsInstance(callSelf), out, 1, args);
    const RValueKind kind = out->Kind();
    // The getter wrote straight into out, so a collected object it returned is reported to the
    // collector here, against the top context.
    if ((kind == VALUE_ARRAY || kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && out->obj != nullptr)
        GC_WriteBarrier(GC_TopContext(), out->obj);
}

void Value_AssignCell(RValue* cell, const RValue* value, ZVObjectBase* self, int32_t index)
{
    if (Value_IsPropertyCell(cell) && cell->obj->m_kindIndex == OBJECT_KIND_ACCESSOR) {
        RValueTemp pair;
        RValue_Copy(&pair.cell, cell);
        if (const auto setter = Variable_GetAccessServices().callSetter)
            setter(self, value, &pair.cell);
        return;
    }
    if (Value_IsPropertyCell(cell)) {
        ZVObjectBase* property = cell->obj;
        const CompiledFunction setter = PropertyAccessor(property, PROPERTY_CELL_SETTER);
        if (setter == nullptr) {
            Runtime_ReportError("%s", "Unable to set property");
            return;
        }
        ZVObjectBase* callSelf = PropertySelf(property, self);
        if (callSelf == nullptr) {
            Runtime_ReportError("%s", "Dynamically bound property called with NULL self");
            return;
        }
        RValue newValue;
        RValue_InitUnset(&newValue);
        // The setter works on a private copy, so whatever it does to its argument does not reach
        // the caller's value. The copy and the scratch result are both released after the call.
        RValue_Copy(&newValue, value);
        RValue indexValue = RValue_MakeInt64(index);
        // The new value goes first and the index second, unlike a getter, which finds the index at
        // position 0.
        RValue* args[2] = {&newValue, &indexValue};
        RValue scratch;
        RValue_InitUnset(&scratch);
        setter(Object_AsInstance(callSelf), Object_AsInstance(callSelf), &scratch, 1, args);
        RValue_Free(&scratch);
        RValue_Free(&newValue);
        return;
    }
    // Assigning a cell to itself changes nothing, so the copy and release are skipped.
    if (cell == value)
        return;
    GC_AssertStoreContext(value);
    // Take the new reference before releasing the old one: the value may live inside what the
    // cell releases.
    RValue copy;
    RValue_InitUnset(&copy);
    RValue_Copy(&copy, value);
    // The reference held by copy then moves into the cell by plain assignment, so copy must not be
    // freed afterwards.
    if (RValue_IsReferenceKind(cell->kind))
        RValue_Free(cell);
    *cell = copy;
}

// ---------------------------------------------------------------------------------------------
// Shared objects

namespace {

ZVObjectBase* s_rootObject = nullptr;
ZVObjectBase* s_instancePrototype = nullptr;

// The result is not rooted yet; each caller adds it as a root. The prototype is set to null
// directly, not through ObjectModel_InitPlainObject, which would ask for the root object while
// that object is still being made.
ZVObjectBase* NewSharedStruct(const char* className, BuiltinFunction toString)
{
    RValue holder;
    ZVObjectBase* object = RValue_SetNewStruct(&holder);
    object->m_flags |= OBJECT_EXTENSIBLE;
    object->m_prototype = nullptr;
    object->m_className = className;
    object->AddObject("toString", ScriptRef_NewNative(toString, 0, false), PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    return object;
}

} // namespace

ZVObjectBase* ObjectModel_RootObject()
{
    if (s_rootObject == nullptr) {
        s_rootObject = NewSharedStruct("[[Object]]", Struct_DefaultToString);
        GC_AddRoot(s_rootObject);
    }
    return s_rootObject;
}

// Clears the instance prototype too, so the next request makes fresh objects instead of returning
// freed ones. Class prototypes are held at addresses supplied to Object_InitBuiltinClass and are
// not touched here.
void ObjectModel_ResetShared()
{
    s_rootObject = nullptr;
    s_instancePrototype = nullptr;
}

void ObjectModel_InitPlainObject(RValue* value)
{
    if (value->Kind() != VALUE_OBJECT || value->obj == nullptr)
        return;
    ZVObjectBase* object = value->obj;
    object->m_flags |= OBJECT_EXTENSIBLE;
    object->m_className = "Object";
    ZVObjectBase* root = ObjectModel_RootObject();
    object->m_prototype = root;
    // The object has just gained a reference to the root object, and the collector is told of that
    // store.
    GC_WriteBarrier(object, root);
}

ZVObjectBase* Object_NewPrototype()
{
    ZVObjectBase* prototype = NewSharedStruct("[[Method]]", Struct_DefaultToString);
    GC_AddRoot(prototype);
    return prototype;
}

ZVObjectBase* Object_InstancePrototype()
{
    if (s_instancePrototype == nullptr) {
        // It holds no property of its own: a name an instance lacks reads as missing, as it did
        // before instances had a prototype.
        RValue holder;
        s_instancePrototype = RValue_SetNewStruct(&holder);
        s_instancePrototype->m_flags |= OBJECT_EXTENSIBLE;
        s_instancePrototype->m_prototype = nullptr;
        s_instancePrototype->m_className = "[[Instance]]";
        GC_AddRoot(s_instancePrototype);
    }
    return s_instancePrototype;
}

void Object_InitBuiltinClass(ZVObjectBase* object, ZVObjectBase** sharedPrototype, const char* className,
                             const char* prototypeClassName, const BuiltinClassAccessor* accessors,
                             int32_t accessorCount)
{
    object->m_flags |= OBJECT_EXTENSIBLE;
    object->m_className = className;
    // Without a prototype address the object gets only its flag and class name, and its current
    // prototype stays.
    if (sharedPrototype == nullptr)
        return;
    // The prototype class name and the accessors count only on the first call for a given address.
    // Later calls reuse the stored prototype, whatever they pass.
    if (*sharedPrototype == nullptr) {
        ZVObjectBase* prototype = NewSharedStruct(prototypeClassName, Struct_ToStringWithPrototypes);
        for (int32_t i = 0; i < accessorCount; ++i)
            prototype->AddAccessorProperty(accessors[i].name, true, accessors[i].getter, accessors[i].setter, 0);
        GC_AddRoot(prototype);
        *sharedPrototype = prototype;
    }
    object->m_prototype = *sharedPrototype;
    GC_WriteBarrier(object, *sharedPrototype);
}

// ---------------------------------------------------------------------------------------------
// Struct text forms

namespace {

// A prototype chain longer than this is a cycle made by damage; printing stops there.
constexpr int32_t kMaxPrintedPrototypes = 4096;

// The members come from object, but values are read on behalf of self, so a getter found on a
// prototype runs for the struct being printed.
void AppendMembers(TextBuilder* text, ZVObjectBase* object, ZVObjectBase* self)
{
    ObjectPropertyMap* map = object->m_properties;
    if (map == nullptr)
        return;
    bool first = true;
    int32_t cursor = 0;
    int32_t id = 0;
    while (auto* entry = ObjectPropertyMap_NextEntry(map, &cursor, &id)) {
        RValue* cell = entry->value;
        // Unset cells are skipped before the separator is written, so they leave no stray comma
        // between the other members.
        if (cell->Kind() == VALUE_UNSET)
            continue;
        if (!first)
            text->Append(", ");
        first = false;
        text->Append(Variable_GetName(object, 0, id));
        text->Append(" : ");
        if (cell->Kind() == VALUE_UNDEFINED) {
            text->Append("undefined");
        } else if (cell->Kind() == VALUE_OBJECT && cell->obj != nullptr &&
                   cell->obj->m_printStamp >= object->m_printStamp) {
            text->Append("\"Warning: recursive struct found\"");
        } else {
            RValueTemp value;
            // Reading through the element access and not straight from the cell gives the text the
            // value a script would see; the temporary holds it just long enough to be appended.
            Array_GetElement(&value.cell, cell, self, kNoArrayIndex, false, false);
            text->AppendValue(&value.cell);
        }
    }
}

void PrintStruct(RValue* result, ZVObjectBase* self, bool withPrototypes)
{
    TextBuilder text;
    TextBuilderScope freeText(text);
    text.Append("{ ");
    if (self != nullptr) {
        // Printing begins here: every struct stamped before now is below this stamp, so only
        // the structs printed from within this text compare as recursive.
        self->m_printStamp = Object_NextPrintStamp();
        ZVObjectBase* object = self;
        for (int32_t level = 0; object != nullptr && level < kMaxPrintedPrototypes; ++level) {
            AppendMembers(&text, object, self);
            if (!withPrototypes)
                break;
            ZVObjectBase* prototype = object->m_prototype;
            if (prototype == nullptr)
                break;
            // The prototype shares the stamp of the struct being printed. If self has stamp 5, its
            // prototype gets 5 too, and a member of the prototype that holds self compares 5 >= 5
            // and prints the warning instead of recursing.
            prototype->m_printStamp = object->m_printStamp;
            text.Append(", ");
            object = prototype;
        }
    }
    text.Append(" }");
    // The builder's buffer is still alive here, as the scope guard releases it only on return. A
    // null self arrives here with just the two braces and the spaces between them.
    RValue_SetString(result, text.data);
}

} // namespace

void Struct_ToStringWithPrototypes(RValue* result, CInstance* self, CInstance* /*other*/, int32_t /*argc*/,
                                   RValue* /*args*/)
{
    PrintStruct(result, Object_FromInstance(self), true);
}

void Struct_DefaultToString(RValue* result, CInstance* self, CInstance* /*other*/, int32_t /*argc*/, RValue* /*args*/)
{
    PrintStruct(result, Object_FromInstance(self), false);
}
