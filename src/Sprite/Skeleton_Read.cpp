// Reading skeleton data: the JSON text, the atlas text, and the data they describe.
#include "Sprite/Skeleton.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Sprite/Skeleton_Math.h"
#include "Support/Support_Number.h"

using namespace skeleton_detail;

namespace {

// Value() calls itself for nested items, so this bounds the stack a deeply nested text can use.
// The outermost value is at depth 0 and depth 64 still passes, so 65 levels are read and the 66th
// fails.
constexpr int kMaxJsonDepth = 64;
// Well below 2^24, so a count or index under this limit is held exactly by a float. The readers
// rely on that when they take counts and indices from float lists.
constexpr size_t kMaxItems = 1u << 20;   // bones, slots, keys, vertices: far above any real skeleton
// Checked before a page size is cast to int32_t, since casting a float that does not fit is
// undefined.
constexpr float kMaxPageSide = 65536.0f; // pixels on a side of an atlas page, far above any texture

// ---- a small JSON reader ----

struct JValue
{
    // Tells which of the fields below holds the value; the others keep their defaults. A JSON null
    // needs no work by the reader, as a new value starts as Null.
    enum Type
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object
    } type = Null;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<JValue> items;
    // A vector rather than a map, so the file's order is kept. The order matters where a later
    // entry may depend on how earlier ones were stored, as with skins. A vector of a type not yet
    // complete is allowed here as long as JMember is defined before the vector is used.
    std::vector<struct JMember> members; // in their order in the text

    const JValue* Get(const char* key) const;
    // A missing member, one of another type and a number that overflowed to infinity in strtod all
    // give the fallback. A caller that must tell "absent" from "wrong type" has to use Get()
    // itself.
    float Num(const char* key, float fallback) const
    {
        const JValue* v = Get(key);
        return v != nullptr && v->type == Number && std::isfinite(v->number) ? float(v->number) : fallback;
    }
    // Like Num(), a member that is null or not a string counts as absent, so "name": null reads as
    // the fallback.
    std::string Str(const char* key, const std::string& fallback = "") const
    {
        const JValue* v = Get(key);
        return v != nullptr && v->type == String ? v->text : fallback;
    }
};

// One member of an object: its name and value.
struct JMember
{
    std::string first;
    JValue second;
};

