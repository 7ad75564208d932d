// Skeleton sprites from files, as sprite_add reads a ".json" file's name: the JSON text, the
// atlas text beside it and the atlas pages' images under the names the atlas gives them, all in
// the save area. The input holds the JSON length and the atlas length (two 16-bit numbers,
// little-endian), the JSON, the atlas and then the bytes of every page image. A sprite that loads
// is posed over its animations and drawn, then deleted; the files go after every input.
#include "FuzzHarness.h"
#include "SkeletonPose.h"

#include <cstdio>
#include <filesystem>

#include "GameData/GameData_Canvas.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_Skeleton.h"
#include "support/SkeletonTexts.h"

using namespace fuzz;

namespace {

// A page name the harness may write as a file of the save area: a plain name in one folder.
bool PlainName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || name[0] == '.')
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

int Run(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const size_t jsonLength = input.Byte() | size_t(input.Byte()) << 8;
    const size_t atlasLength = input.Byte() | size_t(input.Byte()) << 8;
    std::string_view rest = input.Rest();
    const std::string_view json = rest.substr(0, jsonLength);
    rest.remove_prefix(json.size());
    const std::string_view atlas = rest.substr(0, atlasLength);
    rest.remove_prefix(atlas.size());
    const std::string_view image = rest;

    SaveFile("fuzz.json", json);
    SaveFile("fuzz.atlas", atlas);
    std::vector<std::string> written = {"fuzz.json", "fuzz.atlas"};
    SkAtlas pages;
    std::string error;
    if (SkAtlas_Read(atlas.data(), atlas.size(), &pages, &error))
        for (size_t i = 0; i < pages.pages.size() && i < 4; ++i)
            if (PlainName(pages.pages[i].name) && SaveFile(pages.pages[i].name.c_str(), image))
                written.push_back(pages.pages[i].name);

    const double index = CallReal("sprite_add", {Text("fuzz.json"), Real(0), Real(0), Real(0), Real(0), Real(0)});
    if (index >= 0) {
        const CSprite* sprite = Sprite_FindByIndex(static_cast<int32_t>(index));
        if (sprite != nullptr && sprite->m_skeleton != nullptr && sprite->m_skeleton->complete)
            PoseAndDraw(*sprite->m_skeleton);
        CallVoid("sprite_get_width", {Real(index)});
        CallVoid("sprite_get_bbox_right", {Real(index)});
        CallVoid("draw_sprite", {Real(index), Real(0), Real(12), Real(20)});
        CallVoid("sprite_delete", {Real(index)});
    }
    const std::string area = SaveArea();
    std::error_code ignored;
    for (const std::string& name : written)
        std::filesystem::remove(area + name, ignored);
    return 0;
}

std::string Framed(const std::string& json, const std::string& atlas, const std::vector<uint8_t>& image)
{
    std::string bytes;
    for (const size_t length : {json.size(), atlas.size()}) {
        bytes += static_cast<char>(length & 0xFF);
        bytes += static_cast<char>((length >> 8) & 0xFF);
    }
    return bytes + json + atlas + std::string(image.begin(), image.end());
}

void Seeds()
{
    CCanvas canvas(64, 64);
    canvas.Gradient(0, 0, 64, 64, 0xFF2040FFu, 0x80FF8000u);
    const std::vector<uint8_t> png = Canvas_EncodePNG(canvas);
    Seed(Framed(kTestSkeletonJson, kTestSkeletonAtlas, png));
    Seed(Framed(TestSkeletonWithMeshVertices(kTestWeightedMeshVertices), kTestSkeletonAtlas, png));
    Seed(Framed(kTestClipSkeletonJson, kTestClipSkeletonAtlas, png));
    // A page whose image is missing: the sprite loads without that page's texture.
    Seed(Framed(kTestSkeletonJson, kTestSkeletonAtlas, {}));
}

} // namespace

const FuzzTarget g_FuzzTarget = {"skeleton_files", true, Run, Seeds};
