#pragma once
// JSON text and script values. Two styles meet the JSON object model of json-c here:
//
//   ds style      json_encode / json_decode and the secure map files: ds_maps become objects and
//                 ds_lists arrays through the nesting marks of the values they hold (kDsMarkMap,
//                 kDsMarkList); decoding makes new maps and lists and stores them marked.
//   value style   json_stringify / json_parse: structs become objects and arrays arrays.
//
// Text form: the spaced form of json-c ("{ \"a\": 1.0, \"b\": [ 1.0, 2.0 ] }", "{ }", "[ ]"),
// written by this module so that every byte is fixed here: numbers through JSON_WriteDouble,
// integers with "%d", strings with \b \t \n \r \" \/ \\ and \u00xx (lower-case hex) for the other
// bytes below 0x20; bytes from 0x80 up pass unchanged.
//
// An int64 that neither fits an integer nor survives a trip through a double is written as the
// string "@i64@<lower-case hex>$i64$", which reading turns back into the int64.
//
// Cycles: a container (ds_map, ds_list, array, struct) met again inside its own conversion is
// written as null; the same container reached along two separate paths is written twice.
// Nesting deeper than kJsonMaxDepth is neither read (a parse error) nor written (null, with a
// message on the debug console), so hostile text or a runaway chain of containers cannot exhaust
// the stack.
//
// Locking: conversions of ds containers run under "DsMutex". Main thread otherwise.

#include <cstdint>
#include <string>

#include "Code/RValue.h"

struct json_object;
struct DS_Map;
struct DsJsonServices;
class CDS_List;

constexpr int32_t kJsonMaxDepth = 512;

// ---- Numbers and text ---------------------------------------------------------------------------

// Appends a number as JSON: "%.32g", then ".0" when no '.' was printed; infinities and NaN as the
// strings "infinity", "-infinity" and "nan" (with their double quotation marks).
void JSON_WriteDouble(double number, std::string* out);
// Appends a string in double quotation marks with the escapes above.
void JSON_WriteString(const char* text, size_t length, std::string* out);
// The spaced text of an object (null prints as null).
std::string JSON_ToText(json_object* object);

// Parses with json-c's tokenizer (kJsonMaxDepth levels); null when the text does not parse (a
// text that is the JSON null gives null as well). The caller puts the object.
json_object* JSON_Parse(const char* text);

// ---- Values to JSON (new objects owned by the caller; null stands for JSON null) ----------------

json_object* JSON_ObjectFromValue(const RValue* value);
json_object* JSON_ObjectFromMap(DS_Map* map);
json_object* JSON_ArrayFromList(CDS_List* list);

// ---- JSON to ds containers ----------------------------------------------------------------------

// A new ds_map holding the members of `object` (which must be a JSON object); the map's id, or
// -1 when `object` is not an object.
int32_t JSON_ToNewMap(json_object* object);
// Adds each member of `object` to `map`: null as a pointer holding null, objects as new marked
// maps, arrays as new marked lists, scalars through JSON_ValueFromObject. A key the map holds
// already keeps its value (a container made for the new one is destroyed again).
void JSON_FillMap(json_object* object, DS_Map* map);
// A new ds_list of the elements of `array`; its id, or -1 when it is not an array.
int32_t JSON_ToNewList(json_object* array);
// Appends the elements of `array` (or of its member `member`, when given) to `list`: null as
// undefined, arrays and objects as new marked lists and maps, scalars as JSON_ValueFromObject.
void JSON_FillList(json_object* array, const char* member, CDS_List* list);
// A scalar into *out (a cell the caller releases): null -> pointer holding null, boolean -> real
// 1 or 0, numbers -> real, string -> string, or int64 for the int64 text form.
void JSON_ValueFromObject(json_object* object, RValue* out);

// ---- JSON to script values (json_parse) --------------------------------------------------------

// As JSON_ValueFromObject, with objects as new structs and arrays as new script arrays.
void JSON_ToValue(json_object* object, RValue* out);

// ---- Text and ds maps ---------------------------------------------------------------------------

// A new text (memory-manager block) of the map's JSON, or null when no map has that id.
char* JSON_MapText(int32_t map);
// When the id names a map: frees the text in *slot and stores a new copy of the map's JSON there.
void JSON_MapToText(int32_t map, char** slot);
// Parses `text`: -1 when it does not parse as a JSON object. A negative `map` makes a new map and
// returns its id; otherwise that map is filled and the result is -1.
int32_t JSON_TextToMap(const char* text, int32_t map);

// json_decode's reading of a text: a byte-order mark skipped; text that is not an object wrapped
// as the member "default" (as an array when it is bracketed, else as a string); a second try as a
// string when the first does not parse. The new map's id, or -1.
int32_t JSON_DecodeText(const char* text);

// The JSON conversions of the ds secure map data, for DS_SetJsonServices.
const DsJsonServices* JSON_GetDsServices();
