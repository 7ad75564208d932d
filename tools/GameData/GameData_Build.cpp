// The data file of the compiled game, chunk by chunk (see GameData.h).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "../../game/Game_Link.h"
#include "GameData/GameData.h"
#include "support/DataFileWriter.h"

const char* const kGameDataObjectNames[kGameDataObjectCount] = {
    "obj_sea",         "obj_spawner_menu", "obj_exit",      "obj_diver_sea",   "obj_Item",      "obj_muln_duzere",
    "obj_wave",        "obj_camera",       "obj_bubble",    "obj_tut",         "obj_hut",       "o_record",
    "obj_sun",         "obj_vul",          "obj_saver",     "obj_screenshake", "obj_pain",      "obj_loader",
    "obj_play",        "obj_hazzard",      "obj_totem",     "obj_people",      "obj_connector", "obj_tree",
    "obj_subtitle",    "obj_cloud",        "obj_menu_pelv", "obj_gameOver",    "obj_tut_bg",    "obj_egg",
    "obj_gameManager", "obj_title",        "obj_fish",      "obj_pelvara"};

namespace {

constexpr uint8_t kDataVersion = 15;
constexpr int32_t kNoSprite = -1;

// ---- objects ------------------------------------------------------------------------------------

// Sprite, visibility and depth of each object (the game code gives none of these).
struct ObjectLook
{
    int32_t sprite;
    bool visible;
};
constexpr ObjectLook kObjectLooks[kGameDataObjectCount] = {
    {0, true},          // obj_sea: the sea surface (drawn at alpha 0.7 by its create event)
    {kNoSprite, false}, // obj_spawner_menu
    {10, true},         // obj_exit
    {2, false},         // obj_diver_sea: the floor reached while diving, not drawn
    {31, true},         // obj_Item: the game manager sets the kind's sprite
    {25, true},         // obj_muln_duzere
    {6, true},          // obj_wave
    {kNoSprite, false}, // obj_camera
    {24, true},         // obj_bubble
    {20, true},         // obj_tut
    {1, true},          // obj_hut
    {kNoSprite, false}, // o_record
    {26, true},         // obj_sun
    {5, true},          // obj_vul
    {kNoSprite, false}, // obj_saver
    {kNoSprite, false}, // obj_screenshake
    {kNoSprite, false}, // obj_pain
    {kNoSprite, false}, // obj_loader
    {7, true},          // obj_play
    {4, true},          // obj_hazzard: the game manager sets the height's sprite
    {14, true},         // obj_totem
    {27, true},         // obj_people
    {34, true},         // obj_connector
    {13, true},         // obj_tree
    {16, true},         // obj_subtitle
    {21, true},         // obj_cloud
    {17, true},         // obj_menu_pelv
    {kNoSprite, false}, // obj_gameOver
    {12, true},         // obj_tut_bg: the first tutorial page
    {22, true},         // obj_egg
    {kNoSprite, true},  // obj_gameManager: draws the distance and the hearts itself
    {11, true},         // obj_title
    {19, true},         // obj_fish
    {33, true},         // obj_pelvara
};

// Event words of the code names and the event type each stands for.
struct EventWord
{
    const char* word;
    int32_t type;
};
constexpr EventWord kEventWords[] = {
    {"Create", 0},      {"Destroy", 1},  {"Alarm", 2},    {"Step", 3},     {"Collision", 4},
    {"Keyboard", 5},    {"Mouse", 6},    {"Other", 7},    {"Draw", 8},     {"KeyPress", 9},
    {"KeyRelease", 10}, {"Trigger", 11}, {"CleanUp", 12}, {"Gesture", 13}, {"PreCreate", 14},
};

int32_t ObjectIndex(const std::string& name)
{
    for (int32_t i = 0; i < kGameDataObjectCount; ++i)
        if (name == kGameDataObjectNames[i])
            return i;
    return -1;
}

bool ParseNumber(const std::string& text, int32_t* out)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = std::stoi(text);
    return true;
}

// ---- texture pages ------------------------------------------------------------------------------

