#include "Sprite/Skeleton.h"

#include <algorithm>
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

bool ReadKeys(const JValue& keys, SkTimeline* t, const char* first, const char* second, float fallback,
              std::string* error)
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
        t->values.push_back(key.Num(first, fallback));
        if (second != nullptr)
            t->values.push_back(key.Num(second, fallback));
        SkCurve curve;
        if (!ReadCurve(key, &curve))
            return *error = "a key with a damaged curve", false;
        t->curves.push_back(curve);
    }
    return true;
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
bool ReadWeights(size_t boneCount, SkAttachment* a)
{
    const std::vector<float> raw = std::move(a->vertices);
    a->vertices.clear();
    size_t at = 0;
    for (size_t i = 0; i < a->uvs.size() / 2; ++i) {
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
    a->type = type == "mesh" ? SkAttachment_Mesh : type == "boundingbox" ? SkAttachment_BoundingBox
                                                                          : SkAttachment_Region;
    if (type != "region" && type != "mesh" && type != "boundingbox")
        return *error = "attachment \"" + name + "\" has the unknown type \"" + type + "\"", false;
    if (a->type != SkAttachment_BoundingBox) {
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
    if (!ReadFloats(v.Get("vertices"), &a->vertices) || a->vertices.size() > kMaxItems ||
        (a->vertices.size() % 2 != 0 && a->type == SkAttachment_BoundingBox))
        return *error = "attachment \"" + name + "\" has damaged vertices", false;
    if (a->type == SkAttachment_BoundingBox)
        return true;
    std::vector<float> triangles;
    if (!ReadFloats(v.Get("uvs"), &a->uvs) || a->uvs.size() % 2 != 0 || a->uvs.size() > a->vertices.size() ||
        !ReadFloats(v.Get("triangles"), &triangles) || triangles.size() % 3 != 0)
        return *error = "mesh \"" + name + "\" has damaged uvs or triangles", false;
    if (a->vertices.size() != a->uvs.size() && !ReadWeights(data.bones.size(), a))
        return *error = "mesh \"" + name + "\" has damaged bone weights", false;
    const size_t count = a->uvs.size() / 2;
    for (float t : triangles) {
        if (!(t >= 0.0f) || size_t(t) >= count || count > 65536)
            return *error = "mesh \"" + name + "\" has a triangle index past its vertices", false;
        a->triangles.push_back(uint16_t(t));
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
            const std::string blend = s.Str("blend", "normal");
            slot.blend = blend == "additive" ? 1 : blend == "multiply" ? 2 : blend == "screen" ? 3 : 0;
            out->slots.push_back(slot);
        }
    }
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
                    for (const auto& [kind, keys] : timelines.members) {
                        SkTimeline t;
                        t.target = bone;
                        bool ok;
                        if (kind == "rotate") {
                            t.kind = SkTimeline::Rotate;
                            ok = ReadKeys(keys, &t, "angle", nullptr, 0.0f, error);
                        } else if (kind == "translate") {
                            t.kind = SkTimeline::Translate;
                            ok = ReadKeys(keys, &t, "x", "y", 0.0f, error);
                        } else if (kind == "scale") {
                            t.kind = SkTimeline::Scale;
                            ok = ReadKeys(keys, &t, "x", "y", 1.0f, error);
                        } else {
                            continue;
                        }
                        if (!ok)
                            return false;
                        if (!t.times.empty()) {
                            animation.duration = std::max(animation.duration, t.times.back());
                            animation.timelines.push_back(std::move(t));
                        }
                    }
                }
            }
            if (const JValue* slotsOf = value.Get("slots"); slotsOf != nullptr && slotsOf->type == JValue::Object) {
                for (const auto& [slotName, timelines] : slotsOf->members) {
                    const int32_t slot = out->FindSlot(slotName);
                    const JValue* keys = timelines.Get("attachment");
                    if (slot < 0)
                        return *error = "animation \"" + name + "\" names the missing slot \"" + slotName + "\"",
                               false;
                    if (keys == nullptr || keys->type != JValue::Array)
                        continue;
                    SkTimeline t;
                    t.kind = SkTimeline::Attachment;
                    t.target = slot;
                    float last = -1e30f;
                    for (const JValue& key : keys->items) {
                        const float time = key.Num("time", 0);
                        if (time < last)
                            return *error = "timeline keys out of order", false;
                        last = time;
                        t.times.push_back(time);
                        t.names.push_back(key.Str("name"));
                    }
                    if (!t.times.empty()) {
                        animation.duration = std::max(animation.duration, t.times.back());
                        animation.timelines.push_back(std::move(t));
                    }
                }
            }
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
    }
}

