// Game preparation: the steps run in their order, each under its owner, and the first one that
// fails stops preparation with its own text in the message box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Backend/Dialog/Dialog.h"
#include "Run/Run_Prepare.h"

namespace {

// Takes the place of the real message box while a test runs: each request's text is kept in order,
// so a test can check both how many messages appeared and what they said.
class CRecordedMessages : public CDialogBackend
{
public:
    int Show(const DialogRequest& request) override
    {
        // A null text is stored as an empty string, because building a std::string from null is
        // undefined; the message still counts.
        texts.push_back(request.text != nullptr ? request.text : "");
        return request.defaultButton;
    }
    std::vector<std::string> texts;
};

std::vector<int> s_ran;
// No step has the number -1, so with this value every step succeeds.
int s_failing = -1;

// The step number is a template argument because the table holds plain function pointers, which
// carry no data of their own. The number is recorded before the result is returned, so a failing
// step also appears in s_ran.
template <int N>
bool Step()
{
    s_ran.push_back(N);
    return N != s_failing;
}

// Entry i must be Step<i>: the tests compare the numbers in s_ran with PrepareStep values.
const PrepareStepFn kSteps[PrepareStep_Count] = {Step<0>, Step<1>, Step<2>, Step<3>, Step<4>, Step<5>,
                                                 Step<6>, Step<7>, Step<8>, Step<9>, Step<10>};

class PrepareTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // All owners are saved before any is replaced, so TearDown can put them back for later
        // tests.
        for (int i = 0; i < PrepareStep_Count; ++i)
            m_saved[i] = Prepare_GetStep(static_cast<PrepareStep>(i));
        for (int i = 0; i < PrepareStep_Count; ++i)
            Prepare_SetStep(static_cast<PrepareStep>(i), kSteps[i]);
        Dialog_SetBackend(&m_messages);
        s_ran.clear();
        s_failing = -1;
    }
    void TearDown() override
    {
        // The backend is detached here because m_messages is destroyed with the fixture.
        Dialog_SetBackend(nullptr);
        for (int i = 0; i < PrepareStep_Count; ++i)
            Prepare_SetStep(static_cast<PrepareStep>(i), m_saved[i]);
    }

    CRecordedMessages m_messages;
    PrepareStepFn m_saved[PrepareStep_Count] = {};
};

TEST_F(PrepareTest, TheStartUpOwnersCoverEveryStepTheEngineBuilds)
{
    // SetUp installed the recording steps, which are all non-null; without this reset the checks
    // below would pass on those.
    Prepare_ResetSteps();
    for (PrepareStep step : {PrepareStep_Extensions, PrepareStep_Constants, PrepareStep_Scripts, PrepareStep_TimeLines,
                             PrepareStep_Objects, PrepareStep_Rooms, PrepareStep_Graphics})
        EXPECT_NE(Prepare_GetStep(step), nullptr) << Prepare_GetStepInfo(step).name;
}

TEST_F(PrepareTest, StepsRunInOrderAndTheFirstFailureShowsItsText)
{
    ASSERT_TRUE(PrepareGame());
    // Audio groups (9) are skipped only without audio; every step ran once, in order.
    std::vector<int> all;
    for (int i = 0; i < PrepareStep_Count; ++i)
        all.push_back(i);
    // With 11 steps and 10 recorded, the expected list becomes 0 to 8, then 10. If a different
    // step was missing, the comparison still fails.
    if (s_ran.size() == all.size() - 1)
        all.erase(all.begin() + PrepareStep_AudioGroups);
    EXPECT_EQ(s_ran, all);
    EXPECT_TRUE(m_messages.texts.empty());

    struct Case
    {
        int step;
        const char* text; // null: the result is not checked and preparation goes on
    };
    const Case cases[] = {
        {PrepareStep_Extensions, "Failed to prepare extension packages."},
        {PrepareStep_Constants, "Failed to define the constants."},
        {PrepareStep_Scripts, "Failed to compile the scripts."},
        {PrepareStep_TimeLines, "Failed to compile the actions in the time lines."},
        {PrepareStep_Objects, "Failed to compile the actions in the objects."},
        {PrepareStep_Rooms, nullptr},
        {PrepareStep_Audio, nullptr},
        {PrepareStep_Sequences, "Failed to prepare Sequences"},
        {PrepareStep_Graphics, nullptr},
    };
    for (const Case& c : cases) {
        // Both lists carry over between cases; an earlier message would break the count of one
        // below.
        s_ran.clear();
        m_messages.texts.clear();
        s_failing = c.step;
        const bool prepared = PrepareGame();
        if (c.text == nullptr) {
            EXPECT_TRUE(prepared) << c.step;
            EXPECT_TRUE(m_messages.texts.empty()) << c.step;
            continue;
        }
        EXPECT_FALSE(prepared) << c.step;
        ASSERT_EQ(m_messages.texts.size(), 1u) << c.step;
        EXPECT_EQ(m_messages.texts[0], c.text);
        ASSERT_FALSE(s_ran.empty());
        EXPECT_EQ(s_ran.back(), c.step) << "no step after the failing one runs";
    }
}

} // namespace