// Skyline packing: each frame goes where its bottom edge ends highest on the page (the leftmost
// of equals), on a new page when no page has room; a page trimmed to the rows it uses holds
// little more than the frames (about nine tenths of the game's one page are frames).
class CSkyline
{
public:
    explicit CSkyline(int32_t width) : m_width(width), m_segments{{0, 0, width}} {}

    // The lowest place for a w x h rectangle whose bottom stays within `limit`, or false.
    bool Find(int32_t w, int32_t h, int32_t limit, int32_t* x, int32_t* y) const
    {
        bool found = false;
        for (size_t i = 0; i < m_segments.size(); ++i) {
            const int32_t left = m_segments[i].x;
            if (left + w > m_width)
                break;
            // The rectangle rests on the highest segment under its width.
            int32_t top = 0;
            for (size_t j = i; j < m_segments.size() && m_segments[j].x < left + w; ++j)
                top = std::max(top, m_segments[j].y);
            if (top + h > limit)
                continue;
            if (!found || top < *y) {
                found = true;
                *x = left;
                *y = top;
            }
        }
        return found;
    }

    void Place(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        std::vector<Segment> next;
        for (const Segment& s : m_segments) {
            const int32_t right = s.x + s.width;
            if (right <= x || s.x >= x + w) {
                next.push_back(s);
                continue;
            }
            if (s.x < x)
                next.push_back({s.x, s.y, x - s.x});
            if (right > x + w)
                next.push_back({x + w, s.y, right - (x + w)});
        }
        next.push_back({x, y + h, w});
        std::sort(next.begin(), next.end(), [](const Segment& a, const Segment& b) { return a.x < b.x; });
        m_segments.clear();
        for (const Segment& s : next) {
            if (!m_segments.empty() && m_segments.back().y == s.y)
                m_segments.back().width += s.width;
            else
                m_segments.push_back(s);
        }
        m_used = std::max(m_used, y + h);
    }

    int32_t Used() const { return m_used; }

private:
    struct Segment
    {
        int32_t x, y, width;
    };
    int32_t m_width;
    int32_t m_used = 0;
    std::vector<Segment> m_segments;
};

} // namespace

bool GameData_PackFrames(const std::vector<GameDataSprite>& sprites,
                         std::vector<std::vector<GameDataPackedFrame>>* placed, std::vector<CCanvas>* pages,
                         std::string* error)
{
    struct Item
    {
        size_t sprite, frame;
        int32_t w, h;
    };
    std::vector<Item> items;
    placed->assign(sprites.size(), {});
    for (size_t s = 0; s < sprites.size(); ++s) {
        (*placed)[s].resize(sprites[s].frames.size());
        for (size_t f = 0; f < sprites[s].frames.size(); ++f)
            items.push_back({s, f, sprites[s].frames[f].Width(), sprites[s].frames[f].Height()});
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.h != b.h ? a.h > b.h : a.w > b.w; });
    std::vector<CSkyline> skylines;
    for (const Item& item : items) {
        const int32_t w = item.w + kGameDataPagePadding, h = item.h + kGameDataPagePadding;
        if (w > kGameDataPageWidth || h > kGameDataPageHeight) {
            *error = "sprite " + sprites[item.sprite].name + " is larger than a texture page";
            return false;
        }
        int32_t x = 0, y = 0;
        size_t page = 0;
        while (page < skylines.size() && !skylines[page].Find(w, h, kGameDataPageHeight, &x, &y))
            ++page;
        if (page == skylines.size()) {
            skylines.emplace_back(kGameDataPageWidth);
            pages->emplace_back(kGameDataPageWidth, kGameDataPageHeight);
            skylines.back().Find(w, h, kGameDataPageHeight, &x, &y);
        }
        skylines[page].Place(x, y, w, h);
        (*placed)[item.sprite][item.frame] = {int32_t(page), x + 1, y + 1};
        (*pages)[page].Draw(sprites[item.sprite].frames[item.frame], x + 1, y + 1);
    }
    for (size_t page = 0; page < pages->size(); ++page)
        (*pages)[page].KeepTopRows((skylines[page].Used() + 7) / 8 * 8);
    return true;
}

