/*
 * Turns finger presses on the input devices into taps, drags, flicks, pinches and rotations and
 * delivers them to instances as gesture events. A step destroys the maps of the previous step's
 * events, samples the held fingers into touch records, runs the live recognisers, delivers what
 * they raised, then drops finished recognisers and looks for new ones. A single finger begins as
 * an undecided recogniser that hands over to a tap or a drag, while pinches and rotations start
 * from the recorded movement of a pair of touches. Touches, recognisers, raised events and
 * settings are file-wide state.
 */
#include "Code/Code_Library.h"
#include "IO/Gesture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Backend/SDL/SDL_Display.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "IO/IO_Main.h"
#include "IO/IO_VirtualKeys.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Object/Object_Listeners.h"
#include "Code/Async_Queue.h"
#include "Code/Code_EventData.h"
#include "Runner/Runner_Header.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Number.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Slightly below 180/π (57.2957795), so a half turn comes out as about 179.99999 degrees. The
// angle settings are divided by the same constant.
constexpr double kDegreesPerRadian = 57.2957763671875;
// The ring keeps one entry free to tell full from empty, so a touch remembers 63 samples, about
// one second at 60 steps a second. The rotation search needs a sample older than the rotate time,
// so that time has to fit in this history.
constexpr int kHistory = 64;

// The values double as the sub-numbers of the gesture event, and of its global form once
// kGestureGlobalBase is added, so reordering them would send events to the wrong handlers.
enum GestureKind : int
{
    kTap = 0,
    kDoubleTap,
    kDragStart,
    kDragging,
    kDragEnd,
    kFlick,
    kPinchStart,
    kPinchIn,
    kPinchOut,
    kPinchEnd,
    kRotateStart,
    kRotating,
    kRotateEnd,
};

GestureSettings s_settings;
int s_listeners = -1; // -1 not checked yet, then 0 or 1 for the run
// Both counters only go up and survive Gesture_ClearAll, so a stale id does not match a later
// touch or gesture.
int32_t s_nextTouchId = 0;
int32_t s_nextGestureId = 0;

// ---- Touches ------------------------------------------------------------------------------------

struct TouchSample
{
    // Microseconds, on the same clock as the `now` passed to Gesture_StepAt.
    int64_t time;
    int32_t x, y;
    // Positions in inches and velocities in inches per second, so that distance limits mean the
    // same on any display density, even when the horizontal and vertical DPI differ.
    float inchX, inchY;
    float velocityX, velocityY;
};

// One press of one finger, from touching down to lifting. Lifting and pressing again makes a new
// record with a new id, which is why two-finger recognisers hold ids and not device numbers.
struct TouchRecord
{
    int finger = -1;
    int32_t id = 0;
    TouchSample start{};
    TouchSample ring[kHistory]{};
    // head is the next entry to write and tail the oldest sample; equal means empty.
    int head = 0, tail = 0;
    // Set in the step that finds the finger up. The record stays until the next step's update, so
    // recognisers can still read its last position while they raise their end event.
    bool ended = false;
    int64_t endTime = -1;

    bool Empty() const { return head == tail; }
    // Adding kHistory before the subtraction keeps the index from going negative: with head 0 the
    // newest sample is entry 63. Call it only on a record that has a sample.
    const TouchSample& Newest() const { return ring[(head + kHistory - 1) % kHistory]; }
    // The sample before the newest, or the newest itself when there is only one.
    const TouchSample& Previous() const
    {
        // The number of samples held, also after wrapping: head 2 and tail 60 give (2 - 60 + 64) %
        // 64 = 6.
        const int count = (head - tail + kHistory) % kHistory;
        return count >= 2 ? ring[(head + kHistory - 2) % kHistory] : Newest();
    }
};

std::vector<std::unique_ptr<TouchRecord>> s_touches;

// 96 each when the display does not say (or says nothing sensible).
void DPI(float* h, float* v)
{
    if (!SDLDisplay_GetDPI(h, v) || *h >= 10000.0f || *v >= 10000.0f)
        *h = *v = 96.0f;
}

// Length in inches of a pixel vector, each axis scaled by its own DPI. At 96 DPI, (96, 0) gives
// 1.0. Also used on pixels per second, giving inches per second.
double InchDistance(double dx, double dy)
{
    float h = 96.0f, v = 96.0f;
    DPI(&h, &v);
    const double ix = dx / h, iy = dy / v;
    return std::sqrt(ix * ix + iy * iy);
}

void AddSample(TouchRecord& touch, int64_t time, int x, int y)
{
    float h = 96.0f, v = 96.0f;
    DPI(&h, &v);
    const bool hadPrevious = !touch.Empty();
    // Copied before the new entry is written, because the velocity is taken against it.
    const TouchSample previous = hadPrevious ? touch.Newest() : TouchSample{};
    TouchSample& s = touch.ring[touch.head];
    s.time = time;
    s.x = x;
    s.y = y;
    s.inchX = static_cast<float>(x) / h;
    s.inchY = static_cast<float>(y) / v;
    s.velocityX = s.velocityY = 0.0f;
    // Without a previous sample, or with two samples at the same time, the velocity stays 0 and
    // the division by zero is avoided.
    if (hadPrevious && time != previous.time) {
        const float seconds = static_cast<float>(time - previous.time) / 1000000.0f;
        s.velocityX = (s.inchX - previous.inchX) / seconds;
        s.velocityY = (s.inchY - previous.inchY) / seconds;
    }
    touch.head = (touch.head + 1) % kHistory;
    // The ring is full, so the oldest sample is dropped. Leaving tail alone would make head equal
    // tail and the record would look empty.
    if (touch.head == touch.tail)
        touch.tail = (touch.tail + 1) % kHistory;
}

bool FingerDown(int device) { return IO_MouseDown(1, device); }

