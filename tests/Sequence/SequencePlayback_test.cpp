// A written version-2 game with a sequence element on an asset layer, run by the runner itself:
// the sequence plays one frame a step, its graphic track draws the frame of its key (read back
// from the screen), its instance track drives an instance of its own, its message key reaches
// the listener's broadcast-message event and its moment key runs its script, in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/Graphics_Texture.h"
#include "Instance/Instance.h"
#include "Object/Object_Events.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Main.h"
#include "Instance/Instance_Commands.h"
#include "Run/Run_Frame.h"
#include "Run/Run_Main.h"
#include "Code/Code_EventData.h"
#include "Runner/Runner_Link.h"
#include "Sequence/SequenceScriptCalls.h"
#include "Sequence/Sequence_Instance.h"
#include "Sound/Audio_Main.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"
#include "Code/DsContainers.h"
#include "support/ChildRun.h"
#include "support/DataFileWriter.h"

namespace {

NameRef* s_noNames[] = {nullptr};
NameRef s_codeRefs[6] = {{"gml_Object_obj_actor_Create_0", 100000}, {"gml_Object_obj_listener_Other_76", 100001},
                         {"gml_Script_scr_moment", 100002},         {"gml_Object_obj_actor_Destroy_0", 100003},
                         {"gml_Script_scr_method", 100004},         {"gml_Object_obj_listener_Draw_0", 100005}};

int s_step = 0;

// The playing instance of the first sequence (the elements' instances are made in layer order).
CSequenceInstance* FirstSequenceInstance()
{
    for (int32_t i = 0; i < 4; ++i)
        if (CSequenceInstance* instance = SequenceInstance_Get(i); instance != nullptr && instance->sequenceIndex == 0)
            return instance;
    return nullptr;
}
bool s_control = false; // the layer built-ins steer the element
bool s_turns = false;   // the element's direction turns at steps 2 and 4

// A registered built-in called by name with real arguments; its real result (or -99).
double CallBuiltin(const char* name, std::vector<double> values)
{
    std::vector<RValue> args;
    for (double v : values)
        args.push_back(RValue_MakeReal(v));
    RValue result = RValue_MakeReal(-99);
    int32_t id = -1;
    if (Function_Find(name, &id))
        if (const BuiltinFunctionEntry* entry = Function_EntryAt(id))
            entry->function(&result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    const double value = result.Kind() == VALUE_REAL   ? result.real
                         : result.Kind() == VALUE_BOOL ? 10 + RValue_ToReal(&result)
                                                       : -98; // a boolean shows as 10 + its value
    RValue_Free(&result);
    return value;
}

// Steps 3 to 4 paused, then played again from head 1 backwards.
void Control()
{
    double element = -1;
    for (CLayer* layer = g_CurrentRoom->m_firstLayer; layer != nullptr; layer = layer->next)
        for (CLayerElement* e = layer->first; e != nullptr; e = e->next)
            if (e->type == LAYER_ELEMENT_SEQUENCE && static_cast<CLayerSequenceElement*>(e)->sequenceIndex == 0)
                element = e->id;
    if (s_step == 3)
        CallBuiltin("layer_sequence_pause", {element});
    if (s_step == 5) {
        CallBuiltin("layer_sequence_play", {element});
        CallBuiltin("layer_sequence_headpos", {element, 1.5});
        CallBuiltin("layer_sequence_headdir", {element, -3});
    }
    if (s_step == 6) {
        RValue instance = CallByName("layer_sequence_get_instance", {RValue_MakeReal(element)});
        if (instance.Kind() == VALUE_OBJECT) {
            SetProperty(instance, "headDirection", RValue_MakeReal(0)); // 0 keeps the direction
            RValue head = Property(instance, "headPosition");
            RValue id = Property(instance, "elementID");
            RValue direction = Property(instance, "headDirection");
            std::fprintf(stderr, "INSTANCE head=%g element=%s direction=%g\n", RValue_ToReal(&head),
                         RValue_ToReal(&id) == element ? "same" : "other", RValue_ToReal(&direction));
            for (RValue* v : {&head, &id, &direction})
                RValue_Free(v);
        }
        RValue_Free(&instance);
    }
    if (s_step == 7) {
        // The actor of the instance track is replaced by the listener, attached, not owned.
        RValue instance = CallByName("layer_sequence_get_instance", {RValue_MakeReal(element)});
        RValue done = CallByName("sequence_instance_override_object",
                                 {instance, RValue_MakeReal(0), RValue_MakeReal(100001)});
        RValue_Free(&done);
    }
    std::fprintf(stderr, "CONTROL %d paused=%g head=%g dir=%g length=%g exists=%g\n", s_step,
                 CallBuiltin("layer_sequence_is_paused", {element}),
                 CallBuiltin("layer_sequence_get_headpos", {element}),
                 CallBuiltin("layer_sequence_get_headdir", {element}),
                 CallBuiltin("layer_sequence_get_length", {element}), CallBuiltin("sequence_instance_exists", {0}));
}

RValue* ActorCreate(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    std::fprintf(stderr, "EVENT step=%d create %d\n", s_step, self->m_id);
    return result;
}
RValue* ActorDestroy(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    std::fprintf(stderr, "EVENT step=%d destroy %d\n", s_step, self->m_id);
    return result;
}
RValue* ListenerMessage(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    std::string message = "?";
    if (DS_Map* map = DsMap_GetByIndex(g_EventData)) {
        RValue key;
        RValue_InitString(&key, "message");
        key.flags = 0;
        if (const DS_MapEntry* entry = map->FindEntry(&key))
            message = RValue_GetStringText(&entry->value);
        RValue_Free(&key);
    }
    std::fprintf(stderr, "EVENT step=%d message %s\n", s_step, message.c_str());
    return result;
}
RValue* MomentScript(CInstance*, CInstance*, RValue* result, int32_t, RValue**)
{
    std::fprintf(stderr, "EVENT step=%d moment\n", s_step);
    return result;
}

// A sequence event method: its self is the playing sequence instance.
RValue* MethodScript(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    const ZVObjectBase* object = Object_FromInstance(self);
    std::fprintf(stderr, "EVENT step=%d method self=%s\n", s_step,
                 object != nullptr && object == FirstSequenceInstance() ? "instance" : "other");
    return result;
}

int s_draws = 0;
bool s_keepElement = false; // the element stays until the game ends

// The listener's draw event. In the steered run, its second drawing in step 9 (the one the
// sequence's instance track makes) destroys the sequence element it is drawn by.
RValue* ListenerDraw(CInstance* self, CInstance*, RValue* result, int32_t, RValue**)
{
    if (!s_control || s_step != 9)
        return result;
    if (++s_draws == 1) // drawn by its own layer first: the sequence drives it now
        std::fprintf(stderr, "OVERRIDE listener in_sequence=%d visible=%d\n",
                     (self->m_instanceFlags & INSTANCE_IN_SEQUENCE) != 0 ? 1 : 0,
                     (self->m_instanceFlags & INSTANCE_VISIBLE) != 0 ? 1 : 0);
    if (s_draws != 2)
        return result;
    for (CLayer* layer = g_CurrentRoom->m_firstLayer; layer != nullptr; layer = layer->next)
        for (CLayerElement* e = layer->first; e != nullptr; e = e->next)
            if (e->type == LAYER_ELEMENT_SEQUENCE && static_cast<CLayerSequenceElement*>(e)->sequenceIndex == 0) {
                CallBuiltin("layer_sequence_destroy", {static_cast<double>(e->id)});
                std::fprintf(stderr, "DRAW %d destroyed the element while drawn by it (self %d)\n", s_step, self->m_id);
                return result;
            }
    return result;
}

CodeTableEntry s_codeTable[] = {{"gml_Object_obj_actor_Create_0", ActorCreate, &s_codeRefs[0]},
                                {"gml_Object_obj_listener_Other_76", ListenerMessage, &s_codeRefs[1]},
                                {"gml_Script_scr_moment", MomentScript, &s_codeRefs[2]},
                                {"gml_Object_obj_actor_Destroy_0", ActorDestroy, &s_codeRefs[3]},
                                {"gml_Script_scr_method", MethodScript, &s_codeRefs[4]},
                                {"gml_Object_obj_listener_Draw_0", ListenerDraw, &s_codeRefs[5]}};

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    record->codeCount = 6;
    record->variables = s_noNames;
    record->builtins = s_noNames;
    record->codeTable = s_codeTable;
    return record;
}

// Backwards after step 2, forwards again after step 4.
void Turns()
{
    for (CLayer* layer = g_CurrentRoom->m_firstLayer; layer != nullptr; layer = layer->next)
        for (CLayerElement* e = layer->first; e != nullptr; e = e->next)
            if (e->type == LAYER_ELEMENT_SEQUENCE && static_cast<CLayerSequenceElement*>(e)->sequenceIndex == 0 &&
                (s_step == 2 || s_step == 4))
                CallBuiltin("layer_sequence_headdir", {static_cast<double>(e->id), s_step == 2 ? -1.0 : 1.0});
}

// One line per step: the head, the driven instance's visibility and the pixel under the sprite.
void Frame()
{
    ++s_step;
    // The device's mixer waits (on its context's lock) while the step runs and its figures are
    // read: a position read right after a voice starts is where the start put it, however long a
    // busy machine keeps this thread from reading it.
    MixerContext* mixer = alcGetCurrentContext();
    if (mixer != nullptr)
        mixer->lock.Lock();
    const int64_t worldSets = Sequence_WorldMatrixSets();
    DoAStep();
    std::fprintf(stderr, "WORLD %d sets=%lld\n", s_step,
                 static_cast<long long>(Sequence_WorldMatrixSets() - worldSets));
    if (s_control)
        Control();
    if (s_turns)
        Turns();
    CSequenceInstance* instance = FirstSequenceInstance();
    int32_t actor = -1;
    bool visible = false;
    if (instance != nullptr)
        for (const auto& [path, entry] : instance->driven)
            if (CInstance* driven = Instance_Lookup(entry.instanceId)) {
                actor = driven->m_id;
                visible = (driven->m_instanceFlags & INSTANCE_VISIBLE) != 0;
            }
    const uint32_t pixel = GR_GetPixel(21, 11);
    if (s_step == 3) {
        auto rgb = [](uint32_t p) {
            return std::to_string(p & 0xFF) + "," + std::to_string((p >> 8) & 0xFF) + "," +
                   std::to_string((p >> 16) & 0xFF);
        };
        std::fprintf(stderr, "CLIP inside=%s subject_only=%s mask_only=%s\n", rgb(GR_GetPixel(42, 22)).c_str(),
                     rgb(GR_GetPixel(44, 24)).c_str(), rgb(GR_GetPixel(40, 20)).c_str());
        std::fprintf(stderr, "NINE zero=%s doubled=%s beyond=%s\n", rgb(GR_GetPixel(49, 31)).c_str(),
                     rgb(GR_GetPixel(60, 36)).c_str(), rgb(GR_GetPixel(63, 39)).c_str());
    }
    if (CInstance* listener = Instance_Lookup(100001))
        std::fprintf(stderr, "SPRITE %d image=%g position=%g\n", s_step, listener->m_imageIndex,
                     listener->m_sequencePosition);
    if (instance != nullptr)
        for (const auto& [path, entry] : instance->audio) {
            std::fprintf(stderr, "AUDIO %d voice=%s playing=%d\n", s_step, entry.voice > 0 ? "yes" : "no",
                         entry.voice > 0 && Audio_IsPlaying(entry.voice) ? 1 : 0);
            if (entry.voice > 0)
                std::fprintf(stderr, "TRACK %d at=%.2f\n", s_step, Audio_GetTrackPos(entry.voice));
        }
    if (mixer != nullptr)
        mixer->lock.Unlock();
    std::fprintf(stderr, "STEP %d head=%.1f actor=%s visible=%d pixel=%u,%u,%u\n", s_step,
                 instance != nullptr ? instance->head : -1.0f, actor >= 0 ? "yes" : "no", visible ? 1 : 0, pixel & 0xFF,
                 (pixel >> 8) & 0xFF, (pixel >> 16) & 0xFF);
    if (s_step == 10 && s_keepElement) {
        g_RoomChangeCode = kRoomChangeGameEnd;
    } else if (s_step == 10) {
        // The element leaves the room: its instance goes, and the instance it made with it.
        for (CLayer* layer = g_CurrentRoom->m_firstLayer; layer != nullptr; layer = layer->next)
            for (CLayerElement* e = layer->first; e != nullptr; e = e->next)
                if (e->type == LAYER_ELEMENT_SEQUENCE && static_cast<CLayerSequenceElement*>(e)->sequenceIndex == 0) {
                    Room_RemoveElement(g_CurrentRoom, layer, e, false);
                    break;
                }
        std::fprintf(stderr, "REMOVED instance=%s\n", FirstSequenceInstance() != nullptr ? "yes" : "no");
        g_RoomChangeCode = kRoomChangeGameEnd;
    }
}

class SequencePlaybackTest : public ScratchFolderTest
{
protected:
    static TestSequenceKey y_key(float y)
    {
        TestSequenceKey key;
        key.channel = 1;
        key.value = y;
        return key;
    }