namespace {

// ---- rooms --------------------------------------------------------------------------------------

struct Placement
{
    int32_t object;
    int32_t x, y;
    const char* layer;
};

TestLayer InstanceLayer(const char* name, int32_t id, int32_t depth)
{
    TestLayer layer;
    layer.name = name;
    layer.id = id;
    layer.kind = 2;
    layer.depth = depth;
    return layer;
}

// A room of the game: the background layer "Background" (the sky, tinted by the camera's draw
// event), the instance layers "Sea", "Instances", "Hazzards", "Clouds" and "Text" (the texts and
// buttons, over all else), the placed instances in creation order, and view 0 showing the room's 640 x 360 in the 1280 x 720 window.
TestRoom MakeRoom(const char* name, int32_t creationCode, const std::vector<Placement>& placements,
                  int32_t* nextInstanceId)
{
    TestRoom room;
    room.name = name;
    room.caption = "";
    room.width = kGameDataRoomWidth;
    room.height = kGameDataRoomHeight;
    room.speed = kGameDataSpeed;
    room.colour = 0xE0B070; // a light blue sky behind everything (0xBBGGRR)
    room.showColour = 1;
    room.creationCode = creationCode;
    room.flags = 1; // views enabled
    room.format = 3;
    room.views.push_back({1, 0, 0, kGameDataRoomWidth, kGameDataRoomHeight, 0, 0, kGameDataWindowWidth,
                          kGameDataWindowHeight, 32, 32, -1, -1, -1});
    for (int i = 1; i < 8; ++i)
        room.views.push_back({0, 0, 0, kGameDataRoomWidth, kGameDataRoomHeight, 0, 0, kGameDataWindowWidth,
                              kGameDataWindowHeight, 32, 32, -1, -1, -1});

    TestLayer background;
    background.name = "Background";
    background.id = 1;
    background.kind = 1;
    background.depth = 1000;
    background.sprite = 35;
    background.colour = 0xFFFFFFFFu;
    background.htiled = background.vtiled = 0;
    background.stretch = 1;
    std::vector<TestLayer> layers = {background,
                                     InstanceLayer("Instances", 2, 100),
                                     InstanceLayer("Hazzards", 3, 50),
                                     InstanceLayer("Sea", 4, 0),
                                     InstanceLayer("Clouds", 5, -100),
                                     InstanceLayer("Text", 6, -200)};
    for (const Placement& p : placements) {
        TestRoomInstance instance;
        instance.x = p.x;
        instance.y = p.y;
        instance.object = p.object;
        instance.id = (*nextInstanceId)++;
        room.instances.push_back(instance);
        for (TestLayer& layer : layers)
            if (layer.name == p.layer)
                layer.instances.push_back(instance.id);
    }
    room.layers = layers;
    return room;
}

void WriteHeader(CDataFileWriter& w, int32_t lastInstanceId)
{
    TestHeaderFields h;
    h.quiet = 0; // not quiet: -profiledump and the debugger link see the game
    h.version = kDataVersion;
    h.configName = "Default";
    h.lastInstanceId = static_cast<uint32_t>(lastInstanceId);
    h.lastTileId = 10000000;
    h.gameId = 0x7E1A;
    h.gameName = "Duzere";
    h.majorVersion = 2;
    h.windowWidth = kGameDataWindowWidth;
    h.windowHeight = kGameDataWindowHeight;
    h.flags = 0x30; // show the cursor, keep the aspect ratio
    h.displayName = "Duzere";
    h.roomOrder = {kGameDataMenuRoom, kGameDataPlayRoom};
    h.gameSpeed = float(kGameDataSpeed);
    w.Header(h);
}

} // namespace

