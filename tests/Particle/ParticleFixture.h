#pragma once
// Shared set-up of the particle tests: empty type and system tables, no room, an older game
// (no layers) unless the test says otherwise, and the debug console's text captured.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "Base/Console.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Main.h"
#include "Support/Support_Random.h"
#include "support/OutputCapture.h"

class ParticleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Version2Runtime = false;
        g_CurrentRoom = nullptr;
        ParticleType_DestroyAll();
        ParticleSystem_DestroyAll();
        Random_SetSeed(1234);
        m_capture = new COutputCapture(STDOUT_FILENO);
    }
    void TearDown() override
    {
        Console();
        // The captured text holds the failure messages too: they show when the test failed.
        if (HasFailure())
            std::fwrite(m_text.data(), 1, m_text.size(), stderr);
        ParticleType_DestroyAll();
        ParticleSystem_DestroyAll();
        g_Version2Runtime = false;
        g_CurrentRoom = nullptr;
    }
    // What the debug console printed since the last call.
    std::string Console()
    {
        std::string text = m_capture->Finish();
        delete m_capture;
        m_capture = new COutputCapture(STDOUT_FILENO);
        m_text += text;
        return text;
    }
    ~ParticleTest() override { delete m_capture; }

    CParticleType* NewType(int32_t* id)
    {
        *id = ParticleType_Create();
        return ParticleType_Find(*id);
    }
    const CParticle& P(int32_t system, size_t i) { return ParticleSystem_Find(system)->particles.at(i); }

    COutputCapture* m_capture = nullptr;
    std::string m_text;
};
