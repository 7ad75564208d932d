#pragma once
// A recording device given to the whole renderer (batch, textures, render state and state
// manager), with the built-in shaders made. Script vertex formats come in through the renderer's
// hook table from a small list the tests fill.

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "Backend/Null/Null_Device.h"
#include "Code/Object.h"
#include "Graphics/GR_Device.h"
#include "Graphics/GR_Hooks.h"
#include "Graphics/GR_State.h"
#include "Graphics/GR_StateManager.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/VertexBuilder.h"

class BatchTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Records of one kind, oldest first.
    std::vector<DevCallRecord> Calls(DevCall call) const;
    // Every record of the kinds given, in order.
    std::vector<DevCall> Sequence(std::initializer_list<DevCall> kinds) const;
    // A small opaque texture, number n (1 to 3); made on first use, freed at the end.
    GRTexture* Texture(int n);
    // The device view a texture is sampled through (made when missing).
    CDevTexture* ViewOf(GRTexture* texture);

    CRecordingDevice m_device{640, 480};
    GRTexture* m_textures[4] = {};
    // Script-made vertex formats known to the hook table.
    static std::vector<std::pair<uint32_t, GRUserFormatInfo>> s_formats;

    // For built-ins that hand arrays to scripts: the collector's objects before a case, and the
    // arrays made since freed after it.
    void NoteObjectsBefore();
    void FreeArraysMadeSince();

private:
    std::unordered_set<ZVObjectBase*> m_objectsBefore;
};