bool GameData_EventTables(std::vector<std::vector<GameDataEvent>>* events, int32_t* menuCreationCode,
                          std::string* error)
{
    GameLinkRecord record = {};
    Game_FillLinkRecord(&record);
    events->assign(kGameDataObjectCount, {});
    *menuCreationCode = -1;
    for (int32_t code = 0; code < record.codeCount; ++code) {
        const std::string name = record.codeTable[code].name;
        const std::string roomPrefix = "kzl_Room_", objectPrefix = "kzl_Object_";
        if (name.rfind(roomPrefix, 0) == 0) {
            if (name != "kzl_Room_rm_menu_Create") {
                *error = "code " + std::to_string(code) + " \"" + name + "\" is creation code of a room the file lacks";
                return false;
            }
            *menuCreationCode = code;
            continue;
        }
        if (name.rfind(objectPrefix, 0) != 0) {
            *error = "code " + std::to_string(code) + " \"" + name + "\" is neither an object event nor room code";
            return false;
        }
        const std::string rest = name.substr(objectPrefix.size());
        // The longest object name that the rest starts with ("obj_tut_bg" before "obj_tut").
        int32_t object = -1;
        size_t taken = 0;
        for (int32_t i = 0; i < kGameDataObjectCount; ++i) {
            const std::string prefix = std::string(kGameDataObjectNames[i]) + "_";
            if (rest.rfind(prefix, 0) == 0 && prefix.size() > taken) {
                object = i;
                taken = prefix.size();
            }
        }
        const std::string event = object >= 0 ? rest.substr(taken) : std::string();
        const size_t split = event.find('_');
        int32_t type = -1, number = -1;
        if (split != std::string::npos) {
            const std::string word = event.substr(0, split), tail = event.substr(split + 1);
            for (const EventWord& w : kEventWords)
                if (word == w.word)
                    type = w.type;
            if (type == 4)
                number = ObjectIndex(tail);
            else if (type >= 0 && !ParseNumber(tail, &number))
                number = -1;
        }
        if (object < 0 || type < 0 || number < 0) {
            *error = "code " + std::to_string(code) + " \"" + name + "\" names no event of a known object";
            return false;
        }
        for (const GameDataEvent& e : (*events)[size_t(object)])
            if (e.type == type && e.number == number) {
                *error = "code " + std::to_string(code) + " \"" + name + "\" repeats an event of its object";
                return false;
            }
        (*events)[size_t(object)].push_back({type, number, code});
    }
    if (*menuCreationCode < 0) {
        *error = "the code table has no creation code for rm_menu";
        return false;
    }
    for (auto& list : *events)
        std::sort(list.begin(), list.end(), [](const GameDataEvent& a, const GameDataEvent& b) {
            return a.type != b.type ? a.type < b.type : a.number < b.number;
        });
    return true;
}

