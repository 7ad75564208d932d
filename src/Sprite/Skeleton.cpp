#include "Sprite/Skeleton.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float kDegrees = 3.1415927f / 180.0f;
constexpr int kMaxJsonDepth = 64;
constexpr size_t kMaxItems = 1u << 20;  // bones, slots, keys, vertices: far above any real skeleton

// ---- a small JSON reader ----

struct JValue
{
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<JValue> items;
    std::vector<struct JMember> members; // in their order in the text

    const JValue* Get(const char* key) const;
    float Num(const char* key, float fallback) const
    {
        const JValue* v = Get(key);
        return v != nullptr && v->type == Number && std::isfinite(v->number) ? float(v->number) : fallback;
    }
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

const JValue* JValue::Get(const char* key) const
{
    if (type != Object)
        return nullptr;
    for (const JMember& m : members)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

class JsonReader
{
public:
    JsonReader(const char* text, size_t length) : m_p(text), m_end(text + length) {}

    bool Read(JValue* out, std::string* error)
    {
        if (!Value(out, 0) || (Skip(), m_p != m_end)) {
            *error = m_error.empty() ? "the JSON text has something after its value" : m_error;
            return false;
        }
        return true;
    }

private:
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
    bool Literal(const char* word)
    {
        const size_t n = std::strlen(word);
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return Fail("an unknown word");
        m_p += n;
        return true;
    }
    bool String(std::string* out)
    {
        ++m_p;
        while (m_p < m_end && *m_p != '"') {
            if (*m_p == '\\') {
                if (++m_p >= m_end)
                    break;
                const char e = *m_p;
                out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
                if (e == 'u') {  // kept as written; names here are plain text
                    out->pop_back();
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
        while (m_p < m_end && n < sizeof buffer - 1 && std::strchr("+-0123456789.eE", *m_p) != nullptr)
            buffer[n++] = *m_p++;
        buffer[n] = '\0';
        char* end = nullptr;
        out->type = JValue::Number;
        out->number = std::strtod(buffer, &end);
        if (n == 0 || end != buffer + n)
            return Fail("a malformed number");
        return true;
    }

    const char* m_p;
    const char* m_end;
    std::string m_error;
};

uint32_t ParseColour(const std::string& hex)
{
    // "rrggbbaa" -> 0xAABBGGRR
    if (hex.size() != 8)
        return 0xFFFFFFFFu;
    const unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    const uint32_t r = (v >> 24) & 0xFF, g = (v >> 16) & 0xFF, b = (v >> 8) & 0xFF, a = v & 0xFF;
    return a << 24 | b << 16 | g << 8 | r;
}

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
    if (keys.type != JValue::Array)
        return *error = "a timeline is not a list of keys", false;
    float last = -1e30f;
    for (const JValue& key : keys.items) {
        const float time = key.Num("time", 0.0f);
        if (time < last)
            return *error = "timeline keys out of order", false;
        last = time;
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
    const char* second;
    float fallback;
};

template <size_t N>
bool ReadNumberTimelines(const JValue& timelines, int32_t target, const NumberTimeline (&table)[N],
                         SkAnimation* animation, std::string* error)
{
    for (const auto& [kind, keys] : timelines.members) {
        for (const NumberTimeline& entry : table) {
            if (kind != entry.name)
                continue;
            SkTimeline t;
            t.kind = entry.kind;
            t.target = target;
            if (!ReadKeys(keys, &t, entry.first, entry.second, entry.fallback, error))
                return false;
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
    for (int i = 0; i < channels; ++i)
        out->push_back(float((colour >> (8 * i)) & 0xFF) / 255.0f);
}

uint32_t PackChannels(const float* channels, int count, uint32_t keep)
{
    uint32_t colour = keep;
    for (int i = 0; i < count; ++i) {
        const float c = channels[i] > 0.0f ? std::min(channels[i], 1.0f) : 0.0f;  // NaN as 0
        const uint32_t v = uint32_t(c * 255.0f + 0.5f);
        colour = (colour & ~(0xFFu << (8 * i))) | v << (8 * i);
    }
    return colour;
}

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

// Index of the last key at or before `time` (-1 before the first).
int32_t KeyAt(const std::vector<float>& times, float time)
{
    const auto it = std::upper_bound(times.begin(), times.end(), time);
    return int32_t(it - times.begin()) - 1;
}

// The value `which` of the timeline at `time`, eased between keys.
float ValueAt(const SkTimeline& t, float time, int stride, int which)
{
    const int32_t k = KeyAt(t.times, time);
    if (k < 0)
        return t.values[size_t(which)];
    const float v0 = t.values[size_t(k) * size_t(stride) + size_t(which)];
    if (size_t(k) + 1 >= t.times.size())
        return v0;
    const float v1 = t.values[(size_t(k) + 1) * size_t(stride) + size_t(which)];
    const float span = t.times[size_t(k) + 1] - t.times[size_t(k)];
    const float p = span > 0.0f ? (time - t.times[size_t(k)]) / span : 1.0f;
    return v0 + (v1 - v0) * t.curves[size_t(k)].Apply(std::clamp(p, 0.0f, 1.0f));
}

float WrapDegrees(float a)
{
    a = std::fmod(a, 360.0f);
    if (a > 180.0f)
        a -= 360.0f;
    else if (a < -180.0f)
        a += 360.0f;
    return a;
}

} // namespace

// ---- atlas ----

const SkAtlasRegion* SkAtlas::Find(const std::string& name) const
{
    for (const SkAtlasRegion& r : regions)
        if (r.name == name)
            return &r;
    return nullptr;
}

bool SkAtlas_Read(const char* text, size_t length, SkAtlas* out, std::string* error)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == '\n') {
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
    auto pair = [](const std::string& l, const char* key, float* a, float* b) {
        const size_t n = std::strlen(key);
        size_t start = l.find_first_not_of(" \t");
        if (start == std::string::npos || l.compare(start, n, key) != 0)
            return false;
        return std::sscanf(l.c_str() + start + n, " %f , %f", a, b) == 2 && std::isfinite(*a) && std::isfinite(*b);
    };
    bool newPage = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty()) {
            newPage = true;
            continue;
        }
        float a = 0, b = 0;
        if (pair(l, "size:", &a, &b)) {
            if (out->pages.empty() && out->regions.empty())
                return *error = "the atlas gives a size before any page", false;
            if (!out->regions.empty() && out->regions.back().page == int32_t(out->pages.size()) - 1 &&
                !newPage && l[0] == ' ') {
                out->regions.back().width = a;
                out->regions.back().height = b;
            } else {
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
        if (l.find(':') != std::string::npos)
            continue;  // other settings (format, filter, repeat) are not needed
        if (newPage) {
            SkAtlasPage page;
            page.name = l;
            out->pages.push_back(page);
            newPage = false;
            continue;
        }
        SkAtlasRegion region;
        region.name = l;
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
    if (kind == 1)
        return t < 1.0f ? 0.0f : 1.0f;
    if (kind != 2)
        return t;
    // x(s) = t by bisection, then y(s).
    auto bez = [](float p1, float p2, float s) {
        const float u = 1.0f - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    float lo = 0.0f, hi = 1.0f, s = t;
    for (int i = 0; i < 24; ++i) {
        s = (lo + hi) * 0.5f;
        if (bez(c[0], c[2], s) < t)
            lo = s;
        else
            hi = s;
    }
    return bez(c[1], c[3], s);
}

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
    const std::vector<float> raw = std::move(a->vertices);
    a->vertices.clear();
    size_t at = 0;
    for (size_t i = 0; i < vertexCount; ++i) {
        if (at >= raw.size() || !WholeBelow(raw[at], boneCount + 1) || raw[at] < 1.0f)
            return false;
        const size_t bones = size_t(raw[at++]);
        if ((raw.size() - at) / 4 < bones)
            return false;
        a->boneIndices.push_back(int32_t(bones));
        for (size_t k = 0; k < bones; ++k, at += 4) {
            if (!WholeBelow(raw[at], boneCount))
                return false;
            a->boneIndices.push_back(int32_t(raw[at]));
            a->weights.insert(a->weights.end(), {raw[at + 1], raw[at + 2], raw[at + 3]});
        }
    }
    return at == raw.size();
}

bool ReadAttachment(const JValue& v, const std::string& name, const SkSkeletonData& data, SkAttachment* a,
                    std::string* error)
{
    a->name = name;
    const std::string type = v.Str("type", "region");
    a->type = type == "mesh"          ? SkAttachment_Mesh
              : type == "boundingbox" ? SkAttachment_BoundingBox
              : type == "clipping"    ? SkAttachment_Clipping
              : type == "path"        ? SkAttachment_Path
                                      : SkAttachment_Region;
    if (type != "region" && type != "mesh" && type != "boundingbox" && type != "clipping" && type != "path")
        return *error = "attachment \"" + name + "\" has the unknown type \"" + type + "\"", false;
    const bool polygon = a->type == SkAttachment_BoundingBox || a->type == SkAttachment_Clipping ||
                         a->type == SkAttachment_Path;
    if (!polygon) {
        const std::string path = v.Str("path", name);
        const SkAtlasRegion* region = data.atlas.Find(path);
        if (region == nullptr)
            return *error = "attachment \"" + name + "\" names the missing region \"" + path + "\"", false;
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
        size_t corners = a->vertices.size() / 2;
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
            if (a->closed ? corners < 3 || corners % 3 != 0 : corners < 4 || corners % 3 != 1)
                return *error = "path attachment \"" + name + "\" has " + std::to_string(corners) +
                                " points: an open path takes 3k + 1, a closed one 3k",
                       false;
        }
        if (a->type == SkAttachment_Clipping) {
            if (corners < 3)
                return *error = "clipping attachment \"" + name + "\" has fewer than 3 vertices", false;
            if (const JValue* end = v.Get("end")) {
                a->endSlot = end->type == JValue::String ? data.FindSlot(end->text) : -1;
                if (a->endSlot < 0)
                    return *error = "clipping attachment \"" + name + "\" ends at a missing slot", false;
            }
        }
        return true;
    }
    std::vector<float> triangles;
    if (!ReadFloats(v.Get("uvs"), &a->uvs) || a->uvs.size() % 2 != 0 || a->uvs.size() > a->vertices.size() ||
        !ReadFloats(v.Get("triangles"), &triangles) || triangles.size() % 3 != 0)
        return *error = "mesh \"" + name + "\" has damaged uvs or triangles", false;
    if (a->vertices.size() != a->uvs.size() && !ReadWeights(data.bones.size(), a->uvs.size() / 2, a))
        return *error = "mesh \"" + name + "\" has damaged bone weights", false;
    const size_t count = a->uvs.size() / 2;
    for (float t : triangles) {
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
    const std::string what = std::string(kind) + " constraint \"" + name + "\"";
    const JValue* list = c.Get("bones");
    if (list == nullptr || list->type != JValue::Array || list->items.empty())
        return *error = what + " has no bones", false;
    for (const JValue& item : list->items) {
        const int32_t bone = item.type == JValue::String ? data.FindBone(item.text) : -1;
        if (bone < 0)
            return *error = what + " names the missing bone \"" + (item.type == JValue::String ? item.text : "") +
                            "\"",
                   false;
        bones->push_back(bone);
    }
    *target = data.FindBone(c.Str("target"));
    if (*target < 0)
        return *error = what + " names the missing target bone \"" + c.Str("target") + "\"", false;
    if (std::find(bones->begin(), bones->end(), *target) != bones->end())
        return *error = what + " moves its own target", false;
    return true;
}

bool ReadConstraints(const JValue& root, SkSkeletonData* out, std::string* error)
{
    std::vector<int32_t> orders;
    std::vector<std::string> names;
    auto common = [&](const JValue& c, const char* kind, std::string* name, int32_t* order) {
        *name = c.Str("name");
        if (c.type != JValue::Object || name->empty() ||
            std::find(names.begin(), names.end(), *name) != names.end())
            return *error = std::string("a ") + kind + " constraint without a name of its own", false;
        names.push_back(*name);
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
            if (d.bones.size() > 2)
                return *error = "ik constraint \"" + d.name + "\" has more than two bones", false;
            if (d.bones.size() == 2 && out->bones[size_t(d.bones[1])].parent != d.bones[0])
                return *error = "ik constraint \"" + d.name + "\": its second bone is not the first one's child", false;
            d.mix = std::clamp(c.Num("mix", 1.0f), 0.0f, 1.0f);
            if (const JValue* bend = c.Get("bendPositive"); bend != nullptr && bend->type == JValue::Bool)
                d.bendPositive = bend->boolean;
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
            if (std::find(d.bones.begin(), d.bones.end(), out->slots[size_t(d.targetSlot)].bone) != d.bones.end())
                return *error = what + " moves the bone its path hangs on", false;
            // A mode's name: its index in `names`, or an error.
            auto mode = [&](const char* key, const char* fallback, std::initializer_list<const char*> names,
                            int32_t* into) {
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
        const JValue* all = value.Get(kind);
        if (all == nullptr || all->type != JValue::Object)
            return true;
        for (const auto& [constraint, keys] : all->members) {
            SkTimeline t;
            t.kind = timelineKind;
            t.target = FindByName(constraints, constraint);
            if (t.target < 0)
                return missing(kind, constraint);
            const auto& constraintData = constraints[size_t(t.target)];
            if (!ReadKeyList(keys, &t, error, [&](const JValue& key, std::vector<float>* into) {
                    values(constraintData, key, into);
                }))
                return false;
            add(std::move(t));
        }
        return true;
    };
    if (!readEach("ik", SkTimeline::IkMix, data.ikConstraints,
                  [](const SkIkConstraintData& c, const JValue& key, std::vector<float>* into) {
                      into->push_back(key.Num("mix", 1.0f));
                      const JValue* b = key.Get("bendPositive");
                      const bool bend = b != nullptr && b->type == JValue::Bool ? b->boolean : c.bendPositive;
                      into->push_back(bend ? 1.0f : -1.0f);
                  }) ||
        !readEach("transform", SkTimeline::TransformMix, data.transformConstraints,
                  [](const SkTransformConstraintData&, const JValue& key, std::vector<float>* into) {
                      for (const char* mix : {"rotateMix", "translateMix", "scaleMix", "shearMix"})
                          into->push_back(key.Num(mix, 1.0f));
                  }))
        return false;
    if (const JValue* pc = value.Get("path"); pc != nullptr && pc->type == JValue::Object) {
        for (const auto& [constraint, timelines] : pc->members) {
            const int32_t target = FindByName(data.pathConstraints, constraint);
            if (target < 0 || timelines.type != JValue::Object)
                return missing("path", constraint);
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
            for (size_t i = 0; i < data.skins.size() && a == nullptr; ++i)
                a = data.skins[i].Find(slot, attachmentName);
            const size_t count = a != nullptr ? SkAttachment_DeformCount(*a) : 0;
            if (count == 0)
                return *error = "animation \"" + name + "\" deforms \"" + attachmentName +
                                "\", which is no attachment with vertices of slot \"" + slotName + "\"",
                       false;
            SkTimeline t;
            t.kind = SkTimeline::Deform;
            t.target = slot;
            t.names.push_back(attachmentName);
            bool fits = true;
            if (!ReadKeyList(keys, &t, error, [&](const JValue& key, std::vector<float>* values) {
                    std::vector<float> offsets;
                    const float start = key.Num("offset", 0.0f);
                    const JValue* given = key.Get("vertices");
                    const size_t at = values->size();
                    values->resize(at + count, 0.0f);
                    if (given == nullptr)
                        return;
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
    SkTimeline t;
    t.kind = SkTimeline::DrawOrder;
    const size_t n = data.slots.size();
    std::string fault;
    if (!ReadKeyList(*keys, &t, error, [&](const JValue& key, std::vector<float>* values) {
            // The moved slots at their new places, then the others, in their order, in the places
            // left.
            std::vector<int32_t> order(n, -1);
            std::vector<uint8_t> moved(n, 0);
            const JValue* offsets = key.Get("offsets");
            if (offsets != nullptr && offsets->type == JValue::Array) {
                for (const JValue& o : offsets->items) {
                    const int32_t slot = data.FindSlot(o.Str("slot"));
                    const float offset = o.Num("offset", 0.0f);
                    const float place = float(slot) + offset;
                    if (slot < 0 || moved[size_t(slot)] != 0 || !WholeBelow(place, n) ||
                        order[size_t(place)] >= 0) {
                        fault = "animation \"" + name + "\" has a drawing-order key that moves slot \"" +
                                o.Str("slot") + "\" nowhere it can go";
                        break;
                    }
                    order[size_t(place)] = slot;
                    moved[size_t(slot)] = 1;
                }
            }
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
    if (!fault.empty())
        return *error = fault, false;
    t.curves.clear();
    if (!t.times.empty()) {
        animation->duration = std::max(animation->duration, t.times.back());
        animation->timelines.push_back(std::move(t));
    }
    return true;
}

} // namespace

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
    for (const JValue& b : bones->items) {
        SkBoneData bone;
        bone.name = b.Str("name");
        if (bone.name.empty() || out->FindBone(bone.name) >= 0)
            return *error = "a bone without a name of its own", false;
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
            if (slot.name.empty() || slot.bone < 0 || out->FindSlot(slot.name) >= 0)
                return *error = "slot \"" + slot.name + "\" has no bone or no name of its own", false;
            slot.attachment = s.Str("attachment");
            slot.colour = ParseColour(s.Str("color", "ffffffff"));
            if (const JValue* dark = s.Get("dark"); dark != nullptr && dark->type == JValue::String) {
                slot.dark = ParseColour(dark->text + "ff") & 0xFFFFFFu;
                slot.hasDark = true;
            }
            const std::string blend = s.Str("blend", "normal");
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
                    skin.attachments.emplace_back(slot, std::move(a));
                }
            }
            if (skin.name == "default")
                out->skins.insert(out->skins.begin(), std::move(skin));
            else
                out->skins.push_back(std::move(skin));
        }
    }
    if (const JValue* events = root.Get("events"); events != nullptr && events->type == JValue::Object) {
        for (const auto& [name, value] : events->members) {
            SkEventData e;
            e.name = name;
            e.intValue = int32_t(value.Num("int", 0));
            e.floatValue = value.Num("float", 0);
            e.stringValue = value.Str("string");
            out->events.push_back(e);
        }
    }
    if (const JValue* animations = root.Get("animations"); animations != nullptr && animations->type == JValue::Object) {
        for (const auto& [name, value] : animations->members) {
            SkAnimation animation;
            animation.name = name;
            if (const JValue* bonesOf = value.Get("bones"); bonesOf != nullptr && bonesOf->type == JValue::Object) {
                for (const auto& [boneName, timelines] : bonesOf->members) {
                    const int32_t bone = out->FindBone(boneName);
                    if (bone < 0 || timelines.type != JValue::Object)
                        return *error = "animation \"" + name + "\" names the missing bone \"" + boneName + "\"",
                               false;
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
                        return *error = "animation \"" + name + "\" names the missing slot \"" + slotName + "\"",
                               false;
                    for (const auto& [kind, keys] : timelines.members) {
                        SkTimeline t;
                        t.target = slot;
                        if (kind == "attachment") {
                            t.kind = SkTimeline::Attachment;
                            if (!ReadKeyList(keys, &t, error, [&t](const JValue& key, std::vector<float>*) {
                                    t.names.push_back(key.Str("name"));
                                }))
                                return false;
                            t.curves.clear();
                        } else if (kind == "color" || kind == "twoColor") {
                            const bool two = kind == "twoColor";
                            t.kind = two ? SkTimeline::TwoColour : SkTimeline::Colour;
                            if (!ReadKeyList(keys, &t, error, [two](const JValue& key, std::vector<float>* values) {
                                    PushChannels(ParseColour(key.Str(two ? "light" : "color", "ffffffff")), 4, values);
                                    if (two)
                                        PushChannels(ParseColour(key.Str("dark", "000000") + "ff"), 3, values);
                                }))
                                return false;
                        } else {
                            continue;
                        }
                        if (!t.times.empty()) {
                            animation.duration = std::max(animation.duration, t.times.back());
                            animation.timelines.push_back(std::move(t));
                        }
                    }
                }
            }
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
                    const SkEventData& d = out->events[size_t(e.data)];
                    e.time = std::max(0.0f, key.Num("time", 0));
                    e.intValue = int32_t(key.Num("int", float(d.intValue)));
                    e.floatValue = key.Num("float", d.floatValue);
                    e.stringValue = key.Str("string", d.stringValue);
                    animation.duration = std::max(animation.duration, e.time);
                    animation.events.push_back(e);
                }
                std::stable_sort(animation.events.begin(), animation.events.end(),
                                 [](const SkEvent& a, const SkEvent& b) { return a.time < b.time; });
            }
            out->animations.push_back(std::move(animation));
        }
    }
    return true;
}

// ---- skeleton ----

SkSkeleton::SkSkeleton(const SkSkeletonData* skeletonData) : data(skeletonData)
{
    bones.resize(data->bones.size());
    slots.resize(data->slots.size());
    ikConstraints.resize(data->ikConstraints.size());
    transformConstraints.resize(data->transformConstraints.size());
    pathConstraints.resize(data->pathConstraints.size());
    skin = data->skins.empty() ? -1 : 0;
    SetToSetupPose();
}

void SkSkeleton::SetToSetupPose()
{
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

void SkSkeleton::SetBonesToSetupPose()
{
    for (size_t i = 0; i < bones.size(); ++i) {
        const SkBoneData& d = data->bones[i];
        SkBone& b = bones[i];
        b.x = d.x;
        b.y = d.y;
        b.rotation = d.rotation;
        b.scaleX = d.scaleX;
        b.scaleY = d.scaleY;
        b.shearX = d.shearX;
        b.shearY = d.shearY;
    }
    for (size_t i = 0; i < ikConstraints.size(); ++i) {
        ikConstraints[i].mix = data->ikConstraints[i].mix;
        ikConstraints[i].bendPositive = data->ikConstraints[i].bendPositive;
    }
    for (size_t i = 0; i < transformConstraints.size(); ++i) {
        const SkTransformConstraintData& d = data->transformConstraints[i];
        transformConstraints[i] = SkTransformConstraint{d.rotateMix, d.translateMix, d.scaleMix, d.shearMix};
    }
    for (size_t i = 0; i < pathConstraints.size(); ++i) {
        const SkPathConstraintData& d = data->pathConstraints[i];
        pathConstraints[i] = SkPathConstraint{d.position, d.spacing, d.rotateMix, d.translateMix};
    }
}

void SkSkeleton::SetSlotsToSetupPose()
{
    drawOrder.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        drawOrder[i] = int32_t(i);
        slots[i].colour = data->slots[i].colour;
        slots[i].dark = data->slots[i].dark;
        slots[i].deformed = nullptr;
        slots[i].deform.clear();
        slots[i].attachment =
            data->slots[i].attachment.empty() ? nullptr : FindAttachment(int32_t(i), data->slots[i].attachment);
    }
}

void SkSkeleton::SetSkin(int32_t index)
{
    skin = index >= 0 && size_t(index) < data->skins.size() ? index : (data->skins.empty() ? -1 : 0);
    SetSlotsToSetupPose();
}

const SkAttachment* SkSkeleton::FindAttachment(int32_t slot, const std::string& name) const
{
    if (skin >= 0)
        if (const SkAttachment* a = data->skins[size_t(skin)].Find(slot, name))
            return a;
    if (!data->skins.empty() && data->skins[0].name == "default")
        return data->skins[0].Find(slot, name);
    return nullptr;
}

namespace {

// The angle of a vector, counter-clockwise on screen (y down), in degrees.
float AngleOf(float x, float y) { return std::atan2(-y, x) / kDegrees; }

// A bone's local axes (x axis a, c; y axis b, d) from its turn, shear and scale.
struct LocalAxes
{
    float a, b, c, d;
    LocalAxes(float rotation, float shearX, float shearY, float scaleX, float scaleY)
    {
        const float rx = (rotation + shearX) * kDegrees, ry = (rotation + shearY) * kDegrees;
        a = std::cos(rx) * scaleX;
        c = -std::sin(rx) * scaleX;
        b = std::sin(ry) * scaleY;
        d = std::cos(ry) * scaleY;
    }
};

} // namespace

SkSkeleton::Frame SkSkeleton::AxesFrame(int32_t index) const
{
    const int32_t p = data->bones[size_t(index)].parent;
    if (p < 0)
        return Frame{scaleX, 0, 0, scaleY};
    const SkBone& parent = bones[size_t(p)];
    const Frame whole{parent.a, parent.b, parent.c, parent.d};
    const float det = whole.a * whole.d - whole.b * whole.c;
    const float xLength = std::sqrt(whole.a * whole.a + whole.c * whole.c);
    switch (data->bones[size_t(index)].inherit) {
    case SkInherit_OnlyTranslation:
        return Frame{scaleX, 0, 0, scaleY};
    case SkInherit_NoRotationOrReflection: {
        // The parent's axis lengths (its y length as the area over its x length, so shear
        // goes), under the skeleton's mirroring.
        const float yLength = xLength > 1e-5f ? std::fabs(det) / xLength : std::sqrt(whole.b * whole.b + whole.d * whole.d);
        return Frame{scaleX * xLength, 0, 0, scaleY * yLength};
    }
    case SkInherit_NoScale:
    case SkInherit_NoScaleOrReflection: {
        // The parent's x axis direction, its y axis a quarter turn on (reflected as the parent
        // is, or only as the skeleton is).
        float ux = 1, uy = 0;
        if (xLength > 1e-5f) {
            ux = whole.a / xLength;
            uy = whole.c / xLength;
        }
        const float side = data->bones[size_t(index)].inherit == SkInherit_NoScale ? (det < 0.0f ? -1.0f : 1.0f)
                                                                                   : (scaleX * scaleY < 0.0f ? -1.0f : 1.0f);
        return Frame{ux, -uy * side, uy, ux * side};
    }
    default:
        return whole;
    }
}

void SkSkeleton::UpdateBoneWorld(int32_t index)
{
    SkBone& b = bones[size_t(index)];
    const LocalAxes local(b.appliedRotation, b.appliedShearX, b.appliedShearY, b.appliedScaleX, b.appliedScaleY);
    const float la = local.a, lb = local.b, lc = local.c, ld = local.d;
    const int32_t p = data->bones[size_t(index)].parent;
    if (p < 0) {
        b.worldX = scaleX * b.appliedX + x;
        b.worldY = scaleY * b.appliedY + y;
    } else {
        const SkBone& parent = bones[size_t(p)];
        b.worldX = parent.a * b.appliedX + parent.b * b.appliedY + parent.worldX;
        b.worldY = parent.c * b.appliedX + parent.d * b.appliedY + parent.worldY;
    }
    const Frame f = AxesFrame(index);
    b.a = f.a * la + f.b * lc;
    b.b = f.a * lb + f.b * ld;
    b.c = f.c * la + f.d * lc;
    b.d = f.c * lb + f.d * ld;
}

void SkSkeleton::UpdateAppliedFromWorld(int32_t index)
{
    SkBone& b = bones[size_t(index)];
    const int32_t p = data->bones[size_t(index)].parent;
    // The position in the parent's space.
    float pa = scaleX, pb = 0, pc = 0, pd = scaleY, px = x, py = y;
    if (p >= 0) {
        const SkBone& parent = bones[size_t(p)];
        pa = parent.a, pb = parent.b, pc = parent.c, pd = parent.d, px = parent.worldX, py = parent.worldY;
    }
    const float pdet = pa * pd - pb * pc;
    if (std::fabs(pdet) > 1e-12f) {
        const float dx = b.worldX - px, dy = b.worldY - py;
        b.appliedX = (pd * dx - pb * dy) / pdet;
        b.appliedY = (pa * dy - pc * dx) / pdet;
    }
    // The local axes: the axes frame undone.
    const Frame f = AxesFrame(index);
    const float fdet = f.a * f.d - f.b * f.c;
    if (std::fabs(fdet) <= 1e-12f)
        return;
    const float la = (f.d * b.a - f.b * b.c) / fdet, lc = (f.a * b.c - f.c * b.a) / fdet;
    const float lb = (f.d * b.b - f.b * b.d) / fdet, ld = (f.a * b.d - f.c * b.b) / fdet;
    const float sx = std::sqrt(la * la + lc * lc);
    float sy = std::sqrt(lb * lb + ld * ld);
    const float rotation = AngleOf(la, lc);
    // The y axis's turn: a reflected pose keeps its axis and takes a negative y scale.
    float yTurn = std::atan2(lb, ld) / kDegrees;
    if (la * ld - lb * lc < 0.0f) {
        sy = -sy;
        yTurn = std::atan2(-lb, -ld) / kDegrees;
    }
    b.appliedRotation = rotation;
    b.appliedShearX = 0;
    b.appliedScaleX = sx;
    b.appliedScaleY = sy;
    b.appliedShearY = WrapDegrees(yTurn - rotation);
}

void SkSkeleton::UpdateBelowMarked()
{
    for (size_t i = 0; i < bones.size(); ++i) {
        const int32_t p = data->bones[i].parent;
        if (m_marked[i] == 0 && p >= 0 && m_marked[size_t(p)] != 0) {
            m_marked[i] = 1;
            UpdateBoneWorld(int32_t(i));
        }
    }
}

void SkSkeleton::UpdateWorldTransform()
{
    for (size_t i = 0; i < bones.size(); ++i) {
        SkBone& b = bones[i];
        b.appliedX = b.x;
        b.appliedY = b.y;
        b.appliedRotation = b.rotation;
        b.appliedScaleX = b.scaleX;
        b.appliedScaleY = b.scaleY;
        b.appliedShearX = b.shearX;
        b.appliedShearY = b.shearY;
        UpdateBoneWorld(int32_t(i));
    }
    for (const SkConstraintRef& r : data->constraintOrder) {
        m_marked.assign(bones.size(), 0);
        if (r.kind == SkConstraintRef::Ik) {
            const SkIkConstraintData& d = data->ikConstraints[size_t(r.index)];
            ApplyIk(d, ikConstraints[size_t(r.index)]);
            for (int32_t bone : d.bones)
                m_marked[size_t(bone)] = 1;
        } else if (r.kind == SkConstraintRef::Transform) {
            const SkTransformConstraintData& d = data->transformConstraints[size_t(r.index)];
            ApplyTransform(d, transformConstraints[size_t(r.index)]);
            for (int32_t bone : d.bones)
                m_marked[size_t(bone)] = 1;
        } else {
            const SkPathConstraintData& d = data->pathConstraints[size_t(r.index)];
            ApplyPath(d, pathConstraints[size_t(r.index)]);
            for (int32_t bone : d.bones)
                m_marked[size_t(bone)] = 1;
        }
        UpdateBelowMarked();
    }
}

void SkSkeleton::ApplyIk(const SkIkConstraintData& d, const SkIkConstraint& pose)
{
    const float mix = std::clamp(pose.mix, 0.0f, 1.0f);
    if (mix <= 0.0f)
        return;
    const SkBone& target = bones[size_t(d.target)];
    const float tx = target.worldX, ty = target.worldY;
    // The applied rotation that points a bone's x axis at (px, py); false when it cannot.
    auto pointAt = [&](int32_t index, float px, float py, float* rotation) {
        const SkBone& b = bones[size_t(index)];
        const Frame f = AxesFrame(index);
        const float det = f.a * f.d - f.b * f.c;
        const float dx = px - b.worldX, dy = py - b.worldY;
        if (std::fabs(det) <= 1e-12f || (dx == 0.0f && dy == 0.0f))
            return false;
        const float lx = (f.d * dx - f.b * dy) / det, ly = (f.a * dy - f.c * dx) / det;
        float want = AngleOf(lx, ly) - b.appliedShearX;
        if (b.appliedScaleX < 0.0f)
            want += 180.0f;
        *rotation = b.appliedRotation + WrapDegrees(want - b.appliedRotation);
        return true;
    };
    SkBone& first = bones[size_t(d.bones[0])];
    if (d.bones.size() == 1) {
        float want;
        if (pointAt(d.bones[0], tx, ty, &want)) {
            first.appliedRotation += (want - first.appliedRotation) * mix;
            UpdateBoneWorld(d.bones[0]);
        }
        return;
    }
    // Two bones, solved in the first bone's axes frame, where turning the first bone turns the
    // second bone and its tip rigidly about the first one's origin. Unturned, the first bone maps
    // the second's tip, as the second turns by r, to v(r); the second bone's turn is a root of
    // |v(r)| = the target's distance (on the asked side of the line to the target), and the
    // first bone's turn brings v(r) onto that line. Out of reach, the turn that comes closest.
    SkBone& second = bones[size_t(d.bones[1])];
    const float startFirst = first.appliedRotation, startSecond = second.appliedRotation;
    float wantFirst = startFirst, wantSecond = startSecond;
    // The turns where `fn` changes sign, looked for in `kSteps` steps over the whole circle,
    // each narrowed down (false position, the Illinois way) and handed to `take` until it says
    // enough.
    auto roots = [](int kSteps, const auto& fn, const auto& take) {
        float next = fn(-180.0f);
        for (int i = 0; i < kSteps; ++i) {
            float lo = -180.0f + 360.0f * float(i) / kSteps, hi = lo + 360.0f / kSteps;
            float fl = next, fh = fn(hi);
            next = fh;
            if ((fl < 0.0f) == (fh < 0.0f))
                continue;
            int kept = 0;  // which end stayed last time: -1 low, 1 high
            for (int k = 0; k < 40 && hi - lo > 1e-5f; ++k) {
                float at = fl != fh ? hi - fh * (hi - lo) / (fh - fl) : (lo + hi) * 0.5f;
                if (!(at > lo && at < hi))
                    at = (lo + hi) * 0.5f;
                const float fa = fn(at);
                if (fa == 0.0f) {
                    lo = hi = at;
                    break;
                }
                if ((fa < 0.0f) == (fl < 0.0f)) {
                    lo = at;
                    fl = fa;
                    if (kept == 1)
                        fh *= 0.5f;
                    kept = 1;
                } else {
                    hi = at;
                    fh = fa;
                    if (kept == -1)
                        fl *= 0.5f;
                    kept = -1;
                }
            }
            if (take((lo + hi) * 0.5f))
                return;
        }
    };
    // The first root on the bend side, else the first root at all; false when there is none.
    auto rootOnBendSide = [&](int kSteps, const auto& fn, const auto& side, float* want) {
        bool reached = false, onSide = false;
        roots(kSteps, fn, [&](float root) {
            if (!reached || side(root) == pose.bendPositive) {
                *want = root;
                reached = true;
                onSide = side(root) == pose.bendPositive;
            }
            return onSide;
        });
        return reached;
    };
    const float length = data->bones[size_t(d.bones[1])].length;
    const Frame f = AxesFrame(d.bones[0]);
    const float det = f.a * f.d - f.b * f.c;
    float gx = 0.0f, gy = 0.0f;
    if (std::fabs(det) > 1e-12f) {
        gx = (f.d * (tx - first.worldX) - f.b * (ty - first.worldY)) / det;
        gy = (f.a * (ty - first.worldY) - f.c * (tx - first.worldX)) / det;
    }
    const float reach = std::sqrt(gx * gx + gy * gy);
    if (reach > 1e-5f && std::isfinite(reach) && data->bones[size_t(d.bones[1])].inherit != SkInherit_Normal) {
        // The second bone's axes do not turn with the first: for each turn of the first, the
        // second points at the target (exactly, whatever its axes), and the first's turn is a
        // root of how far the tip then falls short of the target.
        auto shortfall = [&](float turn) {
            first.appliedRotation = turn;
            UpdateBoneWorld(d.bones[0]);
            UpdateBoneWorld(d.bones[1]);
            float pointing = second.appliedRotation;
            if (pointAt(d.bones[1], tx, ty, &pointing)) {
                second.appliedRotation = pointing;
                UpdateBoneWorld(d.bones[1]);
            }
            const float jx = tx - second.worldX, jy = ty - second.worldY;
            const float kx = second.a * length, ky = second.c * length;
            return std::sqrt(jx * jx + jy * jy) - std::sqrt(kx * kx + ky * ky);
        };
        // The joint's side of the line to the target, in the axes frame (a reflecting frame
        // turns the world's sides round).
        auto side = [&](float turn) {
            shortfall(turn);
            const float cross = (tx - first.worldX) * (second.worldY - first.worldY) -
                                (ty - first.worldY) * (second.worldX - first.worldX);
            return (det < 0.0f ? -cross : cross) < 0.0f;
        };
        if (!rootOnBendSide(18, shortfall, side, &wantFirst)) {
            // Out of reach: the joint turned onto the line to the target.
            shortfall(startFirst);
            const float jx = second.worldX - first.worldX, jy = second.worldY - first.worldY;
            const float vx = (f.d * jx - f.b * jy) / det, vy = (f.a * jy - f.c * jx) / det;
            if (vx != 0.0f || vy != 0.0f)
                wantFirst = startFirst + WrapDegrees(AngleOf(gx, gy) - AngleOf(vx, vy));
        }
        shortfall(wantFirst);
        wantFirst = startFirst + WrapDegrees(wantFirst - startFirst);
        wantSecond = startSecond + WrapDegrees(second.appliedRotation - startSecond);
    } else if (reach > 1e-5f && std::isfinite(reach)) {
        const LocalAxes unturned(0.0f, first.appliedShearX, first.appliedShearY, first.appliedScaleX,
                                 first.appliedScaleY);
        const float jx = second.appliedX, jy = second.appliedY;
        auto tip = [&](float turn, float* vx, float* vy) {
            const LocalAxes l(turn, second.appliedShearX, second.appliedShearY, second.appliedScaleX,
                              second.appliedScaleY);
            const float qx = jx + l.a * length, qy = jy + l.c * length;
            *vx = unturned.a * qx + unturned.b * qy;
            *vy = unturned.c * qx + unturned.d * qy;
        };
        // How |v| changes with the turn: v . dv/dr (zero where |v| is longest or shortest).
        auto slope = [&](float turn) {
            float vx, vy;
            tip(turn, &vx, &vy);
            const float r = (turn + second.appliedShearX) * kDegrees;
            const float dx = -std::sin(r) * second.appliedScaleX * length, dy = -std::cos(r) * second.appliedScaleX * length;
            return vx * (unturned.a * dx + unturned.b * dy) + vy * (unturned.c * dx + unturned.d * dy);
        };
        auto miss = [&](float turn) {
            float vx, vy;
            tip(turn, &vx, &vy);
            return std::sqrt(vx * vx + vy * vy) - reach;
        };
        // The joint's side of the tip's line: counter-clockwise on screen is a negative cross.
        const float wx = unturned.a * jx + unturned.b * jy, wy = unturned.c * jx + unturned.d * jy;
        auto side = [&](float turn) {
            float vx, vy;
            tip(turn, &vx, &vy);
            return vx * wy - vy * wx < 0.0f;
        };
        if (!rootOnBendSide(36, miss, side, &wantSecond)) {
            // Out of reach: the longest or shortest tip, whichever comes closer.
            float closest = 1e30f;
            roots(36, slope, [&](float root) {
                if (std::fabs(miss(root)) < closest) {
                    closest = std::fabs(miss(root));
                    wantSecond = root;
                }
                return false;
            });
        }
        float vx, vy;
        tip(wantSecond, &vx, &vy);
        if (vx != 0.0f || vy != 0.0f)
            wantFirst = startFirst + WrapDegrees(AngleOf(gx, gy) - AngleOf(vx, vy) - startFirst);
        wantSecond = startSecond + WrapDegrees(wantSecond - startSecond);
    }
    first.appliedRotation = startFirst + (wantFirst - startFirst) * mix;
    second.appliedRotation = startSecond + (wantSecond - startSecond) * mix;
    UpdateBoneWorld(d.bones[0]);
    UpdateBoneWorld(d.bones[1]);
}

void SkSkeleton::TurnWorld(int32_t index, float degrees)
{
    if (degrees == 0.0f)
        return;
    SkBone& b = bones[size_t(index)];
    const float cs = std::cos(degrees * kDegrees), sn = std::sin(degrees * kDegrees);
    const float a = b.a, c = b.c, bb = b.b, dd = b.d;
    b.a = cs * a + sn * c;
    b.c = -sn * a + cs * c;
    b.b = cs * bb + sn * dd;
    b.d = -sn * bb + cs * dd;
}

void SkSkeleton::ApplyPath(const SkPathConstraintData& d, const SkPathConstraint& pose)
{
    const SkAttachment* path = slots[size_t(d.targetSlot)].attachment;
    if (path == nullptr || path->type != SkAttachment_Path || (pose.rotateMix <= 0.0f && pose.translateMix <= 0.0f))
        return;
    // The curves sampled into short straight pieces, with the length along the path to each.
    std::vector<float>& points = m_pathVertices;
    ComputeWorldVertices(d.targetSlot, &points);
    const size_t count = points.size() / 2;
    const size_t curves = path->closed ? count / 3 : (count - 1) / 3;
    constexpr int kSamples = 24;
    m_pathPoints.clear();
    m_pathLengths.clear();
    for (size_t k = 0; k < curves; ++k) {
        const float* p0 = &points[6 * k];
        const float* p1 = &points[6 * k + 2];
        const float* p2 = &points[6 * k + 4];
        const float* p3 = &points[(6 * k + 6) % points.size()];
        for (int i = k == 0 ? 0 : 1; i <= kSamples; ++i) {
            const float t = float(i) / kSamples, u = 1.0f - t;
            const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
            const float x = w0 * p0[0] + w1 * p1[0] + w2 * p2[0] + w3 * p3[0];
            const float y = w0 * p0[1] + w1 * p1[1] + w2 * p2[1] + w3 * p3[1];
            float length = 0.0f;
            if (!m_pathPoints.empty()) {
                const float dx = x - m_pathPoints[m_pathPoints.size() - 2], dy = y - m_pathPoints.back();
                length = m_pathLengths.back() + std::sqrt(dx * dx + dy * dy);
            }
            m_pathPoints.insert(m_pathPoints.end(), {x, y});
            m_pathLengths.push_back(length);
        }
    }
    const float total = m_pathLengths.empty() ? 0.0f : m_pathLengths.back();
    if (!(total > 1e-5f) || !std::isfinite(total))
        return;
    // The place and direction at a distance along the path.
    auto at = [&](float distance, float* x, float* y, float* turn) {
        if (path->closed)
            distance = std::fmod(std::fmod(distance, total) + total, total);
        else
            distance = std::clamp(distance, 0.0f, total);
        const size_t i = std::clamp(size_t(std::upper_bound(m_pathLengths.begin(), m_pathLengths.end(), distance) -
                                           m_pathLengths.begin()),
                                    size_t(1), m_pathLengths.size() - 1);
        const float* a = &m_pathPoints[2 * (i - 1)];
        const float* b = &m_pathPoints[2 * i];
        const float span = m_pathLengths[i] - m_pathLengths[i - 1];
        const float f = span > 0.0f ? (distance - m_pathLengths[i - 1]) / span : 0.0f;
        *x = a[0] + (b[0] - a[0]) * f;
        *y = a[1] + (b[1] - a[1]) * f;
        *turn = AngleOf(b[0] - a[0], b[1] - a[1]);
    };
    // The spacings from the bones as they were before any of them moved (so that a bone
    // stretched to reach the next does not move the ones after it).
    m_pathSpacings.clear();
    for (int32_t index : d.bones) {
        const SkBone& b = bones[size_t(index)];
        const float boneLength = data->bones[size_t(index)].length * std::sqrt(b.a * b.a + b.c * b.c);
        m_pathSpacings.push_back(d.spacingMode == 1   ? pose.spacing
                                 : d.spacingMode == 2 ? pose.spacing * total
                                                      : boneLength + pose.spacing);
    }
    float distance = d.positionMode == 0 ? pose.position : pose.position * total;
    for (size_t j = 0; j < d.bones.size(); ++j) {
        const int32_t index = d.bones[j];
        SkBone& b = bones[size_t(index)];
        const float spacing = m_pathSpacings[j];
        float x, y, turn, nx, ny, nextTurn;
        at(distance, &x, &y, &turn);
        at(distance + spacing, &nx, &ny, &nextTurn);
        b.worldX += (x - b.worldX) * pose.translateMix;
        b.worldY += (y - b.worldY) * pose.translateMix;
        if (d.rotateMode != 0) {
            // Toward the next bone's place, from where this one now is.
            const float dx = nx - b.worldX, dy = ny - b.worldY;
            if (dx == 0.0f && dy == 0.0f)
                turn = AngleOf(b.a, b.c) - d.offsetRotation;
            else
                turn = AngleOf(dx, dy);
            const float length = data->bones[size_t(index)].length, scale = std::sqrt(b.a * b.a + b.c * b.c);
            if (d.rotateMode == 2 && length > 1e-5f && scale > 1e-5f) {
                const float want = scale + (std::sqrt(dx * dx + dy * dy) / length - scale) * pose.rotateMix;
                b.a *= want / scale;
                b.c *= want / scale;
            }
        }
        TurnWorld(index, WrapDegrees(turn + d.offsetRotation - AngleOf(b.a, b.c)) * pose.rotateMix);
        UpdateAppliedFromWorld(index);
        // The bones below (the next ones of a chain among them) follow before they are placed.
        m_marked.assign(bones.size(), 0);
        m_marked[size_t(index)] = 1;
        UpdateBelowMarked();
        distance += spacing;
    }
}

void SkSkeleton::ApplyTransform(const SkTransformConstraintData& d, const SkTransformConstraint& pose)
{
    const SkBone& t = bones[size_t(d.target)];
    if (d.local) {
        for (int32_t index : d.bones) {
            SkBone& b = bones[size_t(index)];
            if (d.relative) {
                b.appliedRotation += (t.appliedRotation + d.offsetRotation) * pose.rotateMix;
                b.appliedX += (t.appliedX + d.offsetX) * pose.translateMix;
                b.appliedY += (t.appliedY + d.offsetY) * pose.translateMix;
                b.appliedScaleX *= 1.0f + (t.appliedScaleX - 1.0f + d.offsetScaleX) * pose.scaleMix;
                b.appliedScaleY *= 1.0f + (t.appliedScaleY - 1.0f + d.offsetScaleY) * pose.scaleMix;
                b.appliedShearY += (t.appliedShearY + d.offsetShearY) * pose.shearMix;
            } else {
                b.appliedRotation +=
                    WrapDegrees(t.appliedRotation + d.offsetRotation - b.appliedRotation) * pose.rotateMix;
                b.appliedX += (t.appliedX + d.offsetX - b.appliedX) * pose.translateMix;
                b.appliedY += (t.appliedY + d.offsetY - b.appliedY) * pose.translateMix;
                b.appliedScaleX += (t.appliedScaleX + d.offsetScaleX - b.appliedScaleX) * pose.scaleMix;
                b.appliedScaleY += (t.appliedScaleY + d.offsetScaleY - b.appliedScaleY) * pose.scaleMix;
                b.appliedShearY += (t.appliedShearY + d.offsetShearY - b.appliedShearY) * pose.shearMix;
            }
            UpdateBoneWorld(index);
        }
        return;
    }
    // World space: the target's x axis turn and length, y axis length, the angle from its x
    // axis to its y axis, and the point at the offset in its space.
    const float targetTurn = AngleOf(t.a, t.c) + d.offsetRotation;
    const float targetX = t.a * d.offsetX + t.b * d.offsetY + t.worldX;
    const float targetY = t.c * d.offsetX + t.d * d.offsetY + t.worldY;
    const float targetScaleX = std::sqrt(t.a * t.a + t.c * t.c) + d.offsetScaleX;
    const float targetScaleY = std::sqrt(t.b * t.b + t.d * t.d) + d.offsetScaleY;
    const float targetSkew = WrapDegrees(AngleOf(t.b, t.d) - AngleOf(t.a, t.c)) + d.offsetShearY;
    for (int32_t index : d.bones) {
        SkBone& b = bones[size_t(index)];
        // Turn both axes.
        TurnWorld(index, (d.relative ? targetTurn : WrapDegrees(targetTurn - AngleOf(b.a, b.c))) * pose.rotateMix);
        if (d.relative) {
            b.worldX += targetX * pose.translateMix;
            b.worldY += targetY * pose.translateMix;
        } else {
            b.worldX += (targetX - b.worldX) * pose.translateMix;
            b.worldY += (targetY - b.worldY) * pose.translateMix;
        }
        // Axis lengths.
        const float sx = std::sqrt(b.a * b.a + b.c * b.c), sy = std::sqrt(b.b * b.b + b.d * b.d);
        const float wantX = d.relative ? sx * (1.0f + (targetScaleX - 1.0f) * pose.scaleMix)
                                       : sx + (targetScaleX - sx) * pose.scaleMix;
        const float wantY = d.relative ? sy * (1.0f + (targetScaleY - 1.0f) * pose.scaleMix)
                                       : sy + (targetScaleY - sy) * pose.scaleMix;
        if (sx > 1e-5f) {
            b.a *= wantX / sx;
            b.c *= wantX / sx;
        }
        if (sy > 1e-5f) {
            b.b *= wantY / sy;
            b.d *= wantY / sy;
        }
        // The y axis's angle from the x axis.
        if (pose.shearMix > 0.0f) {
            const float xTurn = AngleOf(b.a, b.c), skew = WrapDegrees(AngleOf(b.b, b.d) - xTurn);
            const float want = d.relative ? skew + (targetSkew + 90.0f) * pose.shearMix
                                          : skew + WrapDegrees(targetSkew - skew) * pose.shearMix;
            const float length = std::sqrt(b.b * b.b + b.d * b.d), r = (xTurn + want) * kDegrees;
            b.b = std::cos(r) * length;
            b.d = -std::sin(r) * length;
        }
        UpdateAppliedFromWorld(index);
    }
}

void SkSkeleton::ComputeWorldVertices(int32_t slot, std::vector<float>* out) const
{
    out->clear();
    const SkAttachment* a = slots[size_t(slot)].attachment;
    if (a == nullptr)
        return;
    const SkBone& bone = bones[size_t(data->slots[size_t(slot)].bone)];
    auto toWorld = [&](float lx, float ly) {
        out->push_back(bone.a * lx + bone.b * ly + bone.worldX);
        out->push_back(bone.c * lx + bone.d * ly + bone.worldY);
    };
    if (a->type == SkAttachment_Region) {
        const float r = a->rotation * kDegrees, cs = std::cos(r), sn = std::sin(r);
        const float hw = a->width * 0.5f * a->scaleX, hh = a->height * 0.5f * a->scaleY;
        const float corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
        for (const auto& c : corners)
            toWorld(a->x + c[0] * cs + c[1] * sn, a->y - c[0] * sn + c[1] * cs);
        return;
    }
    // Deform offsets, when they belong to this attachment.
    const SkSlot& s = slots[size_t(slot)];
    const float* deform = s.deformed == a && s.deform.size() == SkAttachment_DeformCount(*a) ? s.deform.data() : nullptr;
    if (!a->boneIndices.empty()) {
        // Weighted: each vertex is the weighted sum of its point placed by each of its bones.
        size_t w = 0;
        for (size_t i = 0; i < a->boneIndices.size();) {
            const int32_t count = a->boneIndices[i++];
            float x = 0, y = 0;
            for (int32_t k = 0; k < count; ++k, ++i, w += 3) {
                const SkBone& b = bones[size_t(a->boneIndices[i])];
                float lx = a->weights[w], ly = a->weights[w + 1];
                const float weight = a->weights[w + 2];
                if (deform != nullptr) {
                    lx += deform[w / 3 * 2];
                    ly += deform[w / 3 * 2 + 1];
                }
                x += (b.a * lx + b.b * ly + b.worldX) * weight;
                y += (b.c * lx + b.d * ly + b.worldY) * weight;
            }
            out->push_back(x);
            out->push_back(y);
        }
        return;
    }
    for (size_t i = 0; i + 1 < a->vertices.size(); i += 2)
        toWorld(a->vertices[i] + (deform != nullptr ? deform[i] : 0.0f),
                a->vertices[i + 1] + (deform != nullptr ? deform[i + 1] : 0.0f));
}

size_t SkAttachment_DeformCount(const SkAttachment& a)
{
    if (a.type == SkAttachment_Region)
        return 0;
    return a.boneIndices.empty() ? a.vertices.size() : a.weights.size() / 3 * 2;
}

// ---- bounds ----

void SkBounds::Update(const SkSkeleton& skeleton)
{
    polygons.clear();
    slots.clear();
    minX = minY = 1e30f;
    maxX = maxY = -1e30f;
    std::vector<float> v;
    for (size_t i = 0; i < skeleton.slots.size(); ++i) {
        const SkAttachment* a = skeleton.slots[i].attachment;
        if (a == nullptr || a->type != SkAttachment_BoundingBox)
            continue;
        skeleton.ComputeWorldVertices(int32_t(i), &v);
        for (size_t k = 0; k + 1 < v.size(); k += 2) {
            minX = std::min(minX, v[k]);
            maxX = std::max(maxX, v[k]);
            minY = std::min(minY, v[k + 1]);
            maxY = std::max(maxY, v[k + 1]);
        }
        polygons.push_back(v);
        slots.push_back(int32_t(i));
    }
    if (polygons.empty())
        minX = minY = maxX = maxY = 0;
}

bool SkBounds::ContainsPoint(float px, float py) const
{
    for (const std::vector<float>& p : polygons) {
        bool inside = false;
        const size_t n = p.size() / 2;
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const float xi = p[2 * i], yi = p[2 * i + 1], xj = p[2 * j], yj = p[2 * j + 1];
            if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
                inside = !inside;
        }
        if (inside)
            return true;
    }
    return false;
}

// ---- animation ----

namespace {

// Slot colour and constraint timelines: their values eased at `time`, mixed in by `alpha`.
void ApplyValueTimeline(const SkTimeline& t, SkSkeleton* skeleton, float time, float alpha)
{
    float v[7];
    const int stride = t.kind == SkTimeline::Colour           ? 4
                       : t.kind == SkTimeline::TwoColour      ? 7
                       : t.kind == SkTimeline::TransformMix   ? 4
                       : t.kind == SkTimeline::IkMix || t.kind == SkTimeline::PathMix ? 2
                                                                                      : 1;
    for (int i = 0; i < stride; ++i)
        v[i] = ValueAt(t, time, stride, i);
    auto mix = [alpha](float* into, float value) { *into += (value - *into) * alpha; };
    const size_t target = size_t(t.target);
    switch (t.kind) {
    case SkTimeline::Colour:
    case SkTimeline::TwoColour: {
        SkSlot& slot = skeleton->slots[target];
        float now[7];
        for (int i = 0; i < 7; ++i)
            now[i] = float(((i < 4 ? slot.colour : slot.dark) >> (8 * (i % 4))) & 0xFF) / 255.0f;
        for (int i = 0; i < stride; ++i)
            mix(&now[i], v[i]);
        slot.colour = PackChannels(now, 4, slot.colour);
        if (t.kind == SkTimeline::TwoColour)
            slot.dark = PackChannels(now + 4, 3, slot.dark);
        break;
    }
    case SkTimeline::IkMix: {
        SkIkConstraint& c = skeleton->ikConstraints[target];
        mix(&c.mix, v[0]);
        if (alpha >= 0.5f)  // the bend direction steps with its keys
            c.bendPositive = t.values[size_t(std::max(0, KeyAt(t.times, time))) * 2 + 1] > 0.0f;
        break;
    }
    case SkTimeline::TransformMix: {
        SkTransformConstraint& c = skeleton->transformConstraints[target];
        mix(&c.rotateMix, v[0]);
        mix(&c.translateMix, v[1]);
        mix(&c.scaleMix, v[2]);
        mix(&c.shearMix, v[3]);
        break;
    }
    case SkTimeline::PathPosition: mix(&skeleton->pathConstraints[target].position, v[0]); break;
    case SkTimeline::PathSpacing: mix(&skeleton->pathConstraints[target].spacing, v[0]); break;
    case SkTimeline::PathMix:
        mix(&skeleton->pathConstraints[target].rotateMix, v[0]);
        mix(&skeleton->pathConstraints[target].translateMix, v[1]);
        break;
    default: break;
    }
}

// Vertex offsets: the keys' offsets eased at `time`, mixed in by `alpha`, while the slot shows an
// attachment of the timeline's name with as many coordinates.
void ApplyDeformTimeline(const SkTimeline& t, SkSkeleton* skeleton, float time, float alpha)
{
    SkSlot& slot = skeleton->slots[size_t(t.target)];
    const SkAttachment* a = slot.attachment;
    const size_t count = t.times.empty() ? 0 : t.values.size() / t.times.size();
    if (a == nullptr || a->name != t.names[0] || SkAttachment_DeformCount(*a) != count || count == 0)
        return;
    if (slot.deformed != a || slot.deform.size() != count) {
        slot.deformed = a;
        slot.deform.assign(count, 0.0f);
    }
    const int32_t k = std::max(0, KeyAt(t.times, time));
    const float* from = &t.values[size_t(k) * count];
    const float* to = from;
    float p = 0.0f;
    if (size_t(k) + 1 < t.times.size() && time >= t.times[0]) {
        to = from + count;
        const float span = t.times[size_t(k) + 1] - t.times[size_t(k)];
        p = t.curves[size_t(k)].Apply(std::clamp(span > 0.0f ? (time - t.times[size_t(k)]) / span : 1.0f, 0.0f, 1.0f));
    }
    for (size_t i = 0; i < count; ++i) {
        const float value = from[i] + (to[i] - from[i]) * p;
        slot.deform[i] += (value - slot.deform[i]) * alpha;
    }
}

} // namespace

void SkAnimation_Apply(const SkAnimation& animation, SkSkeleton* skeleton, float time, bool loop, float alpha)
{
    if (loop && animation.duration > 0.0f)
        time = std::fmod(time, animation.duration);
    for (const SkTimeline& t : animation.timelines) {
        if (t.times.empty())
            continue;
        if (t.kind == SkTimeline::Attachment) {
            if (alpha < 0.5f)
                continue;
            const int32_t k = std::max(0, KeyAt(t.times, time));
            const std::string& name = t.names[size_t(k)];
            skeleton->slots[size_t(t.target)].attachment =
                name.empty() ? nullptr : skeleton->FindAttachment(t.target, name);
            continue;
        }
        if (t.kind == SkTimeline::DrawOrder) {
            // Before the first key, the slots' own order.
            if (alpha >= 0.5f) {
                const int32_t k = KeyAt(t.times, time);
                const size_t n = skeleton->slots.size();
                for (size_t i = 0; i < n; ++i)
                    skeleton->drawOrder[i] = k < 0 ? int32_t(i) : int32_t(t.values[size_t(k) * n + i]);
            }
            continue;
        }
        if (t.kind == SkTimeline::Deform) {
            ApplyDeformTimeline(t, skeleton, time, alpha);
            continue;
        }
        if (t.kind >= SkTimeline::Colour) {
            ApplyValueTimeline(t, skeleton, time, alpha);
            continue;
        }
        SkBone& bone = skeleton->bones[size_t(t.target)];
        const SkBoneData& setup = skeleton->data->bones[size_t(t.target)];
        switch (t.kind) {
        case SkTimeline::Rotate: {
            const float target = setup.rotation + ValueAt(t, time, 1, 0);
            bone.rotation += WrapDegrees(target - bone.rotation) * alpha;
            break;
        }
        case SkTimeline::Translate:
            bone.x += (setup.x + ValueAt(t, time, 2, 0) - bone.x) * alpha;
            bone.y += (setup.y + ValueAt(t, time, 2, 1) - bone.y) * alpha;
            break;
        case SkTimeline::Scale:
            bone.scaleX += (setup.scaleX * ValueAt(t, time, 2, 0) - bone.scaleX) * alpha;
            bone.scaleY += (setup.scaleY * ValueAt(t, time, 2, 1) - bone.scaleY) * alpha;
            break;
        case SkTimeline::Shear:
            bone.shearX += WrapDegrees(setup.shearX + ValueAt(t, time, 2, 0) - bone.shearX) * alpha;
            bone.shearY += WrapDegrees(setup.shearY + ValueAt(t, time, 2, 1) - bone.shearY) * alpha;
            break;
        default: break;
        }
    }
}

SkAnimationState::SkAnimationState(const SkSkeletonData* data) : m_data(data) {}

void SkAnimationState::SetMix(int32_t from, int32_t to, float duration)
{
    for (Mix& m : m_mixes)
        if (m.from == from && m.to == to) {
            m.duration = duration;
            return;
        }
    m_mixes.push_back(Mix{from, to, duration});
}

float SkAnimationState::GetMix(int32_t from, int32_t to) const
{
    for (const Mix& m : m_mixes)
        if (m.from == from && m.to == to)
            return m.duration;
    return 0.0f;
}

float SkAnimationState::SetAnimation(int32_t track, int32_t animation, bool loop)
{
    if (track < 0 || track > 64 || animation < 0 || size_t(animation) >= m_data->animations.size())
        return 0.0f;
    if (size_t(track) >= tracks.size())
        tracks.resize(size_t(track) + 1);
    SkTrack& t = tracks[size_t(track)];
    const float mix = t.animation >= 0 ? GetMix(t.animation, animation) : 0.0f;
    t.mixFrom = mix > 0.0f ? t.animation : -1;
    t.mixFromTime = t.time;
    t.mixTime = 0.0f;
    t.mixDuration = mix;
    t.animation = animation;
    t.time = 0.0f;
    t.lastTime = -1.0f;
    t.loop = loop;
    return mix;
}

void SkAnimationState::ClearTrack(int32_t track)
{
    if (track >= 0 && size_t(track) < tracks.size())
        tracks[size_t(track)] = SkTrack{};
}

void SkAnimationState::Update(float delta, const std::function<void(int32_t, const SkEvent&)>& onEvent)
{
    if (!(delta >= 0.0f) || !std::isfinite(delta))
        return;
    for (size_t ti = 0; ti < tracks.size(); ++ti) {
        SkTrack& t = tracks[ti];
        if (t.animation < 0)
            continue;
        const SkAnimation& a = m_data->animations[size_t(t.animation)];
        const float start = t.lastTime < 0.0f ? -1e-6f : t.time;
        t.lastTime = t.time;
        t.time += delta;
        if (t.mixFrom >= 0) {
            t.mixFromTime += delta;
            t.mixTime += delta;
            if (t.mixTime >= t.mixDuration)
                t.mixFrom = -1;
        }
        if (!onEvent || a.events.empty())
            continue;
        const float end = t.time;
        if (!t.loop || a.duration <= 0.0f) {
            for (const SkEvent& e : a.events)
                if (e.time > start && e.time <= end)
                    onEvent(int32_t(ti), e);
            continue;
        }
        const double d = a.duration;
        int64_t first = int64_t(std::floor(std::max(0.0, double(start)) / d));
        const int64_t last = int64_t(std::floor(double(end) / d));
        if (last - first > 1000)  // a huge step fires each event once per loop up to a limit
            first = last - 1000;
        for (int64_t k = first; k <= last; ++k)
            for (const SkEvent& e : a.events) {
                const double at = double(k) * d + e.time;
                if (at > start && at <= end && (e.time < a.duration || k == first))
                    onEvent(int32_t(ti), e);
            }
    }
}

void SkAnimationState::Apply(SkSkeleton* skeleton) const
{
    skeleton->SetBonesToSetupPose();
    for (const SkTrack& t : tracks) {
        if (t.animation < 0)
            continue;
        if (t.mixFrom < 0 || !(t.mixDuration > 0.0f)) {
            SkAnimation_Apply(m_data->animations[size_t(t.animation)], skeleton, t.time, t.loop, 1.0f);
            continue;
        }
        // A cross-fade: the pose of the animation mixed out of and that of the new one, each over
        // the pose so far, blended by the mix's progress.
        const float alpha = std::min(1.0f, t.mixTime / t.mixDuration);
        m_scratch = skeleton->bones;
        m_scratchIk = skeleton->ikConstraints;
        m_scratchTransforms = skeleton->transformConstraints;
        m_scratchPaths = skeleton->pathConstraints;
        SkAnimation_Apply(m_data->animations[size_t(t.mixFrom)], skeleton, t.mixFromTime, true, 1.0f);
        m_scratch.swap(skeleton->bones);
        m_scratchIk.swap(skeleton->ikConstraints);
        m_scratchTransforms.swap(skeleton->transformConstraints);
        m_scratchPaths.swap(skeleton->pathConstraints);
        SkAnimation_Apply(m_data->animations[size_t(t.animation)], skeleton, t.time, t.loop, 1.0f);
        auto blend = [alpha](float from, float* to) { *to = from + (*to - from) * alpha; };
        for (size_t i = 0; i < m_scratchIk.size(); ++i) {
            blend(m_scratchIk[i].mix, &skeleton->ikConstraints[i].mix);
            if (alpha < 0.5f)
                skeleton->ikConstraints[i].bendPositive = m_scratchIk[i].bendPositive;
        }
        for (size_t i = 0; i < m_scratchTransforms.size(); ++i) {
            const SkTransformConstraint& from = m_scratchTransforms[i];
            SkTransformConstraint& to = skeleton->transformConstraints[i];
            blend(from.rotateMix, &to.rotateMix);
            blend(from.translateMix, &to.translateMix);
            blend(from.scaleMix, &to.scaleMix);
            blend(from.shearMix, &to.shearMix);
        }
        for (size_t i = 0; i < m_scratchPaths.size(); ++i) {
            const SkPathConstraint& from = m_scratchPaths[i];
            SkPathConstraint& to = skeleton->pathConstraints[i];
            blend(from.position, &to.position);
            blend(from.spacing, &to.spacing);
            blend(from.rotateMix, &to.rotateMix);
            blend(from.translateMix, &to.translateMix);
        }
        for (size_t i = 0; i < skeleton->bones.size(); ++i) {
            SkBone& to = skeleton->bones[i];
            const SkBone& from = m_scratch[i];
            to.rotation = from.rotation + WrapDegrees(to.rotation - from.rotation) * alpha;
            to.x = from.x + (to.x - from.x) * alpha;
            to.y = from.y + (to.y - from.y) * alpha;
            to.scaleX = from.scaleX + (to.scaleX - from.scaleX) * alpha;
            to.scaleY = from.scaleY + (to.scaleY - from.scaleY) * alpha;
            to.shearX = from.shearX + WrapDegrees(to.shearX - from.shearX) * alpha;
            to.shearY = from.shearY + WrapDegrees(to.shearY - from.shearY) * alpha;
        }
    }
}

// ---- clipping ----

namespace {

float Cross(float ax, float ay, float bx, float by, float cx, float cy)
{
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Whether (px, py) lies inside or on the triangle (a, b, c) of positive area.
bool InTriangle(const float* a, const float* b, const float* c, float px, float py)
{
    return Cross(a[0], a[1], b[0], b[1], px, py) >= 0.0f && Cross(b[0], b[1], c[0], c[1], px, py) >= 0.0f &&
           Cross(c[0], c[1], a[0], a[1], px, py) >= 0.0f;
}

} // namespace

void SkPolygon_ConvexParts(const float* polygon, size_t count, std::vector<std::vector<float>>* out)
{
    out->clear();
    // Corners without repeats (the closing one included) and of positive area.
    std::vector<float> p;
    for (size_t i = 0; i < count; ++i) {
        const float x = polygon[2 * i], y = polygon[2 * i + 1];
        if (!std::isfinite(x) || !std::isfinite(y))
            return;
        if (!p.empty() && std::fabs(p[p.size() - 2] - x) < 1e-4f && std::fabs(p.back() - y) < 1e-4f)
            continue;
        p.push_back(x);
        p.push_back(y);
    }
    while (p.size() >= 4 && std::fabs(p[0] - p[p.size() - 2]) < 1e-4f && std::fabs(p[1] - p.back()) < 1e-4f)
        p.resize(p.size() - 2);
    const size_t n = p.size() / 2;
    if (n < 3)
        return;
    double area = 0;
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        area += double(p[2 * j]) * p[2 * i + 1] - double(p[2 * i]) * p[2 * j + 1];
    if (std::fabs(area) < 1e-6)
        return;
    if (area < 0)
        for (size_t i = 0; i < n / 2; ++i) {
            std::swap(p[2 * i], p[2 * (n - 1 - i)]);
            std::swap(p[2 * i + 1], p[2 * (n - 1 - i) + 1]);
        }

    // Ear clipping: a corner whose triangle turns the right way and holds no other corner.
    std::vector<size_t> left(n);
    for (size_t i = 0; i < n; ++i)
        left[i] = i;
    std::vector<std::array<size_t, 3>> triangles;
    while (left.size() > 3) {
        const size_t m = left.size();
        size_t ear = m;
        for (size_t k = 0; k < m && ear == m; ++k) {
            const float* a = &p[2 * left[(k + m - 1) % m]];
            const float* b = &p[2 * left[k]];
            const float* c = &p[2 * left[(k + 1) % m]];
            const float turn = Cross(a[0], a[1], b[0], b[1], c[0], c[1]);
            if (turn < 0.0f)
                continue;
            if (turn == 0.0f) {  // a straight corner goes without a triangle
                ear = k;
                break;
            }
            bool empty = true;
            for (size_t q = 0; q < m && empty; ++q) {
                if (q == k || q == (k + m - 1) % m || q == (k + 1) % m)
                    continue;
                const float* o = &p[2 * left[q]];
                if ((o[0] != a[0] || o[1] != a[1]) && (o[0] != c[0] || o[1] != c[1]) && InTriangle(a, b, c, o[0], o[1]))
                    empty = false;
            }
            if (empty)
                ear = k;
        }
        if (ear == m)
            ear = 0;  // a polygon that crosses itself: cut on, the result stays bounded
        const size_t prev = left[(ear + m - 1) % m], at = left[ear], next = left[(ear + 1) % m];
        if (Cross(p[2 * prev], p[2 * prev + 1], p[2 * at], p[2 * at + 1], p[2 * next], p[2 * next + 1]) > 0.0f)
            triangles.push_back({prev, at, next});
        left.erase(left.begin() + std::ptrdiff_t(ear));
    }
    if (Cross(p[2 * left[0]], p[2 * left[0] + 1], p[2 * left[1]], p[2 * left[1] + 1], p[2 * left[2]],
              p[2 * left[2] + 1]) > 0.0f)
        triangles.push_back({left[0], left[1], left[2]});

    // The triangles merged into convex parts across shared edges.
    std::vector<std::vector<size_t>> parts;
    auto convexAt = [&](const std::vector<size_t>& part, size_t k) {
        const size_t m = part.size();
        const float* a = &p[2 * part[(k + m - 1) % m]];
        const float* b = &p[2 * part[k]];
        const float* c = &p[2 * part[(k + 1) % m]];
        return Cross(a[0], a[1], b[0], b[1], c[0], c[1]) >= 0.0f;
    };
    for (const auto& t : triangles) {
        bool merged = false;
        for (std::vector<size_t>& part : parts) {
            const size_t m = part.size();
            for (size_t k = 0; k < m && !merged; ++k) {
                const size_t from = part[k], to = part[(k + 1) % m];
                for (int e = 0; e < 3 && !merged; ++e) {
                    // The triangle runs the shared edge the other way; its third corner goes
                    // between the two.
                    if (t[size_t(e)] != to || t[size_t((e + 1) % 3)] != from)
                        continue;
                    std::vector<size_t> grown = part;
                    grown.insert(grown.begin() + std::ptrdiff_t(k + 1), t[size_t((e + 2) % 3)]);
                    if (convexAt(grown, k) && convexAt(grown, k + 1) && convexAt(grown, (k + 2) % grown.size())) {
                        part = std::move(grown);
                        merged = true;
                    }
                }
            }
            if (merged)
                break;
        }
        if (!merged)
            parts.push_back({t[0], t[1], t[2]});
    }
    for (const std::vector<size_t>& part : parts) {
        std::vector<float> corners;
        for (size_t index : part) {
            corners.push_back(p[2 * index]);
            corners.push_back(p[2 * index + 1]);
        }
        out->push_back(std::move(corners));
    }
}

void SkClipper::Start(const float* polygon, size_t count, int32_t endSlot)
{
    if (m_active)
        return;  // one clipping polygon at a time: a second one inside the first is ignored
    SkPolygon_ConvexParts(polygon, count, &m_parts);
    m_active = true;
    m_endSlot = endSlot;
}

void SkClipper::EndAfter(int32_t slot)
{
    if (m_active && (slot < 0 || slot == m_endSlot)) {
        m_active = false;
        m_parts.clear();
    }
}

void SkClipper::ClipTriangles(const float* vertices, const float* uvs, const uint16_t* triangles, size_t indexCount,
                              std::vector<float>* outVertices, std::vector<float>* outUvs,
                              std::vector<uint16_t>* outTriangles)
{
    outVertices->clear();
    outUvs->clear();
    outTriangles->clear();
    // Each triangle (x, y, u, v per corner) cut by each edge of each convex part, the pieces
    // fanned into triangles.
    for (size_t t = 0; t + 2 < indexCount; t += 3) {
        float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
        for (size_t k = 0; k < 3; ++k) {
            const size_t i = triangles[t + k];
            minX = std::min(minX, vertices[2 * i]);
            maxX = std::max(maxX, vertices[2 * i]);
            minY = std::min(minY, vertices[2 * i + 1]);
            maxY = std::max(maxY, vertices[2 * i + 1]);
        }
        for (const std::vector<float>& part : m_parts) {
            float pMinX = 1e30f, pMinY = 1e30f, pMaxX = -1e30f, pMaxY = -1e30f;
            for (size_t k = 0; k + 1 < part.size(); k += 2) {
                pMinX = std::min(pMinX, part[k]);
                pMaxX = std::max(pMaxX, part[k]);
                pMinY = std::min(pMinY, part[k + 1]);
                pMaxY = std::max(pMaxY, part[k + 1]);
            }
            if (maxX < pMinX || minX > pMaxX || maxY < pMinY || minY > pMaxY)
                continue;
            m_polygon.clear();
            for (size_t k = 0; k < 3; ++k) {
                const size_t i = triangles[t + k];
                m_polygon.insert(m_polygon.end(), {vertices[2 * i], vertices[2 * i + 1], uvs[2 * i], uvs[2 * i + 1]});
            }
            const size_t corners = part.size() / 2;
            for (size_t e = 0; e < corners && !m_polygon.empty(); ++e) {
                const float ax = part[2 * e], ay = part[2 * e + 1];
                const float bx = part[2 * ((e + 1) % corners)], by = part[2 * ((e + 1) % corners) + 1];
                m_scratch.clear();
                const size_t n = m_polygon.size() / 4;
                for (size_t i = 0; i < n; ++i) {
                    const float* cur = &m_polygon[4 * i];
                    const float* nxt = &m_polygon[4 * ((i + 1) % n)];
                    const float dc = Cross(ax, ay, bx, by, cur[0], cur[1]);
                    const float dn = Cross(ax, ay, bx, by, nxt[0], nxt[1]);
                    if (dc >= 0.0f)
                        m_scratch.insert(m_scratch.end(), cur, cur + 4);
                    if ((dc >= 0.0f) != (dn >= 0.0f) && dc != dn) {
                        const float f = dc / (dc - dn);
                        for (int c = 0; c < 4; ++c)
                            m_scratch.push_back(cur[c] + (nxt[c] - cur[c]) * f);
                    }
                }
                m_polygon.swap(m_scratch);
            }
            const size_t n = m_polygon.size() / 4;
            const size_t base = outVertices->size() / 2;
            if (n < 3 || base + n > 65535)
                continue;
            for (size_t i = 0; i < n; ++i) {
                outVertices->insert(outVertices->end(), {m_polygon[4 * i], m_polygon[4 * i + 1]});
                outUvs->insert(outUvs->end(), {m_polygon[4 * i + 2], m_polygon[4 * i + 3]});
            }
            for (size_t i = 1; i + 1 < n; ++i)
                outTriangles->insert(outTriangles->end(),
                                     {uint16_t(base), uint16_t(base + i), uint16_t(base + i + 1)});
        }
    }
}