// Null once the record has been erased. The pointer stays good only until the next update erases
// ended touches, so callers look the id up again each time.
TouchRecord* FindTouch(int32_t id)
{
    for (auto& touch : s_touches) {
        if (touch->id == id)
            return touch.get();
    }
    return nullptr;
}

// Erases the touches that ended last step, samples or ends the remaining ones, then opens a record
// for each held finger nobody follows. Every live touch gets one sample per call, all with the
// same time.
void UpdateTouches(int64_t now)
{
    // Done first, so a touch that ends below is still readable for the rest of this step.
    std::erase_if(s_touches, [](const std::unique_ptr<TouchRecord>& touch) { return touch->ended; });
    for (auto& touch : s_touches) {
        if (FingerDown(touch->finger)) {
            AddSample(*touch, now, IO_GetDeviceRawX(touch->finger), IO_GetDeviceRawY(touch->finger));
        } else {
            touch->endTime = now;
            touch->ended = true;
        }
    }
    for (int d = 0; d < IO_DEVICE_COUNT; ++d) {
        if (!FingerDown(d))
            continue;
        const bool followed = std::any_of(s_touches.begin(), s_touches.end(),
                                          [d](const std::unique_ptr<TouchRecord>& t) { return t->finger == d; });
        if (followed)
            continue;
        auto touch = std::make_unique<TouchRecord>();
        touch->finger = d;
        touch->id = s_nextTouchId++;
        AddSample(*touch, now, IO_GetDeviceRawX(d), IO_GetDeviceRawY(d));
        // Kept apart from the ring, where the first sample is overwritten in a long press; pinch
        // detection measures movement from here.
        touch->start = touch->Newest();
        s_touches.push_back(std::move(touch));
    }
}

// ---- Events -------------------------------------------------------------------------------------

struct GestureEvent
{
    int kind;
    int32_t map;
    // Ids and not pointers, because event code may destroy an instance before its turn comes;
    // delivery looks each one up again.
    std::vector<int32_t> instances;
};

// Events raised in this step and, after delivery, kept with their maps until the next step begins.
std::vector<GestureEvent> s_events;

// A window point in room coordinates (through one view, or the views in general for -1) and in
// GUI coordinates.
void MapPoint(double x, double y, int view, double* roomX, double* roomY, double* guiX, double* guiY)
{
    // The conversions take whole pixels, so a midpoint such as 100.5 is truncated to 100 here,
    // although the raw map entry keeps the fraction.
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    int rx = ix, ry = iy;
    if (view >= 0)
        Window_ToViewRoom(view, ix, iy, &rx, &ry);
    else
        Window_ToRoomOrWindow(ix, iy, &rx, &ry);
    int gx = ix, gy = iy;
    IO_WindowToGUI(ix, iy, &gx, &gy);
    *roomX = rx;
    *roomY = ry;
    *guiX = gx;
    *guiY = gy;
}

// Instances under a window point whose object has (13, sub), appended without repeats (or
// replacing the list).
void FindInstancesAt(int sub, int x, int y, std::vector<int32_t>* ids, bool append)
{
    if (!append)
        ids->clear();
    int rx = x, ry = y;
    Window_ToRoomOrWindow(x, y, &rx, &ry);
    ObjectLists_ForEachListener(EVENT_GESTURE, sub, Instance_TakePassMark(), [&](CInstance* instance) {
        if (instance->IsDestroyed() || !instance->CollidePoint(static_cast<float>(rx), static_cast<float>(ry), true))
            return;
        // An instance may listen to several kinds that are gathered into one list; without this
        // test it would get the same event more than once.
        if (std::find(ids->begin(), ids->end(), instance->m_id) == ids->end())
            ids->push_back(instance->m_id);
    });
}

// Builds the script map of one event. There is no destructor and copies share the id: the map
// passes to the event list through Raise and is destroyed by DiscardEvents, so a map that is built
// but not raised would leak. Without map services the id stays -1 and Add does nothing.
class CEventMap
{
public:
    CEventMap()
    {
        const AsyncMapServices* services = Async_GetMapServices();
        if (services != nullptr && services->create != nullptr && services->addReal != nullptr) {
            m_services = services;
            m_map = services->create();
        }
    }
    void Add(const char* key, double value)
    {
        if (m_map >= 0)
            m_services->addReal(m_map, key, value);
    }
    int32_t Id() const { return m_map; }

private:
    const AsyncMapServices* m_services = nullptr;
    int32_t m_map = -1;
};

// Only queues the event; nothing runs until DeliverEvents. The instance list is copied, so the
// recogniser may change its own afterwards. Each event needs a map of its own, since DiscardEvents
// destroys one map per event.
void Raise(int kind, const CEventMap& map, const std::vector<int32_t>& instances)
{
    s_events.push_back(GestureEvent{kind, map.Id(), instances});
}

void DiscardEvents()
{
    const AsyncMapServices* services = Async_GetMapServices();
    for (const GestureEvent& event : s_events) {
        if (event.map >= 0 && services != nullptr && services->destroy != nullptr)
            services->destroy(event.map);
    }
    s_events.clear();
}

// Runs the queued events in the order they were raised: first for the instances the recogniser
// picked, then the global form for all its listeners.
void DeliverEvents()
{
    // Only recognisers raise events, never the event code, so the list stays as it is while it
    // is delivered; it is walked by copy all the same.
    std::vector<GestureEvent> events;
    // From here until the end of delivery s_events is empty, so Gesture_LastRaised called from
    // event code returns nothing.
    events.swap(s_events);
    for (const GestureEvent& event : events) {
        // Taken per event. Picked instances whose creation serial is above the mark are skipped
        // below.
        const uint64_t mark = Instance_TakePassMark();
        g_EventData = event.map;
        for (int32_t id : event.instances) {
            CInstance* instance = Instance_FindById(id);
            if (instance == nullptr || !instance->IsLive() || instance->m_creationSerial > mark)
                continue;
            CObjectDef* object = instance->GetObjectDef();
            // The picked list may cover several kinds, for instance everything that listens to
            // drag start, dragging, drag end or flick, so the object is checked for this
            // particular kind.
            if (object != nullptr && object->HasEvent(EVENT_GESTURE, event.kind))
                Event_PerformForInstance(instance, instance, EVENT_GESTURE, event.kind);
        }
        ObjectLists_ForEachListener(EVENT_GESTURE, kGestureGlobalBase + event.kind, mark, [&](CInstance* instance) {
            Event_PerformForInstance(instance, instance, EVENT_GESTURE, kGestureGlobalBase + event.kind);
        });
        // The map is visible to scripts only while its event runs.
        g_EventData = -1;
    }
    // Their maps live until the next step.
    for (GestureEvent& event : events)
        s_events.push_back(std::move(event));
}