std::vector<uint8_t> GameData_Build(std::string* error)
{
    GameLinkRecord record = {};
    Game_FillLinkRecord(&record);
    std::vector<std::vector<GameDataEvent>> events;
    int32_t menuCode = -1;
    if (!GameData_EventTables(&events, &menuCode, error))
        return {};

    // Sprites and their texture pages.
    const std::vector<GameDataSprite> art = GameData_Sprites();
    std::vector<std::vector<GameDataPackedFrame>> placed;
    std::vector<CCanvas> pageCanvases;
    if (!GameData_PackFrames(art, &placed, &pageCanvases, error))
        return {};
    std::vector<TestPageEntry> pageEntries;
    std::vector<std::vector<size_t>> entryOf(art.size());
    for (size_t s = 0; s < art.size(); ++s)
        for (size_t f = 0; f < art[s].frames.size(); ++f) {
            const auto w = static_cast<int16_t>(art[s].frames[f].Width());
            const auto h = static_cast<int16_t>(art[s].frames[f].Height());
            const GameDataPackedFrame& at = placed[s][f];
            entryOf[s].push_back(pageEntries.size());
            pageEntries.push_back({static_cast<int16_t>(at.x), static_cast<int16_t>(at.y), w, h, 0, 0, w, h, w, h,
                                   static_cast<int16_t>(at.page)});
        }
    std::vector<std::vector<uint8_t>> pageImages;
    for (const CCanvas& page : pageCanvases) {
        pageImages.push_back(Canvas_EncodePNG(page));
        if (pageImages.back().empty()) {
            *error = "a texture page could not be encoded as PNG";
            return {};
        }
    }

    // Rooms: the menu, then the game room.
    int32_t nextId = 100001;
    const int32_t W = kGameDataRoomWidth;
    const std::vector<Placement> menu = {
        {kObjCamera, 0, 0, "Instances"},
        {kObjSun, 590, 40, "Instances"},
        {kObjSea, 0, 247, "Sea"},
        {kObjPlay, 200, 400, "Text"},
        {kObjExit, 440, 400, "Text"},
        // The spawner makes the tutorial overlay, which deactivates everything made before it;
        // the hint comes after, so it stays to be seen until the overlay goes.
        {kObjSpawnerMenu, W + 20, 0, "Instances"},
        {kObjTut, W / 2, 322, "Clouds"}};
    const std::vector<Placement> play = {
        // The sun keeps clear of the distance in the top right corner.
        {kObjCamera, 0, 0, "Instances"},
        {kObjSun, 600, 150, "Instances"},
        {kObjSea, 0, 247, "Sea"},
        {kObjDiverSea, 0, 322, "Sea"},
        // The manager first, the loader after it: the saved distance then holds over the
        // manager's start value. The manager draws the run's texts, on the top layer.
        {kObjGameManager, W + 20, 0, "Text"},
        {kObjPelvara, 160, 215, "Instances"},
        {kObjLoader, 0, 0, "Instances"},
        {kObjRecord, 0, 0, "Instances"}};
    std::vector<TestRoom> rooms = {MakeRoom("rm_menu", menuCode, menu, &nextId),
                                   MakeRoom("rm_game", -1, play, &nextId)};

    CDataFileWriter w;
    WriteHeader(w, nextId - 1);
    w.OptionsNew(0x4 | 0x10, 0x000000, 0, 0, 0, {{"@@DrawColour", "16777215"}});

    // Sound 0: the menu music, a WAV kept in memory.
    TestSound music;
    music.name = "snd_music";
    music.kind = 101;
    music.fileName = "snd_music.wav";
    music.volume = 1.0f;
    music.audioIndex = 0;
    w.Sounds({music});

    // Sprites; their frames' page entries lie in the TPAG chunk further on (chunk 8).
    constexpr size_t kPageChunk = 8;
    const uint32_t entriesStart = static_cast<uint32_t>(4 + 4 * pageEntries.size());
    std::vector<TestSprite> sprites;
    for (size_t s = 0; s < art.size(); ++s) {
        const GameDataSprite& a = art[s];
        TestSprite t;
        t.name = a.name;
        t.width = a.frames[0].Width();
        t.height = a.frames[0].Height();
        int32_t l = a.boxLeft, tp = a.boxTop, r = a.boxRight, b = a.boxBottom;
        if (a.autoBox) {
            l = t.width;
            tp = t.height;
            r = b = -1;
            for (const CCanvas& frame : a.frames) {
                int32_t fl, ft, fr, fb;
                if (frame.OpaqueBox(&fl, &ft, &fr, &fb)) {
                    l = std::min(l, fl);
                    tp = std::min(tp, ft);
                    r = std::max(r, fr);
                    b = std::max(b, fb);
                }
            }
            if (r < 0)
                l = tp = r = b = 0;
        }
        t.bboxLeft = l;
        t.bboxTop = tp;
        t.bboxRight = r;
        t.bboxBottom = b;
        t.bboxMode = 2; // manual: the box above
        t.maskMode = 0; // rectangle collisions
        t.originX = a.originX;
        t.originY = a.originY;
        t.version = 1;
        t.kind = 0;
        t.playbackSpeed = a.speed;
        t.speedType = 1; // frames per game frame
        t.framesChunk = static_cast<int32_t>(kPageChunk);
        for (size_t entry : entryOf[s])
            t.framesAt.push_back(entriesStart + 24 * static_cast<uint32_t>(entry));
        sprites.push_back(t);
    }
    w.Sprites(sprites, true);
    w.Chunk("SCPT").U32(0);
    w.Chunk("GLOB").U32(0);

    std::vector<TestObject> objects;
    for (int32_t i = 0; i < kGameDataObjectCount; ++i) {
        TestObject o;
        o.name = kGameDataObjectNames[i];
        o.sprite = static_cast<uint32_t>(kObjectLooks[i].sprite);
        o.visible = kObjectLooks[i].visible ? 1 : 0;
        o.solid = 0;
        o.depth = 0;
        o.persistent = 0;
        o.parent = -1;
        o.mask = -1;
        for (const GameDataEvent& e : events[size_t(i)])
            o.events.push_back({e.type, e.number, e.code});
        objects.push_back(o);
    }
    w.Objects(objects, kDataVersion);
    w.Rooms(rooms);

    const std::vector<uint32_t> entryPositions = w.PageEntries(pageEntries);
    if (w.ChunkCount() != kPageChunk + 1 || (!entryPositions.empty() && entryPositions[0] != entriesStart)) {
        *error = "the texture page entries are not where the sprites point";
        return {};
    }

    // CODE: one entry per compiled function, in the code table's order, with no bytecode of
    // its own (the compiled functions run in its place).
    const size_t codeChunk = w.ChunkCount();
    CChunkBody& code = w.Chunk("CODE");
    code.U32(static_cast<uint32_t>(record.codeCount));
    const uint32_t codeTableEnd = 4 + 4 * static_cast<uint32_t>(record.codeCount);
    for (int32_t i = 0; i < record.codeCount; ++i)
        code.ChunkOffset(codeChunk, codeTableEnd + 20 * static_cast<uint32_t>(i));
    for (int32_t i = 0; i < record.codeCount; ++i)
        code.String(record.codeTable[i].name).U32(0).U16(0).U16(0).I32(8).U32(0);

    // VARI: the user variables with the ids compiled into the code (100000 + position); those
    // the game keeps in its global scope are marked global.
    const std::set<std::string> globals = {"aliveTime",  "Distance",   "spawn",     "day",        "duzerehut",
                                           "duzerefish", "duzerevulc", "duzeretot", "duzeretree", "duzereppl",
                                           "hut",        "fish",       "vulc",      "tot",        "tree"};
    CChunkBody& vari = w.Chunk("VARI");
    vari.I32(record.globalCount).I32(record.instanceCount).I32(0);
    for (int32_t i = 0; i < kGameUserVariableCount; ++i) {
        const char* name = record.variables[i]->name;
        vari.String(name).I32(globals.count(name) != 0 ? -5 : -1).I32(i).U32(0).U32(0);
    }

    // FUNC: the built-ins the compiled code calls by index (the loader refuses the file when
    // one is missing), then no code locals.
    std::vector<const char*> builtins;
    for (int32_t i = 0; record.builtins[i] != nullptr; ++i)
        builtins.push_back(record.builtins[i]->name);
    CChunkBody& func = w.Chunk("FUNC");
    func.U32(static_cast<uint32_t>(builtins.size()));
    for (const char* name : builtins)
        func.String(name).U32(0).U32(0);
    func.U32(0);

    std::vector<std::string> texts;
    for (const GameDataSprite& a : art)
        texts.push_back(a.name);
    for (int32_t i = 0; i < kGameDataObjectCount; ++i)
        texts.push_back(kGameDataObjectNames[i]);
    texts.push_back("rm_menu");
    texts.push_back("rm_game");
    texts.push_back("snd_music");
    w.Strings(texts);

    w.TexturePages(pageImages, true);
    w.AudioData({GameData_MusicWav()});
    return w.Build();
}

bool GameData_WriteFile(const std::string& path, std::string* error)
{
    const std::vector<uint8_t> file = GameData_Build(error);
    if (file.empty())
        return false;
    const std::string temporary = path + ".part";
    FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        *error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