void SkSkeleton::SetSlotsToSetupPose()
{
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].colour = data->slots[i].colour;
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

void SkSkeleton::UpdateWorldTransform()
{
    for (size_t i = 0; i < bones.size(); ++i) {
        SkBone& b = bones[i];
        const float r = b.rotation * kDegrees, cs = std::cos(r), sn = std::sin(r);
        // Counter-clockwise on screen with y down.
        const float la = cs * b.scaleX, lb = sn * b.scaleY, lc = -sn * b.scaleX, ld = cs * b.scaleY;
        const int32_t p = data->bones[i].parent;
        float pa, pb, pc, pd, px, py;
        if (p < 0) {
            pa = scaleX;
            pb = 0;
            pc = 0;
            pd = scaleY;
            px = x;
            py = y;
        } else {
            const SkBone& parent = bones[size_t(p)];
            pa = parent.a;
            pb = parent.b;
            pc = parent.c;
            pd = parent.d;
            px = parent.worldX;
            py = parent.worldY;
        }
        b.a = pa * la + pb * lc;
        b.b = pa * lb + pb * ld;
        b.c = pc * la + pd * lc;
        b.d = pc * lb + pd * ld;
        b.worldX = pa * b.x + pb * b.y + px;
        b.worldY = pc * b.x + pd * b.y + py;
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
    if (!a->boneIndices.empty()) {
        // Weighted: each vertex is the weighted sum of its point placed by each of its bones.
        size_t w = 0;
        for (size_t i = 0; i < a->boneIndices.size();) {
            const int32_t count = a->boneIndices[i++];
            float x = 0, y = 0;
            for (int32_t k = 0; k < count; ++k, ++i, w += 3) {
                const SkBone& b = bones[size_t(a->boneIndices[i])];
                const float lx = a->weights[w], ly = a->weights[w + 1], weight = a->weights[w + 2];
                x += (b.a * lx + b.b * ly + b.worldX) * weight;
                y += (b.c * lx + b.d * ly + b.worldY) * weight;
            }
            out->push_back(x);
            out->push_back(y);
        }
        return;
    }
    for (size_t i = 0; i + 1 < a->vertices.size(); i += 2)
        toWorld(a->vertices[i], a->vertices[i + 1]);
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
        SkAnimation_Apply(m_data->animations[size_t(t.mixFrom)], skeleton, t.mixFromTime, true, 1.0f);
        m_scratch.swap(skeleton->bones);
        SkAnimation_Apply(m_data->animations[size_t(t.animation)], skeleton, t.time, t.loop, 1.0f);
        for (size_t i = 0; i < skeleton->bones.size(); ++i) {
            SkBone& to = skeleton->bones[i];
            const SkBone& from = m_scratch[i];
            to.rotation = from.rotation + WrapDegrees(to.rotation - from.rotation) * alpha;
            to.x = from.x + (to.x - from.x) * alpha;
            to.y = from.y + (to.y - from.y) * alpha;
            to.scaleX = from.scaleX + (to.scaleX - from.scaleX) * alpha;
            to.scaleY = from.scaleY + (to.scaleY - from.scaleY) * alpha;
        }
    }
}