// ---- Recognisers --------------------------------------------------------------------------------

class CGesture;
std::vector<std::unique_ptr<CGesture>> s_gestures;

// Base of the recognisers. Process is called once a step and may raise events, spawn a successor
// and move m_state; setting m_state to -1 has the recogniser removed after delivery.
class CGesture
{
public:
    explicit CGesture(int kind, int64_t now) : m_id(s_nextGestureId++), m_kind(kind), m_start(now), m_lastUpdate(now) {}
    virtual ~CGesture() = default;
    virtual void Process(int64_t now) = 0;
    virtual bool UsesFinger(int finger) const = 0;
    virtual bool UsesTouchId(int32_t id) const = 0;
    virtual int GetFingerCount() const = 0;

    int32_t m_id;
    // The recogniser's own numbering, not GestureKind: 0 undecided, 1 tap, 2 double tap, 3 drag, 4
    // pinch, 5 rotate. PairTaken compares it.
    int m_kind;
    std::vector<int32_t> m_instances;
    int m_state = 0;
    int64_t m_start;
    // Written after Process returns, so inside Process it still holds the time of the previous
    // step.
    int64_t m_lastUpdate;
};

// Adds a recogniser to s_gestures, which owns it. The vector may reallocate while a recogniser is
// running, but the objects sit on the heap, so both the caller and the returned pointer stay
// valid.
template <typename T, typename... Args>
T* Spawn(Args&&... args)
{
    auto gesture = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = gesture.get();
    s_gestures.push_back(std::move(gesture));
    return raw;
}

class CSingleFingerGesture : public CGesture
{
public:
    CSingleFingerGesture(int kind, int finger, int64_t now, int x, int y) : CGesture(kind, now), m_finger(finger)
    {
        m_x = m_previousX = m_startX = x;
        m_y = m_previousY = m_startY = y;
    }
    bool UsesFinger(int finger) const override { return finger == m_finger; }
    // Single-finger recognisers follow a device number, so they do not stop a pair of touches from
    // being recognised as a pinch or rotation.
    bool UsesTouchId(int32_t) const override { return false; }
    int GetFingerCount() const override { return 1; }

    void UpdateMotion()
    {
        // After lifting, the position and the last movement are left as they were in the last held
        // step. Taps and drag ends report that position, and the flick speed is worked out from
        // that movement.
        if (!FingerDown(m_finger))
            return;
        m_previousX = m_x;
        m_previousY = m_y;
        m_x = IO_GetDeviceRawX(m_finger);
        m_y = IO_GetDeviceRawY(m_finger);
        m_moveX = m_x - m_previousX;
        m_moveY = m_y - m_previousY;
        // The view is settled once and then kept, so that a gesture crossing into another view
        // goes on reporting coordinates through the first one.
        if (m_view == -1)
            m_view = Window_GetViewUnderPoint(m_x, m_y);
    }

    // Fills the entries shared by the one-finger events for position (x, y) and previous position
    // (px, py). Room and GUI differences are taken after conversion, so they follow the view's
    // scale, while the raw ones are window pixels.
    CEventMap BuildEventMap(int x, int y, int px, int py) const
    {
        CEventMap map;
        double rx, ry, gx, gy, prx, pry, pgx, pgy, srx, sry, sgx, sgy;
        MapPoint(x, y, m_view, &rx, &ry, &gx, &gy);
        MapPoint(px, py, m_view, &prx, &pry, &pgx, &pgy);
        MapPoint(m_startX, m_startY, m_view, &srx, &sry, &sgx, &sgy);
        map.Add("gesture", m_id);
        map.Add("touch", m_finger);
        map.Add("posX", rx);
        map.Add("posY", ry);
        map.Add("rawposX", x);
        map.Add("rawposY", y);
        map.Add("guiposX", gx);
        map.Add("guiposY", gy);
        map.Add("diffX", rx - prx);
        map.Add("diffY", ry - pry);
        map.Add("rawdiffX", x - px);
        map.Add("rawdiffY", y - py);
        map.Add("guidiffX", gx - pgx);
        map.Add("guidiffY", gy - pgy);
        map.Add("rawstartposX", m_startX);
        map.Add("rawstartposY", m_startY);
        map.Add("guistartposX", sgx);
        map.Add("guistartposY", sgy);
        map.Add("viewstartposX", srx);
        map.Add("viewstartposY", sry);
        return map;
    }

    // Still within the drag time and not moved beyond the drag distance.
    bool StillUndecided(int64_t now) const
    {
        return now - m_start <= s_settings.dragTime && InchDistance(m_moveX, m_moveY) <= s_settings.dragDistance;
    }

    int m_finger;
    int m_view = -1;
    int m_x, m_y, m_previousX, m_previousY, m_startX, m_startY;
    int m_moveX = 0, m_moveY = 0;
};

// Raises drag start in its first step, dragging in each later step that moved, and drag end on
// release, followed by a flick if the finger was fast enough. It is spawned only while the finger
// is down.
class CGestureDrag : public CSingleFingerGesture
{
public:
    CGestureDrag(int finger, int64_t now, int x, int y) : CSingleFingerGesture(3, finger, now, x, y) {}