// A linear search that returns the first match, so with duplicate names the first one counts here,
// while loops over `members` see both. The pointer stays good until the object's member list
// changes.
const JValue* JValue::Get(const char* key) const
{
    // Makes Get, Num and Str usable on a value of any type: a key that is a bare number simply has
    // no members, and the callers' fallbacks apply.
    if (type != Object)
        return nullptr;
    for (const JMember& m : members)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

// A recursive descent parser over a bounded character range. Each reading method starts at m_p,
// moves it past what it consumed, and returns false after recording a fault, which the callers
// pass straight up.
class JsonReader
{
public:
    // Keeps pointers into the caller's text and copies nothing, so the text must outlive the
    // reader. It needs no terminating zero, as reads are checked against m_end.
    JsonReader(const char* text, size_t length) : m_p(text), m_end(text + length) {}

    // Reads one value and then requires that nothing but white space follows. On failure `out` may
    // hold the part read before the fault.
    bool Read(JValue* out, std::string* error)
    {
        // The comma expression skips trailing white space before comparing. If Value() succeeded,
        // m_error is still empty, which is how the next line knows that the fault is leftover
        // text.
        if (!Value(out, 0) || (Skip(), m_p != m_end)) {
            *error = m_error.empty() ? "the JSON text has something after its value" : m_error;
            return false;
        }
        return true;
    }

private:
    // Returns false so that callers can write "return Fail(...)". The first message is the one
    // kept, as it is nearest the cause.
    bool Fail(const char* what)
    {
        if (m_error.empty())
            m_error = std::string("the JSON text is damaged: ") + what;
        return false;
    }
    void Skip()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    // Compares the length left before memcmp, so a text that ends in "tru" is not read past its
    // end. What follows the word is not looked at here: in "truex" the caller finds the x where it
    // wants a comma or a closing bracket, and fails.
    bool Literal(const char* word)
    {
        const size_t n = std::strlen(word);
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return Fail("an unknown word");
        m_p += n;
        return true;
    }
    // Called with m_p on the opening quote and leaves it after the closing one. Characters are
    // appended, so `out` is expected to be empty.
    bool String(std::string* out)
    {
        ++m_p;
        while (m_p < m_end && *m_p != '"') {
            if (*m_p == '\\') {
                // A backslash as the very last character leaves the loop with m_p at the end,
                // which is then reported as an unterminated string.
                if (++m_p >= m_end)
                    break;
                const char e = *m_p;
                // n, t and r become control characters. A quote, backslash or slash stands for
                // itself, and since it is consumed here an escaped quote does not end the string.
                out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
                if (e == 'u') { // kept as written; names here are plain text
                    out->pop_back();
                    // m_p is on the u, so five characters must remain: the u and its four digits.
                    // The step of 4 below and the shared ++m_p then pass exactly those five.
                    if (m_end - m_p < 5)
                        return Fail("a short escape");
                    out->push_back('?');
                    m_p += 4;
                }
                ++m_p;
                continue;
            }
            out->push_back(*m_p++);
        }
        if (m_p >= m_end)
            return Fail("an unterminated string");
        ++m_p;
        return true;
    }
    // Reads the value at m_p into `out`, which must be a fresh JValue since items and text are
    // appended. The first character decides the type, and whatever matches no other type is tried
    // as a number.
    bool Value(JValue* out, int depth)
    {
        if (depth > kMaxJsonDepth)
            return Fail("nesting too deep");
        Skip();
        if (m_p >= m_end)
            return Fail("a missing value");
        const char c = *m_p;
        if (c == '{') {
            out->type = JValue::Object;
            ++m_p;
            Skip();
            // The empty object has to be caught here, because the loop demands a name each time
            // round. That same demand makes a trailing comma, as in {"a":1,}, an error.
            if (m_p < m_end && *m_p == '}') {
                ++m_p;
                return true;
            }
            while (true) {
                Skip();
                if (m_p >= m_end || *m_p != '"')
                    return Fail("a member without a name");
                std::string key;
                if (!String(&key))
                    return false;
                Skip();
                if (m_p >= m_end || *m_p != ':')
                    return Fail("a member without ':'");
                ++m_p;
                if (out->members.size() >= kMaxItems)
                    return Fail("too many members");
                // The member is added first and its value then read in place, which avoids copying
                // a whole subtree. The pointer to back() stays good during the call, because the
                // nested read grows the child's own vectors and not this one.
                out->members.push_back(JMember{std::move(key), JValue{}});
                if (!Value(&out->members.back().second, depth + 1))
                    return false;
                Skip();
                if (m_p < m_end && *m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (m_p < m_end && *m_p == '}') {
                    ++m_p;
                    return true;
                }
                return Fail("an object without '}'");
            }
        }
        if (c == '[') {
            out->type = JValue::Array;
            ++m_p;
            Skip();
            // As with objects, "[]" is handled before the loop. After a comma the loop wants a
            // value, so "[1,]" fails: the ']' reaches the number code, which finds no digits.
            if (m_p < m_end && *m_p == ']') {
                ++m_p;
                return true;
            }
            while (true) {
                if (out->items.size() >= kMaxItems)
                    return Fail("too many items");
                out->items.emplace_back();
                if (!Value(&out->items.back(), depth + 1))
                    return false;
                Skip();
                if (m_p < m_end && *m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (m_p < m_end && *m_p == ']') {
                    ++m_p;
                    return true;
                }
                return Fail("an array without ']'");
            }
        }
        if (c == '"') {
            out->type = JValue::String;
            return String(&out->text);
        }
        // The type and value are set before the word is checked. That does no harm, since a failed
        // Literal() fails the whole read.
        if (c == 't' || c == 'f') {
            out->type = JValue::Bool;
            out->boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n')
            return Literal("null");
        // A number: copied out so that strtod never reads past the text.
        char buffer[64];
        size_t n = 0;
        // Stops at 63 characters, leaving room for the terminator. The rest of a longer number
        // stays in the text, where the caller finds a digit instead of a comma or bracket and
        // reports an error, so no number is silently cut short.
        while (m_p < m_end && n < sizeof buffer - 1 && std::strchr("+-0123456789.eE", *m_p) != nullptr)
            buffer[n++] = *m_p++;
        buffer[n] = '\0';
        char* end = nullptr;
        out->type = JValue::Number;
        out->number = std::strtod(buffer, &end);
        // strtod must have used everything copied, which rejects runs such as "1-2" or "--3". The
        // test for n == 0 is needed as well: with an empty buffer strtod stops at its start, which
        // would otherwise look like success.
        if (n == 0 || end != buffer + n)
            return Fail("a malformed number");
        return true;
    }

    // The next character to read. It moves forward and never past m_end.
    const char* m_p;
    const char* m_end;
    std::string m_error;
};

// A string of any length but 8 gives opaque white. The text has red first while the result has red
// in the lowest byte: "ff8000ff" has r = ff, g = 80, b = 00, a = ff and becomes 0xFF0080FF.
uint32_t ParseColour(const std::string& hex)
{
    // "rrggbbaa" -> 0xAABBGGRR
    if (hex.size() != 8)
        return 0xFFFFFFFFu;
    const unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    const uint32_t r = (v >> 24) & 0xFF, g = (v >> 16) & 0xFF, b = (v >> 8) & 0xFF, a = v & 0xFF;
    return a << 24 | b << 16 | g << 8 | r;
}

// Fills the curve that eases from this key to the next. Without a "curve" member it stays as
// constructed. Kinds 1 and 2 are the numbers that SkCurve::Apply tests for, and any other form of
// "curve" is an error.
bool ReadCurve(const JValue& key, SkCurve* curve)
{
    const JValue* c = key.Get("curve");
    if (c == nullptr)
        return true;
    if (c->type == JValue::String && c->text == "stepped") {
        curve->kind = 1;
        return true;
    }
    if (c->type == JValue::Array && c->items.size() == 4) {
        curve->kind = 2;
        for (int i = 0; i < 4; ++i) {
            if (c->items[size_t(i)].type != JValue::Number || !std::isfinite(c->items[size_t(i)].number))
                return false;
            curve->c[i] = float(c->items[size_t(i)].number);
        }
        // c[0] and c[2] are the x coordinates of the two control points. Held within 0..1 they
        // make x(s) rise steadily, so the bisection in Apply() has one answer to find. The y
        // coordinates are left free, which lets a curve overshoot its end values.
        curve->c[0] = std::clamp(curve->c[0], 0.0f, 1.0f);
        curve->c[2] = std::clamp(curve->c[2], 0.0f, 1.0f);
        return true;
    }
    return false;
}

// A timeline's keys: each key's time (in order) and curve, and its values as `values` reads
// them.
template <typename Values>
bool ReadKeyList(const JValue& keys, SkTimeline* t, std::string* error, Values values)
{
    // The form "return *error = text, false" used throughout this file assigns the message and
    // then, by the comma operator, returns false.
    if (keys.type != JValue::Array)
        return *error = "a timeline is not a list of keys", false;
    // Below any sensible key time, so the first key is accepted even when its time is negative.
    float last = -1e30f;
    for (const JValue& key : keys.items) {
        const float time = key.Num("time", 0.0f);
        // Equal times are allowed. KeyAt() then picks the last of the equal keys, so two keys at
        // one time make the value jump. Falling times must be refused because KeyAt() does a
        // binary search.
        if (time < last)
            return *error = "timeline keys out of order", false;
        last = time;
        // One time and one curve are added for each key, and `values` should add the same count of
        // numbers each time: ValueAt() finds key k's numbers at k * stride. `values` cannot report
        // failure itself, so callers that need to do so set a flag it captures.
        t->times.push_back(time);
        values(key, &t->values);
        SkCurve curve;
        if (!ReadCurve(key, &curve))
            return *error = "a key with a damaged curve", false;
        t->curves.push_back(curve);
    }
    return true;
}

bool ReadKeys(const JValue& keys, SkTimeline* t, const char* first, const char* second, float fallback,
              std::string* error)
{
    // One number a key when `second` is null, otherwise two. Whoever evaluates the timeline must
    // pass the same stride to ValueAt().
    return ReadKeyList(keys, t, error, [&](const JValue& key, std::vector<float>* values) {
        values->push_back(key.Num(first, fallback));
        if (second != nullptr)
            values->push_back(key.Num(second, fallback));
    });
}

// The number timelines of one bone or constraint ({kind: keys}): each kind the table names
// read into a timeline of the animation; other kinds are passed over.
struct NumberTimeline
{
    const char* name;
    int32_t kind;
    const char* first;
    // Null for a timeline with one number a key.
    const char* second;
    // Used when a key leaves the number out. It is the value that changes nothing for offsets (0)
    // and for scale and mix (1).
    float fallback;
};

// The table's length is deduced from the array passed in, so a row can be added to a table without
// touching a count.
template <size_t N>
bool ReadNumberTimelines(const JValue& timelines, int32_t target, const NumberTimeline (&table)[N],
                         SkAnimation* animation, std::string* error)
{
    for (const auto& [kind, keys] : timelines.members) {
        for (const NumberTimeline& entry : table) {
            // A kind that matches no row falls out of the inner loop without an error.
            if (kind != entry.name)
                continue;
            SkTimeline t;
            t.kind = entry.kind;
            t.target = target;
            if (!ReadKeys(keys, &t, entry.first, entry.second, entry.fallback, error))
                return false;
            // A timeline without keys is dropped: ValueAt() reads the first key's values for any
            // time before it, and there would be none. Keys are in time order, so the last time is
            // enough to extend the animation's duration.
            if (!t.times.empty()) {
                animation->duration = std::max(animation->duration, t.times.back());
                animation->timelines.push_back(std::move(t));
            }
        }
    }
    return true;
}

// A colour 0xAABBGGRR as four channels 0..1 and back.
void PushChannels(uint32_t colour, int channels, std::vector<float>* out)
{
    // Channel 0 is the lowest byte, red, so asking for 3 channels leaves alpha out. 0xFF0080FF
    // with 3 channels gives 1.0, about 0.502 and 0.0. PackChannels() goes the other way and rounds
    // to the nearest byte.
    for (int i = 0; i < channels; ++i)
        out->push_back(float((colour >> (8 * i)) & 0xFF) / 255.0f);
}

// Accepts a null pointer so that the result of Get() can be passed directly. One item that is not
// a finite number fails the whole list, and `out` then holds the items before it.
bool ReadFloats(const JValue* v, std::vector<float>* out)
{
    if (v == nullptr || v->type != JValue::Array)
        return false;
    out->reserve(v->items.size());
    for (const JValue& item : v->items) {
        if (item.type != JValue::Number || !std::isfinite(item.number))
            return false;
        out->push_back(float(item.number));
    }
    return true;
}

} // namespace

// ---- atlas ----

const SkAtlasRegion* SkAtlas::Find(const std::string& name) const
{
    // Returns the first region of that name. The pointer leads into `regions`, so it is good only
    // until that list changes; ReadAttachment turns it into an index at once.
    for (const SkAtlasRegion& r : regions)
        if (r.name == name)
            return &r;
    return nullptr;
}

// Splits the text into lines, then walks them while remembering the current page and region, which
// are simply the last ones added. It appends to `out`, so `out` should start empty, and after a
// failure it may be partly filled.
bool SkAtlas_Read(const char* text, size_t length, SkAtlas* out, std::string* error)
{
    std::vector<std::string> lines;
    std::string line;
    // Runs one step past the text so that a last line without a line break is stored too. The test
    // for i == length comes first, so text[length] is not read.
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == '\n') {
            // Trailing blanks go, which also handles "\r\n" and turns a line of blanks into an
            // empty one, a page break. Leading blanks stay, since the indent is what marks a
            // region's own size below.
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            lines.push_back(line);
            line.clear();
            if (lines.size() > kMaxItems)
                return *error = "the atlas has too many lines", false;
        } else {
            line.push_back(text[i]);
        }
    }
    // Reads "key: a, b" after optional leading blanks. It also returns false when the key matches
    // but two finite numbers do not follow; such a line contains a colon and is then passed over
    // with the other settings.
    auto pair = [](const std::string& l, const char* key, float* a, float* b) {
        const size_t n = std::strlen(key);
        size_t start = l.find_first_not_of(" \t");
        if (start == std::string::npos || l.compare(start, n, key) != 0)
            return false;
        return std::sscanf(l.c_str() + start + n, " %f , %f", a, b) == 2 && std::isfinite(*a) && std::isfinite(*b);
    };
    // True at the start and after an empty line: the next line without a colon names a page rather
    // than a region.
    bool newPage = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty()) {
            newPage = true;
            continue;
        }
        float a = 0, b = 0;
        if (pair(l, "size:", &a, &b)) {
            // Without this, pages.back() below would be called on an empty list.
            if (out->pages.empty() && out->regions.empty())
                return *error = "the atlas gives a size before any page", false;
            // "size:" occurs for pages and for regions. It belongs to a region when the last
            // region is on the current page, no empty line came since, and the line starts with a
            // space. Right after a second page's name the last region is still on the first page,
            // so "size: 1024, 512" there sets the page's size.
            if (!out->regions.empty() && out->regions.back().page == int32_t(out->pages.size()) - 1 && !newPage &&
                l[0] == ' ') {
                out->regions.back().width = a;
                out->regions.back().height = b;
            } else {
                // Must come before the casts to int32_t, which are defined only for values that
                // fit.
                if (!(a >= 0.0f && a <= kMaxPageSide && b >= 0.0f && b <= kMaxPageSide))
                    return *error = "the atlas gives a page size out of range", false;
                out->pages.back().width = int32_t(a);
                out->pages.back().height = int32_t(b);
            }
            continue;
        }
        if (pair(l, "xy:", &a, &b)) {
            if (out->regions.empty())
                return *error = "the atlas gives a position outside a region", false;
            out->regions.back().x = a;
            out->regions.back().y = b;
            continue;
        }
        // As a result a page or region name is recognised by having no colon in its line.
        if (l.find(':') != std::string::npos)
            continue; // other settings (format, filter, repeat) are not needed
        if (newPage) {
            SkAtlasPage page;
            page.name = l;
            out->pages.push_back(page);
            newPage = false;
            continue;
        }
        SkAtlasRegion region;
        region.name = l;
        // The current page is the last one added. There is at least one here, because newPage
        // starts out true and is cleared only by adding a page.
        region.page = int32_t(out->pages.size()) - 1;
        out->regions.push_back(region);
    }
    if (out->pages.empty())
        return *error = "the atlas has no page", false;
    return true;
}