    static TestSequenceKeyframe Key(float frame, float length, TestSequenceKey key = {})
    {
        TestSequenceKeyframe k;
        k.frame = frame;
        k.length = length;
        k.channels = {key};
        return k;
    }

    // `longSound`: the audio key spans the whole sequence (frames 0 to 6) and its sound lasts
    // six seconds.
    std::string WriteGame(int32_t playbackMode, bool longSound = false)
    {
        CDataFileWriter writer;
        TestHeaderFields header;
        header.version = 15;
        header.windowWidth = 64;
        header.windowHeight = 48;
        header.gameSpeed = 30;
        header.lastInstanceId = 100100; // made instances take ids above the room's
        writer.Header(header);
        writer.OptionsNew(0x14, 0, 0, 0, 0, {}); // with the audio engine
        // Two 4 x 4 frames side by side: red, then green.
        std::vector<uint8_t> image = {'R', 'A', 'W', ' ', 8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool red = x < 4;
                image.insert(image.end(),
                             {static_cast<uint8_t>(red ? 255 : 0), static_cast<uint8_t>(red ? 0 : 255), 0, 255});
            }
        TestSprite sprite;
        sprite.width = sprite.height = 4;
        sprite.bboxRight = sprite.bboxBottom = 3;
        sprite.frames = {{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}, {4, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}};
        // A sprite that plays through a sequence of its own: frames 1 then 0, two steps each, looping.
        TestSprite played = sprite;
        played.version = 2;
        played.sequence = true;
        TestSequence frames;
        frames.name = "spr_played";
        frames.playbackMode = 1;
        frames.playbackSpeed = 1.0f;
        frames.speedType = 1;
        frames.length = 4.0f;
        TestSequenceTrack track;
        track.type = "SpriteFramesTrack";
        TestSequenceKey one, zero;
        one.index = 1;
        zero.index = 0;
        track.keys = {Key(0, 2, one), Key(2, 2, zero)};
        frames.tracks = {track};
        TestSequenceKey spriteMessage;
        spriteMessage.messages = {"sprite_msg"};
        frames.messages = {Key(2, 0, spriteMessage)};
        played.sequenceRecord = {frames};
        TestSprite nine = sprite; // a nine-slice sprite (one-pixel borders)
        nine.version = 3;
        nine.nineSlice = {1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
        writer.Sprites({sprite, played, nine}, true);
        writer.TexturePages({image}, true); // after the sprites, as in the game's files: their page entries are mapped
        TestObject actor;
        actor.name = "obj_actor";
        actor.events = {{0, 0, 0}, {1, 0, 3}};
        TestObject listener;
        listener.name = "obj_listener";
        listener.events = {{7, 76, 1}, {8, 0, 5}};
        listener.sprite = 1;
        writer.Objects({actor, listener}, header.version);
        // Three seconds of sound (six for `longSound`): it plays on from one step to the next
        // however long a busy machine takes between them, until its key stops it.
        std::vector<int16_t> samples(longSound ? 6 * 22050 : 3 * 22050, 1000);
        writer.Sounds({TestSound{}});
        writer.AudioData({TestWavImage(1, 22050, 16, samples)});
        const size_t scpt = writer.ChunkCount();
        writer.Chunk("SCPT")
            .U32(2)
            .ChunkOffset(scpt, 12)
            .ChunkOffset(scpt, 20)
            .String("scr_moment")
            .U32(2)
            .String("scr_method")
            .U32(4);

        TestSequence sequence;
        sequence.name = "seq_show";
        sequence.playbackMode = playbackMode;
        sequence.playbackSpeed = 1.0f;
        sequence.speedType = 1; // frames per game step
        sequence.length = 6.0f;
        TestSequenceTrack graphic;
        graphic.name = "sprite";
        TestSequenceKey spriteKey;
        spriteKey.index = 0;
        graphic.keys = {Key(0, 6, spriteKey)};
        TestSequenceTrack position;
        position.type = "RealTrack";
        position.name = "position";
        position.parameterId = 14;
        TestSequenceKey x, y;
        x.value = 20;
        y.channel = 1;
        y.value = 10;
        TestSequenceKeyframe at = Key(0, 6, x);
        at.channels.push_back(y);
        position.keys = {at};
        // A colour track tints the sprite red (its frames are drawn through this multiply).
        TestSequenceTrack blend;
        blend.type = "ColourTrack";
        blend.name = "image_blend";
        blend.parameterId = 20;
        TestSequenceKey red;
        red.colour = 0xFF0000FFu; // alpha, blue, green, red
        TestSequenceKeyframe tint = Key(0, 6, red);
        for (int32_t row = 1; row < 4; ++row) { // one channel per row: alpha, red, green, blue
            tint.channels.push_back(red);
            tint.channels.back().channel = row;
        }
        blend.keys = {tint};
        graphic.tracks = {position, blend};
        TestSequenceTrack instance;
        instance.type = "InstanceTrack";
        instance.name = "actor";
        TestSequenceKey object;
        object.index = 0;
        instance.keys = {Key(2, 2, object)};
        TestSequenceKey message;
        message.messages = {"hello", "again"};
        TestSequenceKey moment;
        moment.text = "scr_moment";
        TestSequenceTrack audio;
        audio.type = "AudioTrack";
        audio.name = "sound";
        TestSequenceKey sound;
        sound.index = 0;
        audio.keys = {longSound ? Key(0, 6, sound) : Key(1, 2, sound)};
        sequence.tracks = {graphic, instance, audio};
        sequence.messages = {Key(3, 0, message)};
        sequence.moments = {Key(3, 0, moment)};
        sequence.eventScripts = {{0, "scr_method"}, {2, "scr_method"}, {6, "scr_method"}}; // create, clean-up, async
        // A second sequence: a clip mask whose subject shows only where its mask lies.
        auto placed = [&](float x, float y, uint32_t colour) {
            TestSequenceTrack shown;
            TestSequenceKey key;
            key.index = 0;
            shown.keys = {Key(0, 6, key)};
            TestSequenceTrack at = position;
            TestSequenceKey along;
            along.value = x;
            TestSequenceKeyframe where = Key(0, 6, along);
            where.channels.push_back(y_key(y));
            at.keys = {where};
            TestSequenceTrack tint = blend;
            for (TestSequenceKey& channel : tint.keys[0].channels)
                channel.colour = colour;
            shown.tracks = {at, tint};
            return shown;
        };
        TestSequenceTrack maskTrack, subjectTrack, clip;
        maskTrack.type = "ClipMask_Mask";
        maskTrack.tracks = {placed(40, 20, 0xFFFFFFFFu)};
        subjectTrack.type = "ClipMask_Subject";
        subjectTrack.tracks = {placed(42, 22, 0xFF00FF00u)};
        clip.type = "ClipMaskTrack";
        clip.tracks = {maskTrack, subjectTrack};
        TestSequence clipped;
        clipped.name = "seq_clipped";
        clipped.playbackMode = 1;
        clipped.playbackSpeed = 1.0f;
        clipped.length = 6.0f;
        clipped.tracks = {clip};
        // A third: nine-slice sprites scaled by their tracks, one of them to a width of 0.
        auto scaled = [&](float x, float y, float scale) {
            TestSequenceTrack shown = placed(x, y, 0xFFFFFFFFu);
            shown.keys[0].channels[0].index = 2;
            TestSequenceTrack size = position;
            size.name = "scale";
            size.parameterId = 15;
            TestSequenceKey sx;
            sx.value = scale;
            TestSequenceKeyframe both = Key(0, 6, sx);
            both.channels.push_back(y_key(scale == 0 ? 1.0f : scale));
            size.keys = {both};
            shown.tracks.push_back(size);
            return shown;
        };
        TestSequence nineSlices;
        nineSlices.name = "seq_nine";
        nineSlices.playbackMode = 1;
        nineSlices.playbackSpeed = 1.0f;
        nineSlices.length = 6.0f;
        nineSlices.tracks = {scaled(48, 30, 0), scaled(54, 30, 2)};
        writer.Sequences({sequence, clipped, nineSlices});

        TestRoom room;
        room.width = 64;
        room.height = 48;
        room.colour = 0x000000;
        room.format = 2;
        // black behind everything
        TestLayer back{.name = "Back", .id = 3, .kind = 1, .depth = 200, .colour = 0xFF000000u};
        TestLayer assets;
        assets.name = "Assets";
        assets.id = 1;
        assets.kind = 3;
        assets.assetSequences = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
        TestLayer instances{.name = "Instances", .id = 2, .kind = 2, .depth = 100};
        instances.instances = {100001};
        room.instances = {{0, 0, 1, 100001}};
        room.layers = {back, assets, instances};
        writer.Rooms({room});
        const std::vector<uint8_t> bytes = writer.Build();
        const std::string path = m_folder + "/data.win";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    ChildRunnerRun RunGame(int32_t playbackMode, bool control = false, bool keepElement = false, bool turns = false)
    {
        return RunRunnerInChild(m_folder, WriteGame(playbackMode, turns), [control, keepElement, turns] {
            s_control = control;
            s_turns = turns;
            s_keepElement = keepElement;
            Link_SetFiller(FillRecord);
            Run_SetFrameHooks(RunFrameHooks{Frame, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
        });
    }
};

TEST_F(SequencePlaybackTest, ALoopingSequenceDrawsDrivesAndRaisesItsEventsInOrder)
{
    const ChildRunnerRun run = RunGame(1);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    std::string steps, events, audio, world;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("WORLD", 0) == 0)
            world += line.substr(6) + "; ";
        else if (line.rfind("AUDIO", 0) == 0)
            audio += line.substr(6) + "; ";
        else if (line.rfind("STEP", 0) == 0)
            steps += line + "\n";
        else if (line.rfind("EVENT", 0) == 0 || line.rfind("REMOVED", 0) == 0)
            events += line + "\n";
    }
    // One frame a step, wrapping at the length 6; the instance shows while its key (2 to 4) is
    // active; the sprite is drawn where the position track puts it, tinted by the colour track.
    EXPECT_EQ(steps, "STEP 1 head=1.0 actor=yes visible=0 pixel=255,0,0\n"
                     "STEP 2 head=2.0 actor=yes visible=1 pixel=255,0,0\n"
                     "STEP 3 head=3.0 actor=yes visible=1 pixel=255,0,0\n"
                     "STEP 4 head=4.0 actor=yes visible=0 pixel=255,0,0\n"
                     "STEP 5 head=5.0 actor=yes visible=0 pixel=255,0,0\n"
                     "STEP 6 head=0.0 actor=yes visible=0 pixel=255,0,0\n"
                     "STEP 7 head=1.0 actor=yes visible=0 pixel=255,0,0\n"
                     "STEP 8 head=2.0 actor=yes visible=1 pixel=255,0,0\n"
                     "STEP 9 head=3.0 actor=yes visible=1 pixel=255,0,0\n"
                     "STEP 10 head=4.0 actor=yes visible=0 pixel=255,0,0\n");
    // The world matrix is replaced only for placements other than the identity (each such
    // track's transform, then the matrix put back): the element at the identity placement, the
    // sequences without an origin and the tracks without a transform replace nothing, so every
    // step replaces it the same 14 times.
    std::string everyStep;
    for (int step = 1; step <= 10; ++step)
        everyStep += std::to_string(step) + " sets=14; ";
    EXPECT_EQ(world, everyStep);
    // The subject shows only where the mask lies; the mask itself draws no colour.
    EXPECT_NE(run.err.find("CLIP inside=0,255,0 subject_only=0,0,0 mask_only=0,0,0\n"), std::string::npos) << run.err;
    // A nine-slice sprite scaled to a width of 0 draws nothing; doubled, it covers 8 x 8 (its
    // colours are the nine-slice drawing's, only the coverage is checked here).
    const size_t nine = run.err.find("NINE zero=0,0,0 doubled=");
    ASSERT_NE(nine, std::string::npos) << run.err;
    EXPECT_NE(run.err.substr(nine + 25, 6), "0,0,0 ") << "the doubled sprite is drawn";
    EXPECT_NE(run.err.find("beyond=0,0,0\n", nine), std::string::npos) << run.err;
    // The audio key (frames 1 to 3) plays its sound while the head is inside it, each time round.
    EXPECT_EQ(audio, "1 voice=yes playing=1; 2 voice=yes playing=1; 3 voice=no playing=0; 4 voice=no playing=0; "
                     "5 voice=no playing=0; 6 voice=no playing=0; 7 voice=yes playing=1; 8 voice=yes playing=1; "
                     "9 voice=no playing=0; 10 voice=no playing=0; ");
    // The create event runs once, when the key first becomes active; the messages (two texts:
    // two deliveries) come before the moment of the same frame; removing the element destroys
    // the instance the sequence made.
    // The listener's own sprite sequence sends its message when its head passes frame 2.
    // The create method runs when the room starts; the audio system's status event (an
    // asynchronous system event) reaches the async method in the first step.
    EXPECT_EQ(events, "EVENT step=0 method self=instance\n"
                      "EVENT step=1 method self=instance\n"
                      "EVENT step=2 create 100101\n"
                      "EVENT step=3 message sprite_msg\n"
                      "EVENT step=4 message hello\n"
                      "EVENT step=4 message again\n"
                      "EVENT step=4 moment\n"
                      "EVENT step=7 message sprite_msg\n"
                      "EVENT step=10 message hello\n"
                      "EVENT step=10 message again\n"
                      "EVENT step=10 moment\n"
                      "EVENT step=10 method self=instance\n"
                      "EVENT step=10 destroy 100101\n"
                      "REMOVED instance=no\n");
}

// Ping-pong: up to the end, then back down; the keys are passed both ways.
// An instance whose sprite has a sequence of its own moves that sequence's head, and its image
// index follows the sprite-frames track (between keys the index runs towards the next key's).
TEST_F(SequencePlaybackTest, ASpriteWithASequencePlaysThroughIt)
{
    const ChildRunnerRun run = RunGame(1);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    std::string sprite;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SPRITE", 0) == 0 && sprite.size() < 400)
            sprite += line.substr(7) + "; ";
    EXPECT_EQ(sprite.substr(0, sprite.find("6 ")),
              "1 image=0.5 position=1; 2 image=0 position=2; 3 image=0.5 position=3; "
              "4 image=1 position=0; 5 image=0.5 position=1; ")
        << run.err;
}

// An audio key whose voice starts again when the head turns starts it as far into the sound as
// the head is into the key: from the key's end going backwards, from its start going forwards
// (one frame a step at a speed of 1: a frame is a second of sound).
TEST_F(SequencePlaybackTest, AnAudioKeyRestartedPartWayStartsItsSoundAsFarIn)
{
    const ChildRunnerRun run = RunGame(1, false, false, true);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    std::string heads;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("STEP", 0) == 0)
            heads += line.substr(line.find("head=") + 5, line.find(' ', line.find("head=")) - line.find("head=") - 5) +
                     " ";
    EXPECT_EQ(heads.substr(0, 20), "1.0 2.0 1.0 0.0 1.0 ") << run.err;
    // Positions right after each start (the mixer waits meanwhile): the first evaluation at head
    // 1, 1 second in; backwards at head 1, 6 - 1 - 1 = 4 seconds in; forwards again at head 1,
    // 1 second in; wrapped round to head 0, at the start.
    for (const auto& [step, start] : {std::pair{1, 1.0}, {3, 4.0}, {5, 1.0}, {10, 0.0}}) {
        const std::string key = "TRACK " + std::to_string(step) + " at=";
        const size_t at = run.err.find(key);
        ASSERT_NE(at, std::string::npos) << key << run.err;
        const double position = std::strtod(run.err.c_str() + at + key.size(), nullptr);
        EXPECT_NEAR(position, start, 0.01) << key << run.err;
    }
}

TEST_F(SequencePlaybackTest, APingPongSequenceTurnsAtItsEnd)
{
    const ChildRunnerRun run = RunGame(2, false, true);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    std::string heads;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("STEP", 0) == 0)
            heads += line.substr(line.find("head=") + 5, line.find(' ', line.find("head=")) - line.find("head=") - 5) +
                     " ";
    EXPECT_EQ(heads, "1.0 2.0 3.0 4.0 5.0 6.0 5.0 4.0 3.0 2.0 ");
    EXPECT_NE(run.err.find("EVENT step=4 moment\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("EVENT step=10 moment\n"), std::string::npos) << run.err;
    // The game ends with the element in place: its clean-up method runs as the room is torn down
    // (instances' own events do not run while the game is ending) and the run ends cleanly.
    const size_t last = run.err.find("STEP 10 ");
    ASSERT_NE(last, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("EVENT step=10 method self=instance\n", last), std::string::npos) << run.err;
}

} // namespace

namespace {

TEST_F(SequencePlaybackTest, LayerBuiltinsPauseAndReplayTheElement)
{
    const ChildRunnerRun run = RunGame(1, true);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    std::string control;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("CONTROL", 0) == 0 && line.compare(0, 10, "CONTROL 10") != 0 && line[9] == ' ')
            control += line + "\n";
    EXPECT_EQ(control, "CONTROL 1 paused=0 head=1 dir=1 length=6 exists=11\n"
                       "CONTROL 2 paused=0 head=2 dir=1 length=6 exists=11\n"
                       "CONTROL 3 paused=1 head=3 dir=1 length=6 exists=11\n"
                       "CONTROL 4 paused=1 head=3 dir=1 length=6 exists=11\n"
                       "CONTROL 5 paused=0 head=1.5 dir=-1 length=6 exists=11\n"
                       "CONTROL 6 paused=0 head=0.5 dir=-1 length=6 exists=11\n"
                       "CONTROL 7 paused=0 head=5.5 dir=-1 length=6 exists=11\n"
                       "CONTROL 8 paused=0 head=4.5 dir=-1 length=6 exists=11\n"
                       "CONTROL 9 paused=-1 head=-1 dir=1 length=-1 exists=10\n")
        << run.err;
    // The instance's class reads the same head and names its element.
    EXPECT_NE(run.err.find("INSTANCE head=0.5 element=same direction=-1\n"), std::string::npos) << run.err;
    // The override destroys the actor the sequence made and drives the listener instead: at
    // step 9 (head 3.5, playing backwards) the key is active, so the listener shows.
    EXPECT_NE(run.err.find("EVENT step=7 destroy 100101\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("OVERRIDE listener in_sequence=1 visible=1\n"), std::string::npos) << run.err;
    // A draw event that destroys the element drawing it ends that drawing safely: the element is
    // gone in step 9 (the getters give their defaults) and the game goes on to its end.
    EXPECT_NE(run.err.find("DRAW 9 destroyed the element while drawn by it (self 100001)\n"), std::string::npos)
        << run.err;
}

} // namespace