    void Process(int64_t now) override
    {
        UpdateMotion();
        if (m_state == 0) {
            // The instances are chosen once, at the point where the finger went down, and keep
            // receiving the drag after the finger has left them.
            FindInstancesAt(kDragStart, m_startX, m_startY, &m_instances, false);
            for (int kind : {kDragging, kDragEnd, kFlick})
                FindInstancesAt(kind, m_startX, m_startY, &m_instances, true);
            Raise(kDragStart, BuildEventMap(m_startX, m_startY, m_startX, m_startY), m_instances);
            m_state = 1;
            return;
        }
        if (FingerDown(m_finger)) {
            if (m_x != m_previousX || m_y != m_previousY)
                Raise(kDragging, BuildEventMap(m_x, m_y, m_previousX, m_previousY), m_instances);
            return;
        }
        CEventMap end = BuildEventMap(m_x, m_y, m_previousX, m_previousY);
        const double seconds = static_cast<double>(now - m_lastUpdate) / 1000000.0;
        double speed = 0.0;
        if (seconds > 0.0) {
            // Speed is the last held movement over the time since the previous step, in whole
            // pixels per second. 20 pixels over 16667 microseconds is 1199.97, truncated to 1199;
            // at 96 DPI that is about 12.5 inches per second, compared with flickSpeed.
            const double vx = std::trunc(m_moveX / seconds), vy = std::trunc(m_moveY / seconds);
            speed = InchDistance(vx, vy);
        }
        const bool flick = speed > s_settings.flickSpeed;
        end.Add("isflick", flick ? 1 : 0);
        Raise(kDragEnd, end, m_instances);
        if (flick) {
            // A copy, so that instances under the release point receive the flick as well as those
            // that were dragged.
            std::vector<int32_t> instances = m_instances;
            FindInstancesAt(kFlick, m_x, m_y, &instances, true);
            Raise(kFlick, BuildEventMap(m_x, m_y, m_previousX, m_previousY), instances);
        }
        m_state = -1;
    }
};

// Takes over when an undecided finger lifts. With tap counting off, the single tap is held back
// until a second press can no longer make it a double tap. With counting on, each tap is raised at
// once with its number.
class CGestureTap : public CSingleFingerGesture
{
public:
    CGestureTap(int finger, int64_t now, int x, int y, int kind = 1) : CSingleFingerGesture(kind, finger, now, x, y) {}

    void RaiseTap(int x, int y, int count)
    {
        CEventMap map = BuildEventMap(x, y, m_previousX, m_previousY);
        map.Add("tapcount", count);
        // Picks the instances afresh for every tap, since successive taps may land on different
        // ones.
        FindInstancesAt(kTap, x, y, &m_instances, false);
        Raise(kTap, map, m_instances);
    }

    void Process(int64_t now) override;

    int m_tapCount = 0;
};

// Follows the second press. Lifting soon raises the double tap. Holding or moving beyond the drag
// limits ends it instead; it derives from the tap to raise the single tap that was held back.
class CGestureDoubleTap : public CGestureTap
{
public:
    CGestureDoubleTap(int finger, int64_t now, int x, int y) : CGestureTap(finger, now, x, y, 2) {}

    void Process(int64_t now) override
    {
        UpdateMotion();
        if (FingerDown(m_finger)) {
            if (StillUndecided(now))
                return;
            // With tap counting on, the first tap was already raised and the tap recogniser, still
            // alive in state 2, starts the drag itself; doing it here too would give two drags for
            // one finger.
            if (!s_settings.tapCount) {
                Spawn<CGestureDrag>(m_finger, now, m_startX, m_startY);
                RaiseTap(m_startX, m_startY, 1);
            }
            m_state = -1;
            return;
        }
        CEventMap map = BuildEventMap(m_x, m_y, m_previousX, m_previousY);
        FindInstancesAt(kDoubleTap, m_x, m_y, &m_instances, false);
        Raise(kDoubleTap, map, m_instances);
        m_state = -1;
    }
};

// Keeps claiming its finger while it is up, so that the second press comes here and not to a new
// undecided recogniser. With counting on, three quick taps in one place raise tapcount 1, 2 and 3
// and one double tap, at the second release.
void CGestureTap::Process(int64_t now)
{
    UpdateMotion();
    const bool down = FingerDown(m_finger);
    const bool withinDoubleTap = now - m_start <= s_settings.doubleTapTime;
    const bool near = InchDistance(m_x - m_startX, m_y - m_startY) < s_settings.doubleTapDistance;
    if (!s_settings.tapCount) {
        // m_start is the time of the release, so doubleTapTime is the gap allowed between lifting
        // and pressing again.
        if (!withinDoubleTap) {
            RaiseTap(m_x, m_y, 1);
            m_state = -1;
        } else if (down) {
            if (near)
                Spawn<CGestureDoubleTap>(m_finger, now, m_x, m_y);
            else
                RaiseTap(m_x, m_y, 1);
            // After a far press the recogniser is erased before CreateUnknowns runs, so the held
            // finger gets a fresh undecided recogniser in this same step.
            m_state = -1;
        }
        return;
    }
    // State 0 raises the first tap, state 1 waits for the next press with the finger up, and state
    // 2 waits for that press to end.
    switch (m_state) {
    case 0:
        m_tapCount = 1;
        RaiseTap(m_x, m_y, m_tapCount);
        m_start = now;
        m_state = 1;
        break;
    case 1:
        if (!withinDoubleTap) {
            m_state = -1;
        } else if (down) {
            if (near) {
                m_start = now;
                m_state = 2;
                // Only the second press can be a double tap; later ones just raise the count.
                if (m_tapCount == 1)
                    Spawn<CGestureDoubleTap>(m_finger, now, m_x, m_y);
            } else {
                m_state = -1;
            }
        }
        break;
    case 2:
        if (down) {
            if (StillUndecided(now))
                return;
            Spawn<CGestureDrag>(m_finger, now, m_startX, m_startY);
            m_state = -1;
        } else {
            ++m_tapCount;
            RaiseTap(m_x, m_y, m_tapCount);
            // Restarts the wait, so each further tap has the full doubleTapTime.
            m_start = now;
            m_state = 1;
        }
        break;
    default: break;
    }
}