// ---- data ----

float SkCurve::Apply(float t) const
{
    // Stepped: the key's value holds until the next key is reached. ValueAt() passes 1 for two
    // keys with no time between them, and the step then counts as done.
    if (kind == 1)
        return t < 1.0f ? 0.0f : 1.0f;
    // Kinds other than 1 and 2 are linear.
    if (kind != 2)
        return t;
    // x(s) = t by bisection, then y(s).
    auto bez = [](float p1, float p2, float s) {
        // One coordinate of a cubic Bezier curve from 0 to 1 with the control values p1 and p2. It
        // serves for x with c[0], c[2] and for y with c[1], c[3].
        const float u = 1.0f - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    float lo = 0.0f, hi = 1.0f, s = t;
    // Each round halves the interval, so after 24 it is 2^-24 wide, about as fine as a float near
    // 1 can show. With c = {0.5, 0, 1, 1} and t = 0.6875 the search settles at s = 0.5, and y
    // there is 0.5.
    for (int i = 0; i < 24; ++i) {
        s = (lo + hi) * 0.5f;
        if (bez(c[0], c[2], s) < t)
            lo = s;
        else
            hi = s;
    }
    return bez(c[1], c[3], s);
}

// The slot and the name must both match, since different slots of a skin can have attachments of
// the same name. Null means that this skin has none, and the pointer is good until the skin's list
// changes.
const SkAttachment* SkSkin::Find(int32_t slot, const std::string& name) const
{
    for (const auto& [s, a] : attachments)
        if (s == slot && a.name == name)
            return &a;
    return nullptr;
}

namespace {

template <typename T>
int32_t FindByName(const std::vector<T>& items, const std::string& name)
{
    // A linear search for the first match, or -1. It is used while a list is still being filled,
    // so a search made then sees just the entries read so far; the checks for duplicate names and
    // for parents depend on that.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name)
            return int32_t(i);
    return -1;
}

} // namespace

int32_t SkSkeletonData::FindBone(const std::string& name) const { return FindByName(bones, name); }
int32_t SkSkeletonData::FindSlot(const std::string& name) const { return FindByName(slots, name); }
int32_t SkSkeletonData::FindSkin(const std::string& name) const { return FindByName(skins, name); }
int32_t SkSkeletonData::FindAnimation(const std::string& name) const { return FindByName(animations, name); }
int32_t SkSkeletonData::FindEvent(const std::string& name) const { return FindByName(events, name); }

namespace {

// A whole number from 0 up to (not including) `limit`.
bool WholeBelow(float f, size_t limit) { return f >= 0.0f && f < float(limit) && f == std::floor(f); }

// Splits a weighted mesh's "vertices" (one record a vertex: a bone count, then index, x, y and
// weight for each bone) into its bone indices and weights; false unless the records name only
// existing bones and cover the array exactly, one for each uv pair.
bool ReadWeights(size_t boneCount, size_t vertexCount, SkAttachment* a)
{
    // Takes the numbers out of `vertices` and leaves that list empty, as a weighted attachment
    // keeps its positions in `weights`. For one vertex {2, 0, 5, 6, 0.75, 3, 1, 2, 0.25},
    // boneIndices becomes {2, 0, 3} and weights {5, 6, 0.75, 1, 2, 0.25}.
    const std::vector<float> raw = std::move(a->vertices);
    a->vertices.clear();
    size_t at = 0;
    for (size_t i = 0; i < vertexCount; ++i) {
        // The bounds test must come first. The limit passed is exclusive, so boneCount + 1 lets a
        // vertex name up to boneCount bones, and the last test rules out a vertex with none.
        if (at >= raw.size() || !WholeBelow(raw[at], boneCount + 1) || raw[at] < 1.0f)
            return false;
        const size_t bones = size_t(raw[at++]);
        // Four numbers must remain for each bone. Dividing what is left, rather than multiplying
        // the count, cannot overflow, and it covers the reads up to at + 3 in the loop.
        if ((raw.size() - at) / 4 < bones)
            return false;
        a->boneIndices.push_back(int32_t(bones));
        for (size_t k = 0; k < bones; ++k, at += 4) {
            // Checked before the cast, so an index that is negative, fractional or too large never
            // reaches boneIndices.
            if (!WholeBelow(raw[at], boneCount))
                return false;
            a->boneIndices.push_back(int32_t(raw[at]));
            a->weights.insert(a->weights.end(), {raw[at + 1], raw[at + 2], raw[at + 3]});
        }
    }
    // Numbers left over mean that the records and the vertex count disagree.
    return at == raw.size();
}

// Needs data.atlas, data.bones and data.slots to be filled already. Regions return early, the
// polygon types share a branch, and meshes use the rest. On failure `a` may be half filled and is
// to be dropped.
bool ReadAttachment(const JValue& v, const std::string& name, const SkSkeletonData& data, SkAttachment* a,
                    std::string* error)
{
    a->name = name;
    const std::string type = v.Str("type", "region");
    // A type that is not known lands on Region here, so the check that follows compares the text
    // itself and not the resulting value.
    a->type = type == "mesh"          ? SkAttachment_Mesh
              : type == "boundingbox" ? SkAttachment_BoundingBox
              : type == "clipping"    ? SkAttachment_Clipping
              : type == "path"        ? SkAttachment_Path
                                      : SkAttachment_Region;
    if (type != "region" && type != "mesh" && type != "boundingbox" && type != "clipping" && type != "path")
        return *error = "attachment \"" + name + "\" has the unknown type \"" + type + "\"", false;
    const bool polygon = a->type == SkAttachment_BoundingBox || a->type == SkAttachment_Clipping ||
                         a->type == SkAttachment_Path;
    // Bounding boxes, clipping shapes and paths take nothing from the atlas, so they need no
    // region.
    if (!polygon) {
        const std::string path = v.Str("path", name);
        const SkAtlasRegion* region = data.atlas.Find(path);
        if (region == nullptr)
            return *error = "attachment \"" + name + "\" names the missing region \"" + path + "\"", false;
        // Stored as an index, which stays right when the skeleton data is copied or moved, where a
        // pointer would not.
        a->region = int32_t(region - data.atlas.regions.data());
    }
    if (a->type == SkAttachment_Region) {
        a->x = v.Num("x", 0);
        a->y = v.Num("y", 0);
        a->rotation = v.Num("rotation", 0);
        a->scaleX = v.Num("scaleX", 1);
        a->scaleY = v.Num("scaleY", 1);
        a->width = v.Num("width", 0);
        a->height = v.Num("height", 0);
        return true;
    }
    if (!ReadFloats(v.Get("vertices"), &a->vertices) || a->vertices.size() > kMaxItems)
        return *error = "attachment \"" + name + "\" has damaged vertices", false;
    if (polygon) {
        // Plain x, y pairs, or weighted records for "vertexCount" corners.
        const float declared = v.Num("vertexCount", -1.0f);
        // Right for plain pairs; replaced by the declared count when the numbers turn out to be
        // weighted records.
        size_t corners = a->vertices.size() / 2;
        // No "vertexCount" reads as -1 and means plain pairs. Otherwise the length decides: 4
        // corners are plain with 8 numbers and weighted with any other length. The two cannot be
        // confused, since a weighted corner takes at least 5 numbers.
        if (declared >= 0.0f && float(a->vertices.size()) != declared * 2.0f) {
            if (!WholeBelow(declared, kMaxItems) || !ReadWeights(data.bones.size(), size_t(declared), a))
                return *error = "attachment \"" + name + "\" has damaged bone weights", false;
            corners = size_t(declared);
        } else if (a->vertices.size() % 2 != 0) {
            return *error = "attachment \"" + name + "\" has damaged vertices", false;
        }
        if (a->type == SkAttachment_Path) {
            const JValue* closed = v.Get("closed");
            a->closed = closed != nullptr && closed->type == JValue::Bool && closed->boolean;
            // The closed case is tested before the ':' and the open one after it. So 4, 7 or 10
            // points make an open path and 3, 6 or 9 a closed one, whose last curve runs back to
            // the first point.
            if (a->closed ? corners < 3 || corners % 3 != 0 : corners < 4 || corners % 3 != 1)
                return *error = "path attachment \"" + name + "\" has " + std::to_string(corners) +
                                " points: an open path takes 3k + 1, a closed one 3k",
                       false;
        }
        if (a->type == SkAttachment_Clipping) {
            // Fewer than three corners enclose no area to clip to.
            if (corners < 3)
                return *error = "clipping attachment \"" + name + "\" has fewer than 3 vertices", false;
            // "end" may be left out, and endSlot then keeps its default. If it is given it must
            // name a slot, which works because the slots are read before the skins.
            if (const JValue* end = v.Get("end")) {
                a->endSlot = end->type == JValue::String ? data.FindSlot(end->text) : -1;
                if (a->endSlot < 0)
                    return *error = "clipping attachment \"" + name + "\" ends at a missing slot", false;
            }
        }
        return true;
    }
    std::vector<float> triangles;
    // There are two uv numbers a vertex and at least two numbers a vertex in `vertices`, so more
    // uvs than vertex numbers cannot be right. This also leaves equal lengths as the sign of a
    // plain mesh for the test below.
    if (!ReadFloats(v.Get("uvs"), &a->uvs) || a->uvs.size() % 2 != 0 || a->uvs.size() > a->vertices.size() ||
        !ReadFloats(v.Get("triangles"), &triangles) || triangles.size() % 3 != 0)
        return *error = "mesh \"" + name + "\" has damaged uvs or triangles", false;
    // Equal lengths mean one x, y pair for each uv pair. Any other length has to parse as weighted
    // records, one for each uv pair.
    if (a->vertices.size() != a->uvs.size() && !ReadWeights(data.bones.size(), a->uvs.size() / 2, a))
        return *error = "mesh \"" + name + "\" has damaged bone weights", false;
    const size_t count = a->uvs.size() / 2;
    for (float t : triangles) {
        // Indices are stored in 16 bits, so a mesh may have at most 65536 vertices, the last with
        // index 65535. The test for a negative value comes first because casting one to size_t is
        // undefined.
        if (!(t >= 0.0f) || size_t(t) >= count || count > 65536)
            return *error = "mesh \"" + name + "\" has a triangle index past its vertices", false;
        a->triangles.push_back(uint16_t(t));
    }
    return true;
}

// The bones a constraint names: its "bones" list and its "target", all existing and the target
// not among the bones.
bool ReadConstrainedBones(const JValue& c, const char* kind, const std::string& name, const SkSkeletonData& data,
                          std::vector<int32_t>* bones, int32_t* target, std::string* error)
{
    // The start of the error messages below, for example: ik constraint "arm".
    const std::string what = std::string(kind) + " constraint \"" + name + "\"";
    const JValue* list = c.Get("bones");
    if (list == nullptr || list->type != JValue::Array || list->items.empty())
        return *error = what + " has no bones", false;
    for (const JValue& item : list->items) {
        const int32_t bone = item.type == JValue::String ? data.FindBone(item.text) : -1;
        if (bone < 0)
            return *error = what + " names the missing bone \"" + (item.type == JValue::String ? item.text : "") + "\"",
                   false;
        bones->push_back(bone);
    }
    *target = data.FindBone(c.Str("target"));
    if (*target < 0)
        return *error = what + " names the missing target bone \"" + c.Str("target") + "\"", false;
    // If the constraint moved its own target, the goal would shift as the bones were placed.
    if (std::find(bones->begin(), bones->end(), *target) != bones->end())
        return *error = what + " moves its own target", false;
    return true;
}

// Runs after the bones and slots are read, since constraints refer to both by index. Each kind
// goes into a list of its own, and constraintOrder then says in which sequence the three lists are
// worked through together.
bool ReadConstraints(const JValue& root, SkSkeletonData* out, std::string* error)
{
    // Shared by the three kinds below, so the number of constraints read so far, used as the
    // default order, counts across kinds, and so does the check for unique names.
    std::vector<int32_t> orders;
    std::vector<std::string> names;
    auto common = [&](const JValue& c, const char* kind, std::string* name, int32_t* order) {
        *name = c.Str("name");
        if (c.type != JValue::Object || name->empty() || std::find(names.begin(), names.end(), *name) != names.end())
            return *error = std::string("a ") + kind + " constraint without a name of its own", false;
        names.push_back(*name);
        // Without an "order" a constraint takes its place in reading order: the third one read
        // gets 2. An order outside the range tested next becomes 0, so the cast to int32_t is
        // always defined.
        const float o = c.Num("order", float(orders.size()));
        *order = o >= -1e9f && o <= 1e9f ? int32_t(o) : 0;
        orders.push_back(*order);
        return true;
    };
    if (const JValue* ik = root.Get("ik"); ik != nullptr && ik->type == JValue::Array) {
        for (const JValue& c : ik->items) {
            SkIkConstraintData d;
            if (!common(c, "ik", &d.name, &d.order) ||
                !ReadConstrainedBones(c, "ik", d.name, *out, &d.bones, &d.target, error))
                return false;
            // One or two bones are accepted, and with two the second must hang directly from the
            // first.
            if (d.bones.size() > 2)
                return *error = "ik constraint \"" + d.name + "\" has more than two bones", false;
            if (d.bones.size() == 2 && out->bones[size_t(d.bones[1])].parent != d.bones[0])
                return *error = "ik constraint \"" + d.name + "\": its second bone is not the first one's child", false;
            d.mix = std::clamp(c.Num("mix", 1.0f), 0.0f, 1.0f);
            if (const JValue* bend = c.Get("bendPositive"); bend != nullptr && bend->type == JValue::Bool)
                d.bendPositive = bend->boolean;
            // The index is the list's size before the constraint is added, so this line has to
            // stay ahead of the push_back.
            out->constraintOrder.push_back({SkConstraintRef::Ik, int32_t(out->ikConstraints.size())});
            out->ikConstraints.push_back(std::move(d));
        }
    }
    if (const JValue* tc = root.Get("transform"); tc != nullptr && tc->type == JValue::Array) {
        for (const JValue& c : tc->items) {
            SkTransformConstraintData d;
            if (!common(c, "transform", &d.name, &d.order) ||
                !ReadConstrainedBones(c, "transform", d.name, *out, &d.bones, &d.target, error))
                return false;
            d.offsetRotation = c.Num("rotation", 0);
            d.offsetX = c.Num("x", 0);
            d.offsetY = c.Num("y", 0);
            d.offsetScaleX = c.Num("scaleX", 0);
            d.offsetScaleY = c.Num("scaleY", 0);
            d.offsetShearY = c.Num("shearY", 0);
            d.rotateMix = std::clamp(c.Num("rotateMix", 1.0f), 0.0f, 1.0f);
            d.translateMix = std::clamp(c.Num("translateMix", 1.0f), 0.0f, 1.0f);
            d.scaleMix = std::clamp(c.Num("scaleMix", 1.0f), 0.0f, 1.0f);
            d.shearMix = std::clamp(c.Num("shearMix", 1.0f), 0.0f, 1.0f);
            const JValue* local = c.Get("local");
            const JValue* relative = c.Get("relative");
            // Anything but a JSON true, such as 1 or "true", leaves these flags off.
            d.local = local != nullptr && local->type == JValue::Bool && local->boolean;
            d.relative = relative != nullptr && relative->type == JValue::Bool && relative->boolean;
            out->constraintOrder.push_back({SkConstraintRef::Transform, int32_t(out->transformConstraints.size())});
            out->transformConstraints.push_back(std::move(d));
        }
    }
    if (const JValue* pc = root.Get("path"); pc != nullptr && pc->type == JValue::Array) {
        for (const JValue& c : pc->items) {
            SkPathConstraintData d;
            if (!common(c, "path", &d.name, &d.order))
                return false;
            // The bone list is read here and not by ReadConstrainedBones, because a path
            // constraint's target is a slot and not a bone.
            const std::string what = "path constraint \"" + d.name + "\"";
            const JValue* list = c.Get("bones");
            if (list == nullptr || list->type != JValue::Array || list->items.empty())
                return *error = what + " has no bones", false;
            for (const JValue& item : list->items) {
                const int32_t bone = item.type == JValue::String ? out->FindBone(item.text) : -1;
                if (bone < 0)
                    return *error = what + " names the missing bone \"" +
                                    (item.type == JValue::String ? item.text : "") + "\"",
                           false;
                d.bones.push_back(bone);
            }
            d.targetSlot = out->FindSlot(c.Str("target"));
            if (d.targetSlot < 0)
                return *error = what + " names the missing slot \"" + c.Str("target") + "\"", false;
            // The path moves with its slot's bone, so moving that bone would shift the path while
            // bones are being placed on it.
            if (std::find(d.bones.begin(), d.bones.end(), out->slots[size_t(d.targetSlot)].bone) != d.bones.end())
                return *error = what + " moves the bone its path hangs on", false;
            // A mode's name: its index in `names`, or an error.
            auto mode = [&](const char* key, const char* fallback, std::initializer_list<const char*> names,
                            int32_t* into) {
                // The value stored is the name's place in the list: "percent" is 1 for the
                // position mode and 2 for the spacing mode. Reordering a list would therefore
                // change the stored numbers, which the code that applies the constraints must
                // agree on.
                const std::string value = c.Str(key, fallback);
                int32_t i = 0;
                for (const char* n : names) {
                    if (value == n) {
                        *into = i;
                        return true;
                    }
                    ++i;
                }
                *error = what + " has the unknown " + key + " \"" + value + "\"";
                return false;
            };
            if (!mode("positionMode", "percent", {"fixed", "percent"}, &d.positionMode) ||
                !mode("spacingMode", "length", {"length", "fixed", "percent"}, &d.spacingMode) ||
                !mode("rotateMode", "tangent", {"tangent", "chain", "chainScale"}, &d.rotateMode))
                return false;
            d.offsetRotation = c.Num("rotation", 0);
            d.position = c.Num("position", 0);
            d.spacing = c.Num("spacing", 0);
            d.rotateMix = std::clamp(c.Num("rotateMix", 1.0f), 0.0f, 1.0f);
            d.translateMix = std::clamp(c.Num("translateMix", 1.0f), 0.0f, 1.0f);
            out->constraintOrder.push_back({SkConstraintRef::Path, int32_t(out->pathConstraints.size())});
            out->pathConstraints.push_back(std::move(d));
        }
    }
    // Sorts the references and leaves the three lists alone, so indices into them stay right. The
    // sort is stable: constraints of equal order keep the sequence ik, transform, path, and within
    // a kind the order of the file. An ik of order 1 and a path of order 0 come out as path, ik.
    std::stable_sort(out->constraintOrder.begin(), out->constraintOrder.end(),
                     [out](const SkConstraintRef& a, const SkConstraintRef& b) {
                         auto order = [out](const SkConstraintRef& r) {
                             return r.kind == SkConstraintRef::Ik ? out->ikConstraints[size_t(r.index)].order
                                    : r.kind == SkConstraintRef::Transform
                                        ? out->transformConstraints[size_t(r.index)].order
                                        : out->pathConstraints[size_t(r.index)].order;
                         };
                         return order(a) < order(b);
                     });
    return true;
}

// An animation's constraint timelines: "ik" and "transform" (name: keys) and "path" (name:
// {"position", "spacing", "mix": keys}).
bool ReadConstraintTimelines(const JValue& value, const std::string& name, const SkSkeletonData& data,
                             SkAnimation* animation, std::string* error)
{
    auto add = [&](SkTimeline&& t) {
        // As for bone timelines, one without keys is dropped because it would have no value to
        // give.
        if (!t.times.empty()) {
            animation->duration = std::max(animation->duration, t.times.back());
            animation->timelines.push_back(std::move(t));
        }
    };
    auto missing = [&](const char* kind, const std::string& constraint) {
        *error = "animation \"" + name + "\" names the missing " + kind + " constraint \"" + constraint + "\"";
        return false;
    };
    // The keys of each constraint of a kind ({name: keys}), each key's values read by `values`.
    auto readEach = [&](const char* kind, int32_t timelineKind, const auto& constraints, auto values) {
        // Both "ik" and "transform" may be absent. The order of calls matters further up: the
        // constraints must have been read, since a timeline's target is an index into their list.
        const JValue* all = value.Get(kind);
        if (all == nullptr || all->type != JValue::Object)
            return true;
        for (const auto& [constraint, keys] : all->members) {
            SkTimeline t;
            t.kind = timelineKind;
            t.target = FindByName(constraints, constraint);
            if (t.target < 0)
                return missing(kind, constraint);
            // Handed to `values` so that a key can fall back on the constraint's own setting.
            const auto& constraintData = constraints[size_t(t.target)];
            if (!ReadKeyList(keys, &t, error,
                             [&](const JValue& key, std::vector<float>* into) { values(constraintData, key, into); }))
                return false;
            add(std::move(t));
        }
        return true;
    };
    if (!readEach("ik", SkTimeline::IkMix, data.ikConstraints,
                  [](const SkIkConstraintData& c, const JValue& key, std::vector<float>* into) {
                      // Two numbers a key: the mix, and the bend direction as 1 or -1 so that it
                      // fits the float list. A key that gives no direction takes the constraint's
                      // own.
                      into->push_back(key.Num("mix", 1.0f));
                      const JValue* b = key.Get("bendPositive");
                      const bool bend = b != nullptr && b->type == JValue::Bool ? b->boolean : c.bendPositive;
                      into->push_back(bend ? 1.0f : -1.0f);
                  }) ||
        !readEach("transform", SkTimeline::TransformMix, data.transformConstraints,
                  [](const SkTransformConstraintData&, const JValue& key, std::vector<float>* into) {
                      // Four numbers a key, in the order of this list, which the evaluating code
                      // must follow.
                      for (const char* mix : {"rotateMix", "translateMix", "scaleMix", "shearMix"})
                          into->push_back(key.Num(mix, 1.0f));
                  }))
        return false;
    if (const JValue* pc = value.Get("path"); pc != nullptr && pc->type == JValue::Object) {
        for (const auto& [constraint, timelines] : pc->members) {
            const int32_t target = FindByName(data.pathConstraints, constraint);
            // A constraint whose value is not an object of timelines is reported with the same
            // message as an unknown one.
            if (target < 0 || timelines.type != JValue::Object)
                return missing("path", constraint);
            // "position" and "spacing" have one number a key. "mix" has two, read from members
            // with other names than the timeline itself.
            static constexpr NumberTimeline kPathTimelines[] = {
                {"position", SkTimeline::PathPosition, "position", nullptr, 0.0f},
                {"spacing", SkTimeline::PathSpacing, "spacing", nullptr, 0.0f},
                {"mix", SkTimeline::PathMix, "rotateMix", "translateMix", 1.0f}};
            if (!ReadNumberTimelines(timelines, target, kPathTimelines, animation, error))
                return false;
        }
    }
    return true;
}

// An animation's vertex offsets: {slot: {attachment: keys}}, each key's "vertices" placed from
// coordinate "offset" among as many as the attachment (the first of that name for the slot in
// any skin) has, the rest 0.
bool ReadDeformTimelines(const JValue& value, const std::string& name, const SkSkeletonData& data,
                         SkAnimation* animation, std::string* error)
{
    const JValue* deform = value.Get("deform");
    if (deform == nullptr || deform->type != JValue::Object)
        return true;
    for (const auto& [slotName, attachments] : deform->members) {
        const int32_t slot = data.FindSlot(slotName);
        if (slot < 0 || attachments.type != JValue::Object)
            return *error = "animation \"" + name + "\" names the missing slot \"" + slotName + "\"", false;
        for (const auto& [attachmentName, keys] : attachments.members) {
            const SkAttachment* a = nullptr;
            // Stops at the first skin that has the attachment. A skin called "default" has been
            // put at the front, so it is tried first.
            for (size_t i = 0; i < data.skins.size() && a == nullptr; ++i)
                a = data.skins[i].Find(slot, attachmentName);
            // How many numbers each key has to hold. Zero stands both for an attachment that was
            // not found and for one with nothing to deform.
            const size_t count = a != nullptr ? SkAttachment_DeformCount(*a) : 0;
            if (count == 0)
                return *error = "animation \"" + name + "\" deforms \"" + attachmentName +
                                "\", which is no attachment with vertices of slot \"" + slotName + "\"",
                       false;
            SkTimeline t;
            t.kind = SkTimeline::Deform;
            t.target = slot;
            // The target gives the slot, so the attachment's name is kept beside it to tell which
            // of the slot's attachments the offsets belong to.
            t.names.push_back(attachmentName);
            // Set by the callback, which cannot stop ReadKeyList itself, and looked at once the
            // keys are read.
            bool fits = true;
            if (!ReadKeyList(keys, &t, error, [&](const JValue& key, std::vector<float>* values) {
                    std::vector<float> offsets;
                    const float start = key.Num("offset", 0.0f);
                    const JValue* given = key.Get("vertices");
                    const size_t at = values->size();
                    // Done before any check, so each key adds exactly `count` numbers and the
                    // stride stays constant. A key without "vertices" keeps the zeros, which is
                    // the undeformed shape.
                    values->resize(at + count, 0.0f);
                    if (given == nullptr)
                        return;
                    // The order of the tests matters: start must be known to be at most `count`
                    // before it is subtracted, or the unsigned result would wrap. With count 8,
                    // offset 2 and 4 numbers, the key becomes {0, 0, a, b, c, d, 0, 0}.
                    if (!ReadFloats(given, &offsets) || !WholeBelow(start, count + 1) ||
                        offsets.size() > count - size_t(start)) {
                        fits = false;
                        return;
                    }
                    std::copy(offsets.begin(), offsets.end(), values->begin() + std::ptrdiff_t(at + size_t(start)));
                }))
                return false;
            if (!fits)
                return *error = "animation \"" + name + "\" has damaged vertex offsets for \"" + attachmentName + "\"",
                       false;
            if (!t.times.empty()) {
                animation->duration = std::max(animation->duration, t.times.back());
                animation->timelines.push_back(std::move(t));
            }
        }
    }
    return true;
}

// An animation's drawing-order keys: each key's order worked out from its slot offsets.
bool ReadDrawOrderTimeline(const JValue& value, const std::string& name, const SkSkeletonData& data,
                           SkAnimation* animation, std::string* error)
{
    const JValue* keys = value.Get("drawOrder");
    if (keys == nullptr)
        return true;
    // Each key stores the complete order, one number for each slot: entry i is the index of the
    // slot drawn at place i. The stride is therefore the number of slots.
    SkTimeline t;
    t.kind = SkTimeline::DrawOrder;
    const size_t n = data.slots.size();
    std::string fault;
    if (!ReadKeyList(*keys, &t, error, [&](const JValue& key, std::vector<float>* values) {
            // The moved slots at their new places, then the others, in their order, in the places
            // left.
            std::vector<int32_t> order(n, -1);
            // Marks the slots placed by an offset, both to refuse a second offset for the same
            // slot and to leave them out when the gaps are filled.
            std::vector<uint8_t> moved(n, 0);
            const JValue* offsets = key.Get("offsets");
            // A key without offsets moves nothing, so the filling below gives the order 0, 1, 2
            // and so on, in which the slots were read.
            if (offsets != nullptr && offsets->type == JValue::Array) {
                for (const JValue& o : offsets->items) {
                    const int32_t slot = data.FindSlot(o.Str("slot"));
                    const float offset = o.Num("offset", 0.0f);
                    const float place = float(slot) + offset;
                    // The tests run from left to right and each guards the next: the slot must
                    // exist before moved[] is indexed, and the place must be whole and below n
                    // before order[] is. The last one refuses two slots for one place.
                    if (slot < 0 || moved[size_t(slot)] != 0 || !WholeBelow(place, n) || order[size_t(place)] >= 0) {
                        fault = "animation \"" + name + "\" has a drawing-order key that moves slot \"" +
                                o.Str("slot") + "\" nowhere it can go";
                        break;
                    }
                    order[size_t(place)] = slot;
                    moved[size_t(slot)] = 1;
                }
            }
            // With four slots and slot 2 moved by -2, order starts as {2, -1, -1, -1}, and slots
            // 0, 1 and 3 fill the gaps to give {2, 0, 1, 3}. `next` only moves forward, so the
            // pass takes time in proportion to n.
            size_t next = 0;
            for (size_t i = 0; i < n; ++i) {
                if (moved[i] != 0)
                    continue;
                while (next < n && order[next] >= 0)
                    ++next;
                if (next < n)
                    order[next] = int32_t(i);
            }
            for (int32_t slot : order)
                values->push_back(float(slot));
        }))
        return false;
    // Checked after the read because the callback has no way to fail. Later keys may have replaced
    // the message, so the last faulty key is the one named.
    if (!fault.empty())
        return *error = fault, false;
    // Slot indices cannot be eased, so the curves are of no use here. ValueAt() indexes `curves`
    // between keys and must not be used on this timeline; KeyAt() can be.
    t.curves.clear();
    if (!t.times.empty()) {
        animation->duration = std::max(animation->duration, t.times.back());
        animation->timelines.push_back(std::move(t));
    }
    return true;
}

} // namespace

// The sections are read in the order their references need: atlas, bones, slots, constraints,
// skins, events, animations. Names become indices on the way, so each target has to be in place
// first. `out` is appended to and should start empty; after a failure it holds what was read up to
// then and is not fit for use.
bool SkSkeletonData_Read(const char* json, size_t jsonLength, const char* atlas, size_t atlasLength,
                         SkSkeletonData* out, std::string* error)
{
    if (json == nullptr || atlas == nullptr)
        return *error = "no skeleton text", false;
    if (!SkAtlas_Read(atlas, atlasLength, &out->atlas, error))
        return false;
    JValue root;
    if (!JsonReader(json, jsonLength).Read(&root, error))
        return false;
    if (root.type != JValue::Object)
        return *error = "the skeleton is not an object", false;

    const JValue* bones = root.Get("bones");
    if (bones == nullptr || bones->type != JValue::Array || bones->items.empty())
        return *error = "the skeleton has no bones", false;
    // Each bone is added before the next is read, so FindBone() sees just the earlier ones. A
    // parent's index is thus lower than its child's, and one pass from first to last meets parents
    // before their children.
    for (const JValue& b : bones->items) {
        SkBoneData bone;
        bone.name = b.Str("name");
        if (bone.name.empty() || out->FindBone(bone.name) >= 0)
            return *error = "a bone without a name of its own", false;
        // A "parent" that is present must name an earlier bone, so the first bone cannot have one.
        // Together with the branch below, this makes bone 0 the single root.
        if (const JValue* parent = b.Get("parent")) {
            bone.parent = parent->type == JValue::String ? out->FindBone(parent->text) : -1;
            if (bone.parent < 0)
                return *error = "bone \"" + bone.name + "\" names a parent that comes after it or is missing", false;
        } else if (!out->bones.empty()) {
            return *error = "bone \"" + bone.name + "\" has no parent (only the first bone is the root)", false;
        }
        bone.length = b.Num("length", 0);
        bone.x = b.Num("x", 0);
        bone.y = b.Num("y", 0);
        bone.rotation = b.Num("rotation", 0);
        bone.scaleX = b.Num("scaleX", 1);
        bone.scaleY = b.Num("scaleY", 1);
        bone.shearX = b.Num("shearX", 0);
        bone.shearY = b.Num("shearY", 0);
        const std::string inherit = b.Str("transform", "normal");
        static const char* const kInherits[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                                "noScaleOrReflection"};
        // Marks "not found" while the names are compared. What is stored is the name's place in
        // kInherits, so the order of that table is part of the data's meaning.
        bone.inherit = -1;
        for (int32_t i = 0; i < 5; ++i)
            if (inherit == kInherits[i])
                bone.inherit = i;
        if (bone.inherit < 0)
            return *error = "bone \"" + bone.name + "\" has the unknown transform \"" + inherit + "\"", false;
        out->bones.push_back(bone);
    }
    if (const JValue* slots = root.Get("slots"); slots != nullptr && slots->type == JValue::Array) {
        for (const JValue& s : slots->items) {
            SkSlotData slot;
            slot.name = s.Str("name");
            slot.bone = out->FindBone(s.Str("bone"));
            // FindSlot() sees just the slots read so far, so finding the name means that it is a
            // duplicate.
            if (slot.name.empty() || slot.bone < 0 || out->FindSlot(slot.name) >= 0)
                return *error = "slot \"" + slot.name + "\" has no bone or no name of its own", false;
            // Kept as a name and not checked here, since the skins that hold the attachments are
            // read later.
            slot.attachment = s.Str("attachment");
            slot.colour = ParseColour(s.Str("color", "ffffffff"));
            if (const JValue* dark = s.Get("dark"); dark != nullptr && dark->type == JValue::String) {
                // The dark colour is given as six digits. Adding "ff" makes the eight that
                // ParseColour wants, and the mask takes that alpha off again: "ff0000" becomes
                // 0x0000FF, with red in the low byte.
                slot.dark = ParseColour(dark->text + "ff") & 0xFFFFFFu;
                slot.hasDark = true;
            }
            const std::string blend = s.Str("blend", "normal");
            // An unknown blend name counts as normal, 0, and is not an error.
            slot.blend = blend == "additive" ? 1 : blend == "multiply" ? 2 : blend == "screen" ? 3 : 0;
            out->slots.push_back(slot);
        }
    }
    if (!ReadConstraints(root, out, error))
        return false;
    if (const JValue* skins = root.Get("skins"); skins != nullptr && skins->type == JValue::Object) {
        for (const auto& [skinName, skinValue] : skins->members) {
            SkSkin skin;
            skin.name = skinName;
            if (skinValue.type != JValue::Object)
                return *error = "skin \"" + skinName + "\" is damaged", false;
            for (const auto& [slotName, slotValue] : skinValue.members) {
                const int32_t slot = out->FindSlot(slotName);
                if (slot < 0 || slotValue.type != JValue::Object)
                    return *error = "skin \"" + skinName + "\" names the missing slot \"" + slotName + "\"", false;
                for (const auto& [attachmentName, attachmentValue] : slotValue.members) {
                    SkAttachment a;
                    if (attachmentValue.type != JValue::Object ||
                        !ReadAttachment(attachmentValue, attachmentName, *out, &a, error))
                        return error->empty() ? (*error = "a damaged attachment", false) : false;
                    // The same slot and name may occur in several skins, each with its own
                    // attachment. The attachment is moved in, as its vertex lists can be long.
                    skin.attachments.emplace_back(slot, std::move(a));
                }
            }
            // A skin called "default" always ends up at index 0, wherever it stands in the file,
            // and the search in ReadDeformTimelines then meets it first. Inserting shifts the
            // other skins' indices, which is harmless here because none has been stored yet.
            if (skin.name == "default")
                out->skins.insert(out->skins.begin(), std::move(skin));
            else
                out->skins.push_back(std::move(skin));
        }
    }
    // Read before the animations, whose event keys look up these entries and take their defaults
    // from them.
    if (const JValue* events = root.Get("events"); events != nullptr && events->type == JValue::Object) {
        for (const auto& [name, value] : events->members) {
            SkEventData e;
            e.name = name;
            e.intValue = Double_ToInt32Trunc(value.Num("int", 0));
            e.floatValue = value.Num("float", 0);
            e.stringValue = value.Str("string");
            out->events.push_back(e);
        }
    }
    if (const JValue* animations = root.Get("animations");
        animations != nullptr && animations->type == JValue::Object) {
        for (const auto& [name, value] : animations->members) {
            // Built up locally and moved into `out` once all its parts have been read, so a faulty
            // animation is not added to the list.
            SkAnimation animation;
            animation.name = name;
            if (const JValue* bonesOf = value.Get("bones"); bonesOf != nullptr && bonesOf->type == JValue::Object) {
                for (const auto& [boneName, timelines] : bonesOf->members) {
                    const int32_t bone = out->FindBone(boneName);
                    if (bone < 0 || timelines.type != JValue::Object)
                        return *error = "animation \"" + name + "\" names the missing bone \"" + boneName + "\"", false;
                    // A missing number means no change to the bone: 1 for scale and 0 for the
                    // others. "rotate" has a stride of 1, the other three a stride of 2.
                    static constexpr NumberTimeline kBoneTimelines[] = {
                        {"rotate", SkTimeline::Rotate, "angle", nullptr, 0.0f},
                        {"translate", SkTimeline::Translate, "x", "y", 0.0f},
                        {"scale", SkTimeline::Scale, "x", "y", 1.0f},
                        {"shear", SkTimeline::Shear, "x", "y", 0.0f}};
                    if (!ReadNumberTimelines(timelines, bone, kBoneTimelines, &animation, error))
                        return false;
                }
            }
            if (const JValue* slotsOf = value.Get("slots"); slotsOf != nullptr && slotsOf->type == JValue::Object) {
                for (const auto& [slotName, timelines] : slotsOf->members) {
                    const int32_t slot = out->FindSlot(slotName);
                    if (slot < 0 || timelines.type != JValue::Object)
                        return *error = "animation \"" + name + "\" names the missing slot \"" + slotName + "\"", false;
                    for (const auto& [kind, keys] : timelines.members) {
                        SkTimeline t;
                        t.target = slot;
                        // The keys' values are names and not numbers, so they go into `names`, one
                        // for each time, and `values` stays empty. A key whose name is null is
                        // stored with an empty name.
                        if (kind == "attachment") {
                            t.kind = SkTimeline::Attachment;
                            if (!ReadKeyList(keys, &t, error, [&t](const JValue& key, std::vector<float>*) {
                                    t.names.push_back(key.Str("name"));
                                }))
                                return false;
                            // Names cannot be eased. As with the drawing order, ValueAt() must not
                            // be used on this timeline.
                            t.curves.clear();
                        } else if (kind == "color" || kind == "twoColor") {
                            // A "color" key has 4 numbers. A "twoColor" key has 7, the light
                            // colour with its alpha and then the dark one without, so the two
                            // kinds need different strides.
                            const bool two = kind == "twoColor";
                            t.kind = two ? SkTimeline::TwoColour : SkTimeline::Colour;
                            if (!ReadKeyList(keys, &t, error, [two](const JValue& key, std::vector<float>* values) {
                                    PushChannels(ParseColour(key.Str(two ? "light" : "color", "ffffffff")), 4, values);
                                    if (two)
                                        PushChannels(ParseColour(key.Str("dark", "000000") + "ff"), 3, values);
                                }))
                                return false;
                        } else {
                            // A kind of slot timeline that is not known is skipped without an
                            // error, as for bones.
                            continue;
                        }
                        if (!t.times.empty()) {
                            animation.duration = std::max(animation.duration, t.times.back());
                            animation.timelines.push_back(std::move(t));
                        }
                    }
                }
            }
            // These look up constraints, skins and slots by name, so they depend on those sections
            // having been read.
            if (!ReadConstraintTimelines(value, name, *out, &animation, error) ||
                !ReadDeformTimelines(value, name, *out, &animation, error) ||
                !ReadDrawOrderTimeline(value, name, *out, &animation, error))
                return false;
            if (const JValue* events = value.Get("events"); events != nullptr && events->type == JValue::Array) {
                for (const JValue& key : events->items) {
                    SkEvent e;
                    e.data = out->FindEvent(key.Str("name"));
                    if (e.data < 0)
                        return *error = "animation \"" + name + "\" fires the missing event \"" + key.Str("name") +
                                        "\"",
                               false;
                    // The event's own entry supplies the numbers and text that a key leaves out.
                    const SkEventData& d = out->events[size_t(e.data)];
                    // A negative time is raised to 0, the start of the animation.
                    e.time = std::max(0.0f, key.Num("time", 0));
                    e.intValue = Double_ToInt32Trunc(key.Num("int", float(d.intValue)));
                    e.floatValue = key.Num("float", d.floatValue);
                    e.stringValue = key.Str("string", d.stringValue);
                    animation.duration = std::max(animation.duration, e.time);
                    animation.events.push_back(e);
                }
                // Unlike timeline keys, event keys may come in any order in the file, so they are
                // sorted here instead of being refused. The sort is stable, so events at the same
                // time keep their written order.
                std::stable_sort(animation.events.begin(), animation.events.end(),
                                 [](const SkEvent& a, const SkEvent& b) { return a.time < b.time; });
            }
            out->animations.push_back(std::move(animation));
        }
    }
    return true;
}
