#pragma once
// A frame driver for tests: runs a game written with CDataFileWriter through the engine's own
// load path (header pre-scan, chunk pass, preparation, Run_Start), then steps it frame by frame
// as the frame loop does: DoAStep, then acting on the room-change code.
//
// Event code is native: code index i of the written file runs code i of the driver's compiled
// code table (kCodeCount entries). Every run is recorded in the trace (code, self id, event type
// and number); a test gives code a body with On(i, ...). Input is injected through the window
// message handlers of the input module, time through a clock the test moves. Tests read
// instances, globals and the console lines the run wrote.
//
// One driver at a time (the engine's state is process-wide); the destructor ends the game and
// frees everything the start made.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Support/Support_Clock.h"
#include "support/DataFileWriter.h"

class CInstance;

// The turn's objects go as the runner's shutdown lets them go, for tests that load a data file
// without a driver: the roots are released, then the ds containers, one full collection (even
// where the game never collects) and the object pools.
void GameDriver_FreeTurnObjects();

class CGameDriver
{
public:
    static constexpr int32_t kCodeCount = 48;

    struct Call
    {
        int32_t code;
        int32_t self; // the id of self (0 for a stand-in self, -1 without one)
        int32_t type;
        int32_t number;
    };
    using Code = std::function<void(CInstance* self, CInstance* other)>;

    CGameDriver();
    ~CGameDriver();
    CGameDriver(const CGameDriver&) = delete;
    CGameDriver& operator=(const CGameDriver&) = delete;

    // Before Start: the game declares `count` global variable slots (unnamed; reached through
    // g_GlobalVariables->SlotAt). None by default.
    void DeclareGlobalSlots(int32_t count);
    // The body of code index i (before or after Start).
    void On(int32_t code, Code body);
    // Loads, prepares and starts the game. False when any stage refused it; the console text
    // (Console()) says why.
    bool Start(const std::vector<uint8_t>& file);
    // Steps n frames (each DoAStep, then the room change); stops early when the game ends.
    // False when the game no longer runs.
    bool Step(int32_t frames = 1);
    bool Running() const;

    // Input, as the window reports it (it reaches the game at the next step's latch; as at
    // start-up, the first latch drops what arrived before it).
    void KeyDown(int key);
    void KeyUp(int key);
    void MouseMove(int x, int y);
    void MouseDown(int button);
    void MouseUp(int button);
    void WheelUp();
    void WheelDown();

    // The clock: microseconds since start-up; the test moves it.
    void AdvanceClock(int64_t microseconds) { m_clock.now += microseconds; }
    int64_t Now() const { return m_clock.now; }

    // What ran.
    const std::vector<Call>& Trace() const { return m_trace; }
    void ClearTrace() { m_trace.clear(); }
    // The codes of the trace, in order.
    std::vector<int32_t> Codes() const;
    // The live instances of the current room's active list, in list order.
    std::vector<CInstance*> Instances() const;
    // The instances (live, current room) of the object.
    std::vector<CInstance*> InstancesOf(int32_t object) const;
    CInstance* Find(int32_t id) const;
    // A global variable by name as a number (NaN when unset or not a number).
    double Global(const char* name) const;
    void SetGlobal(const char* name, double value);
    // Everything the engine wrote to the consoles during Start and Step.
    std::string Console();

private:
    class CTestClock final : public CClockSource
    {
    public:
        int64_t NowMicroseconds() override { return now; }
        void SleepMicroseconds(int64_t microseconds) override { now += microseconds; }
        int64_t now = 1000000;
    };
    void RunCode(int32_t code, CInstance* self, CInstance* other);
    template <int32_t N>
    friend struct DriverTrampoline;

    CTestClock m_clock;
    std::vector<uint8_t> m_file;
    std::vector<Code> m_code;
    std::vector<Call> m_trace;
    class CCapture;
    std::string m_console;
    bool m_started = false;
};

// A game file: a general header with the room order and major version, BGND (when there are
// backgrounds), OBJT and ROOM.
struct TestGame
{
    std::vector<TestBackground> backgrounds;
    std::vector<TestObject> objects;
    std::vector<TestRoom> rooms;
    std::vector<int32_t> roomOrder = {0};
    uint32_t majorVersion = 2;
    uint32_t headerFlags = 0x20;
    uint32_t lastInstanceId = 100000;
};
std::vector<uint8_t> GameDriver_BuildFile(const TestGame& game);