// A finger that has just gone down. Time or movement beyond the drag limits turns it into a drag,
// lifting before that into a tap. It raises no event itself.
class CGestureUnknown : public CSingleFingerGesture
{
public:
    CGestureUnknown(int finger, int64_t now, int x, int y) : CSingleFingerGesture(0, finger, now, x, y) {}

    void Process(int64_t now) override
    {
        UpdateMotion();
        if (FingerDown(m_finger)) {
            if (StillUndecided(now))
                return;
            Spawn<CGestureDrag>(m_finger, now, m_startX, m_startY);
        } else {
            CGestureTap* tap = Spawn<CGestureTap>(m_finger, now, m_x, m_y);
            // The tap is built at the lift position; the original press and previous points are
            // put back so that its event map and the double-tap distance refer to the whole press.
            tap->m_startX = m_startX;
            tap->m_startY = m_startY;
            tap->m_previousX = m_previousX;
            tap->m_previousY = m_previousY;
        }
        m_state = -1;
    }
};

// θ of the vector (dx, dy): arccos(dy / length), 2π − θ for negative dx.
bool VectorAngle(double dx, double dy, double* angle)
{
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0.0)
        return false;
    // 0 points along +y, π/2 along +x and 3π/2 along -x. The clamp keeps rounding from pushing the
    // ratio past 1, where acos gives NaN.
    double theta = std::acos(std::clamp(dy / length, -1.0, 1.0));
    if (dx < 0.0)
        theta = 2.0 * kPi - theta;
    *angle = theta;
    return true;
}

// Brings an angle difference into -π to π, the shorter way round. Going from 350 to 10 degrees is
// -340, which becomes +20.
double Wrap(double angle)
{
    while (angle > kPi)
        angle -= 2.0 * kPi;
    while (angle < -kPi)
        angle += 2.0 * kPi;
    return angle;
}

// Base of pinch and rotate. It follows two touches by id and reads both anew each step, since
// their records are erased one step after they end.
class CTwoFingerGesture : public CGesture
{
public:
    CTwoFingerGesture(int kind, int32_t a, int32_t b, int64_t now) : CGesture(kind, now), m_touchA(a), m_touchB(b) {}
    bool UsesFinger(int finger) const override
    {
        const TouchRecord* a = FindTouch(m_touchA);
        const TouchRecord* b = FindTouch(m_touchB);
        return (a != nullptr && a->finger == finger) || (b != nullptr && b->finger == finger);
    }
    bool UsesTouchId(int32_t id) const override { return id == m_touchA || id == m_touchB; }
    int GetFingerCount() const override { return 2; }

    // Each touch's newest and previous sample and whether it has ended (a missing one has).
    struct Side
    {
        TouchSample now{}, before{};
        // Defaults for a touch whose record is gone: it counts as ended, with finger -1 and zero
        // positions, so the gesture finishes.
        bool ended = true;
        int finger = -1;
    };
    static Side Read(int32_t id)
    {
        Side side;
        if (const TouchRecord* touch = FindTouch(id); touch != nullptr && !touch->Empty()) {
            side.now = touch->Newest();
            side.before = touch->Previous();
            side.ended = touch->ended;
            side.finger = touch->finger;
        }
        return side;
    }

    // Entries shared by the two-finger events. The keys are built from parts: posX1 and posX2 for
    // the fingers, and for the centre name "pivot" pivotX, rawpivotX and guipivotX.
    CEventMap BaseMap(const Side& a, const Side& b, const char* centre, double cx, double cy) const
    {
        CEventMap map;
        map.Add("gesture", m_id);
        map.Add("touch1", a.finger);
        map.Add("touch2", b.finger);
        int index = 1;
        for (const Side* side : {&a, &b}) {
            double rx, ry, gx, gy;
            MapPoint(side->now.x, side->now.y, m_view, &rx, &ry, &gx, &gy);
            const std::string n = std::to_string(index++);
            map.Add(("posX" + n).c_str(), rx);
            map.Add(("posY" + n).c_str(), ry);
            map.Add(("rawposX" + n).c_str(), side->now.x);
            map.Add(("rawposY" + n).c_str(), side->now.y);
            map.Add(("guiposX" + n).c_str(), gx);
            map.Add(("guiposY" + n).c_str(), gy);
        }
        double rx, ry, gx, gy;
        MapPoint(cx, cy, m_view, &rx, &ry, &gx, &gy);
        const std::string c = centre;
        map.Add((c + "X").c_str(), rx);
        map.Add((c + "Y").c_str(), ry);
        map.Add(("raw" + c + "X").c_str(), cx);
        map.Add(("raw" + c + "Y").c_str(), cy);
        map.Add(("gui" + c + "X").c_str(), gx);
        map.Add(("gui" + c + "Y").c_str(), gy);
        return map;
    }

    // Fixes centre, view and instances for the whole gesture; later events report this starting
    // centre even if the fingers wander. The first kind replaces the instance list and the rest
    // add to it.
    void Begin(const Side& a, const Side& b, std::initializer_list<int> kinds)
    {
        m_centreX = (a.now.x + b.now.x) / 2.0;
        m_centreY = (a.now.y + b.now.y) / 2.0;
        bool append = false;
        for (int kind : kinds) {
            FindInstancesAt(kind, static_cast<int>(m_centreX), static_cast<int>(m_centreY), &m_instances, append);
            append = true;
        }
        m_view = Window_GetViewUnderPoint(static_cast<int>(m_centreX), static_cast<int>(m_centreY));
    }

    int32_t m_touchA, m_touchB;
    double m_centreX = 0.0, m_centreY = 0.0;
    int m_view = -1;
};

// Reports the changing distance between two touches. The start event is raised even if a finger
// lifted in that first step, so an end always follows a start.
class CGesturePinch : public CTwoFingerGesture
{
public:
    CGesturePinch(int32_t a, int32_t b, int64_t now) : CTwoFingerGesture(4, a, b, now) {}

    static double Distance(const Side& a, const Side& b)
    {
        const double dx = a.now.inchX - b.now.inchX, dy = a.now.inchY - b.now.inchY;
        return std::sqrt(dx * dx + dy * dy);
    }
    void Emit(int kind, const Side& a, const Side& b, double relative, double absolute)
    {
        CEventMap map = BaseMap(a, b, "midpoint", m_centreX, m_centreY);
        map.Add("relativescale", relative);
        map.Add("absolutescale", absolute);
        Raise(kind, map, m_instances);
    }
    void Process(int64_t) override
    {
        const Side a = Read(m_touchA), b = Read(m_touchB);
        if (m_state == 0) {
            Begin(a, b, {kPinchIn, kPinchOut, kPinchStart, kPinchEnd});
            m_startDistance = m_previousDistance = Distance(a, b);
            Emit(kPinchStart, a, b, 1.0, 1.0);
            m_state = 1;
            return;
        }
        if (a.ended || b.ended) {
            Emit(kPinchEnd, a, b, 1.0, 1.0);
            m_state = -1;
            return;
        }
        // Fingers at rest raise nothing; whole pixels are compared, so there is no rounding noise.
        const bool moved = a.now.x != a.before.x || a.now.y != a.before.y || b.now.x != b.before.x ||
                           b.now.y != b.before.y;
        if (!moved)
            return;
        const double d = Distance(a, b);
        // Absolute is against the distance at the start, relative against the last step that
        // moved. Starting at 2.0 inches, then 2.5, then 3.0, the last gives absolute 1.5 and
        // relative 1.2, a pinch out.
        const double absolute = m_startDistance != 0.0 ? d / m_startDistance : 1.0;
        if (!(m_previousDistance > 0.0))
            return;
        const double relative = d / m_previousDistance;
        m_previousDistance = d;
        if (relative > 1.0)
            Emit(kPinchOut, a, b, relative, absolute);
        else if (relative < 1.0)
            Emit(kPinchIn, a, b, relative, absolute);
    }

    double m_startDistance = 0.0, m_previousDistance = 0.0;
};

// Reports the turning of the line from the first touch to the second. The pair keeps its order,
// because swapping the touches would shift the angle by half a turn.
class CGestureRotate : public CTwoFingerGesture
{
public:
    CGestureRotate(int32_t a, int32_t b, int64_t now) : CTwoFingerGesture(5, a, b, now) {}

    static bool Angle(const Side& a, const Side& b, double* angle)
    {
        return VectorAngle(b.now.inchX - a.now.inchX, b.now.inchY - a.now.inchY, angle);
    }
    void Emit(int kind, const Side& a, const Side& b, double relative, double absolute)
    {
        CEventMap map = BaseMap(a, b, "pivot", m_centreX, m_centreY);
        map.Add("relativeangle", relative * kDegreesPerRadian);
        map.Add("absoluteangle", absolute * kDegreesPerRadian);
        Raise(kind, map, m_instances);
    }
    void Process(int64_t) override
    {
        const Side a = Read(m_touchA), b = Read(m_touchB);
        if (m_state == 0) {
            Begin(a, b, {kRotating, kRotateStart, kRotateEnd});
            double angle = 0.0;
            if (Angle(a, b, &angle))
                m_startAngle = m_previousAngle = angle;
            Emit(kRotateStart, a, b, 0.0, 0.0);
            m_state = 1;
            return;
        }
        if (a.ended || b.ended) {
            Emit(kRotateEnd, a, b, 0.0, m_accumulated);
            m_state = -1;
            return;
        }
        double angle = 0.0;
        if (!Angle(a, b, &angle) || angle == m_previousAngle)
            return;
        const double relative = Wrap(angle - m_previousAngle);
        // Summing the wrapped steps lets the absolute angle pass a half turn: three steps of 80
        // degrees give 240, where comparing directly with the start would wrap to -120.
        m_accumulated += relative;
        m_previousAngle = angle;
        Emit(kRotating, a, b, relative, m_accumulated);
    }

    double m_startAngle = 0.0, m_previousAngle = 0.0, m_accumulated = 0.0;
};

// Skip a pair that a recogniser of `kind` already holds, or that a two-finger recogniser holds
// only one of.
bool PairTaken(int kind, int32_t a, int32_t b)
{
    for (const auto& g : s_gestures) {
        if (g->GetFingerCount() != 2)
            continue;
        const bool usesA = g->UsesTouchId(a), usesB = g->UsesTouchId(b);
        if (g->m_kind == kind && usesA && usesB)
            return true;
        if (usesA != usesB)
            return true;
    }
    return false;
}

// Gives each held finger that no recogniser claims an undecided one. It is first processed in the
// next step.
void CreateUnknowns(int64_t now)
{
    for (int d = 0; d < IO_DEVICE_COUNT; ++d) {
        if (!FingerDown(d))
            continue;
        const bool used = std::any_of(s_gestures.begin(), s_gestures.end(),
                                      [d](const std::unique_ptr<CGesture>& g) { return g->UsesFinger(d); });
        if (!used)
            Spawn<CGestureUnknown>(d, now, IO_GetDeviceRawX(d), IO_GetDeviceRawY(d));
    }
}

// Visits each unordered pair of held touches once. The visitor may spawn recognisers, but must not
// add or remove touches.
template <typename Visit>
void ForEachLivePair(Visit visit)
{
    for (size_t i = 0; i < s_touches.size(); ++i) {
        for (size_t j = i + 1; j < s_touches.size(); ++j) {
            TouchRecord& a = *s_touches[i];
            TouchRecord& b = *s_touches[j];
            if (!a.ended && !b.ended && !a.Empty() && !b.Empty())
                visit(a, b);
        }
    }
}

// Starts a pinch when a touch has moved far enough from its start along the line between the
// fingers and, if both moved, in roughly opposite directions.
void DetectPinch(int64_t now)
{
    // Angle limits are turned into cosines once: an angle is below its limit when its cosine is
    // above the limit's cosine.
    const double towards = std::cos(s_settings.pinchAngleTowards / kDegreesPerRadian);
    const double away = std::cos(s_settings.pinchAngleAway / kDegreesPerRadian);
    const double opposite = std::cos(s_settings.pinchOppositeAngle / kDegreesPerRadian);
    ForEachLivePair([&](TouchRecord& a, TouchRecord& b) {
        if (PairTaken(4, a.id, b.id))
            return;
        const double mAx = a.Newest().inchX - a.start.inchX, mAy = a.Newest().inchY - a.start.inchY;
        const double mBx = b.Newest().inchX - b.start.inchX, mBy = b.Newest().inchY - b.start.inchY;
        const double lA = std::sqrt(mAx * mAx + mAy * mAy), lB = std::sqrt(mBx * mBx + mBy * mBy);
        if (!(lA > s_settings.pinchDistance || lB > s_settings.pinchDistance))
            return;
        double dx = b.Newest().inchX - a.Newest().inchX, dy = b.Newest().inchY - a.Newest().inchY;
        const double length = std::sqrt(dx * dx + dy * dy);
        dx = length > 0.0 ? dx / length : 0.0;
        dy = length > 0.0 ? dy / length : 0.0;
        // Movement under a thousandth of an inch counts as standing still; this also keeps the
        // divisions below away from zero.
        const bool movesA = lA >= 0.001, movesB = lB >= 0.001;
        const double cosA = movesA ? (mAx * dx + mAy * dy) / lA : 0.0;
        // (dx, dy) points from a to b, so the sign is turned for b: for both fingers 1 means
        // straight towards the other and -1 straight away.
        const double cosB = movesB ? -(mBx * dx + mBy * dy) / lB : 0.0;
        const bool radialA = movesA && (cosA > towards || cosA < -away);
        const bool radialB = movesB && (cosB > towards || cosB < -away);
        bool pinch = false;
        if (movesA && movesB)
            pinch = (mAx * mBx + mAy * mBy) / (lA * lB) < -opposite && (radialA || radialB);
        else if (movesA)
            pinch = radialA;
        else if (movesB)
            pinch = radialB;
        if (pinch)
            Spawn<CGesturePinch>(a.id, b.id, now);
    });
}

// Starts a rotation when the line between two touches has turned more than rotateAngle within the
// last rotateTime, without the sum changing direction. It walks both histories from newest to
// oldest.
void DetectRotate(int64_t now)
{
    const double limit = s_settings.rotateAngle / kDegreesPerRadian;
    ForEachLivePair([&](TouchRecord& a, TouchRecord& b) {
        if (PairTaken(5, a.id, b.id))
            return;
        int ia = (a.head + kHistory - 1) % kHistory, ib = (b.head + kHistory - 1) % kHistory;
        bool first = true, reachedBack = false;
        double previous = 0.0, total = 0.0;
        for (;;) {
            const TouchSample& sa = a.ring[ia];
            const TouchSample& sb = b.ring[ib];
            // The walk has covered the whole time window. Touches too young to reach this point
            // are not judged yet, however far they turned.
            if (sa.time < now - s_settings.rotateTime && sb.time < now - s_settings.rotateTime) {
                reachedBack = true;
                break;
            }
            double angle = 0.0;
            if (VectorAngle(sb.inchX - sa.inchX, sb.inchY - sa.inchY, &angle)) {
                if (first) {
                    first = false;
                } else {
                    // Walking backwards gives the turn with its sign reversed, hence the fabs at
                    // the end. Angles of 40, 30 and 15 degrees from newest to oldest sum to -25,
                    // enough for a limit of 20.
                    const double next = total + Wrap(angle - previous);
                    if ((total > 0.0 && next < 0.0) || (total < 0.0 && next > 0.0))
                        break;
                    total = next;
                }
                previous = angle;
            }
            // Steps back whichever sample is later, or both when the times are equal, so that the
            // two positions compared belong to the same moment.
            const bool stepA = sa.time >= sb.time, stepB = sb.time >= sa.time;
            if ((stepA && ia == a.tail) || (stepB && ib == b.tail))
                break;
            if (stepA)
                ia = (ia + kHistory - 1) % kHistory;
            if (stepB)
                ib = (ib + kHistory - 1) % kHistory;
        }
        if (reachedBack && std::fabs(total) > limit)
            Spawn<CGestureRotate>(a.id, b.id, now);
    });
}

// Counts the listeners of every kind once and remembers the answer until Gesture_ClearAll;
// handlers that appear after the first check do not change it.
bool HasListeners()
{
    if (s_listeners < 0) {
        int total = 0;
        for (int k = 0; k < kGestureKindCount; ++k)
            total += ObjectLists_Count(EVENT_GESTURE, k) + ObjectLists_Count(EVENT_GESTURE, kGestureGlobalBase + k);
        s_listeners = total > 0 ? 1 : 0;
    }
    return s_listeners == 1;
}

bool GesturesEnabled() { return g_HeaderRead && g_GameHeader.majorVersion > 1; }

} // namespace

// The event sub-number of a kind, or -1 outside the range: kind 4 gives 4, or kGestureGlobalBase +
// 4 for the global form.
int Gesture_EventSubNumber(int kind, bool global)
{
    if (kind < 0 || kind >= kGestureKindCount)
        return -1;
    return global ? kGestureGlobalBase + kind : kind;
}

// The live settings; changes through the reference take effect at once and last until
// Gesture_ClearAll restores the defaults.
GestureSettings& Gesture_Settings() { return s_settings; }

// The kinds and map ids of the latest step. The maps are destroyed when the next step begins or on
// Gesture_ClearAll, so the ids must not be kept longer.
std::vector<GestureRaised> Gesture_LastRaised()
{
    std::vector<GestureRaised> raised;
    for (const GestureEvent& event : s_events)
        raised.push_back(GestureRaised{event.kind, event.map});
    return raised;
}

void Gesture_Step()
{
    if (!GesturesEnabled() || !HasListeners())
        return;
    Gesture_StepAt(Clock_GetMicroseconds());
}

// One step at time `now`, in microseconds. Touches are updated before the recognisers read them,
// and finished recognisers are erased before new ones are sought, so a finger they held is free
// again. Pinches and rotations found at the end raise their start event in the next step.
void Gesture_StepAt(int64_t now)
{
    DiscardEvents();
    UpdateTouches(now);
    // Recognisers made while processing are appended and processed in the same pass.
    for (size_t i = 0; i < s_gestures.size(); ++i) {
        CGesture* gesture = s_gestures[i].get();
        gesture->Process(now);
        gesture->m_lastUpdate = now;
    }
    DeliverEvents();
    std::erase_if(s_gestures, [](const std::unique_ptr<CGesture>& g) { return g->m_state == -1; });
    CreateUnknowns(now);
    DetectPinch(now);
    DetectRotate(now);
}

// Back to the starting state: maps are destroyed, fingers forgotten, settings restored and the
// listeners counted again at the next step. A finger still held then begins as a new touch.
void Gesture_ClearAll()
{
    DiscardEvents();
    s_gestures.clear();
    s_touches.clear();
    s_listeners = -1;
    s_settings = GestureSettings{};
}

// ---- Built-ins --------------------------------------------------------------------------------

namespace {

// The member pointer makes one built-in per setting. Scripts use seconds and the settings
// microseconds, so 0.5 is stored as 500000; fractions of a microsecond are cut off.
template <int64_t GestureSettings::*Field>
LIBRARY_BUILTIN(F_SetTime)
{
    if (Builtin_HasArguments(argc, 1))
        s_settings.*Field = Double_ToInt64Trunc(Arg_ToReal(args, 0) * 1000000.0);
}
template <int64_t GestureSettings::*Field>
LIBRARY_BUILTIN(F_GetTime)
{
    *result = RValue_MakeReal(static_cast<double>(s_settings.*Field) / 1000000.0);
}
template <float GestureSettings::*Field>
LIBRARY_BUILTIN(F_SetNumber)
{
    if (Builtin_HasArguments(argc, 1))
        s_settings.*Field = Arg_ToFloat(args, 0);
}
// Settings are stored as float, so a script that sets 0.1 reads back about 0.1000000015.
template <float GestureSettings::*Field>
LIBRARY_BUILTIN(F_GetNumber)
{
    *result = RValue_MakeReal(s_settings.*Field);
}
LIBRARY_BUILTIN(F_SetTapCount)
{
    if (Builtin_HasArguments(argc, 1))
        s_settings.tapCount = Arg_ToBool(args, 0);
}
LIBRARY_BUILTIN(F_GetTapCount) { *result = RValue_MakeReal(s_settings.tapCount ? 1 : 0); }

} // namespace

// Units seen by scripts: times in seconds, distances in inches, flick speed in inches per second
// and angles in degrees.
void Gesture_RegisterBuiltins()
{
    using S = GestureSettings;
    Function_Add("gesture_drag_time", F_SetTime<&S::dragTime>, 1, 1);
    Function_Add("gesture_drag_distance", F_SetNumber<&S::dragDistance>, 1, 1);
    Function_Add("gesture_flick_speed", F_SetNumber<&S::flickSpeed>, 1, 1);
    Function_Add("gesture_double_tap_time", F_SetTime<&S::doubleTapTime>, 1, 1);
    Function_Add("gesture_double_tap_distance", F_SetNumber<&S::doubleTapDistance>, 1, 1);
    Function_Add("gesture_pinch_distance", F_SetNumber<&S::pinchDistance>, 1, 1);
    Function_Add("gesture_pinch_angle_towards", F_SetNumber<&S::pinchAngleTowards>, 1, 1);
    Function_Add("gesture_pinch_angle_away", F_SetNumber<&S::pinchAngleAway>, 1, 1);
    Function_Add("gesture_rotate_time", F_SetTime<&S::rotateTime>, 1, 1);
    Function_Add("gesture_rotate_angle", F_SetNumber<&S::rotateAngle>, 1, 1);
    Function_Add("gesture_tap_count", F_SetTapCount, 1, 1);
    Function_Add("gesture_get_drag_time", F_GetTime<&S::dragTime>, 0, 1);
    Function_Add("gesture_get_drag_distance", F_GetNumber<&S::dragDistance>, 0, 1);
    Function_Add("gesture_get_flick_speed", F_GetNumber<&S::flickSpeed>, 0, 1);
    Function_Add("gesture_get_double_tap_time", F_GetTime<&S::doubleTapTime>, 0, 1);
    Function_Add("gesture_get_double_tap_distance", F_GetNumber<&S::doubleTapDistance>, 0, 1);
    Function_Add("gesture_get_pinch_distance", F_GetNumber<&S::pinchDistance>, 0, 1);
    Function_Add("gesture_get_pinch_angle_towards", F_GetNumber<&S::pinchAngleTowards>, 0, 1);
    Function_Add("gesture_get_pinch_angle_away", F_GetNumber<&S::pinchAngleAway>, 0, 1);
    Function_Add("gesture_get_rotate_time", F_GetTime<&S::rotateTime>, 0, 1);
    Function_Add("gesture_get_rotate_angle", F_GetNumber<&S::rotateAngle>, 0, 1);
    Function_Add("gesture_get_tap_count", F_GetTapCount, 0, 1);
}
