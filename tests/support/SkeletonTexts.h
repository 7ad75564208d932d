#pragma once

#include <string>

// A small skeleton for tests: two bones ("root" and "arm", 10 pixels along the root), a slot
// showing a mesh attachment on the arm (multiplying where slot blend modes are on), a slot with
// a bounding box on the arm, and two
// animations: "turn" rotates the arm by 90 degrees over one second (linear) and fires "hit" at
// 0.5 s; "lift" moves the arm up 20 pixels over one second and fires "step" at 0.25 s.

inline const char* kTestSkeletonAtlas = "page.png\n"
                                        "size: 64, 64\n"
                                        "body\n"
                                        "  xy: 0, 0\n"
                                        "  size: 32, 32\n";

inline const char* kTestSkeletonJson = R"({
  "bones": [
    {"name": "root"},
    {"name": "arm", "parent": "root", "length": 20, "x": 10, "y": 0}
  ],
  "slots": [
    {"name": "skin", "bone": "arm", "attachment": "body", "blend": "multiply"},
    {"name": "hitbox", "bone": "arm", "attachment": "box"}
  ],
  "skins": {
    "default": {
      "skin": {"body": {"type": "mesh", "path": "body",
                        "vertices": [0, -4, 20, -4, 20, 4, 0, 4],
                        "uvs": [0, 0, 1, 0, 1, 1, 0, 1],
                        "triangles": [0, 1, 2, 2, 3, 0]}},
      "hitbox": {"box": {"type": "boundingbox", "vertices": [0, -5, 20, -5, 20, 5, 0, 5]}}
    }
  },
  "events": {"hit": {"int": 7, "float": 0.5, "string": "bang"}, "step": {}},
  "animations": {
    "turn": {
      "bones": {"arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}]}},
      "events": [{"time": 0.5, "name": "hit"}]
    },
    "lift": {
      "bones": {"arm": {"translate": [{"time": 0, "x": 0, "y": 0}, {"time": 1, "x": 0, "y": -20}]}},
      "events": [{"time": 0.25, "name": "step", "string": "left"}]
    }
  }
})";

// The mesh's plain vertices in the test skeleton, and the same mesh bound to both bones: vertex
// 0 to the root at (1, 2), vertex 1 to the arm at (5, 0), vertex 2 a quarter to the root at
// (4, 4) and three quarters to the arm at (3, 1), vertex 3 to the arm at (0, 4).
inline const char* kTestPlainMeshVertices = "\"vertices\": [0, -4, 20, -4, 20, 4, 0, 4]";
inline const char* kTestWeightedMeshVertices =
    "\"vertices\": [1, 0, 1, 2, 1,  1, 1, 5, 0, 1,  2, 0, 4, 4, 0.25, 1, 3, 1, 0.75,  1, 1, 0, 4, 1]";

// The test skeleton with its mesh's vertices replaced by `vertices`.
inline std::string TestSkeletonWithMeshVertices(const std::string& vertices)
{
    std::string json = kTestSkeletonJson;
    const std::string plain = kTestPlainMeshVertices;
    const size_t at = json.find(plain);
    if (at != std::string::npos)
        json.replace(at, plain.size(), vertices);
    return json;
}

// A skeleton with a clipping polygon, a dark colour and constraints: a 40-pixel square (region
// "yellow") clipped by an L (the square without its lower right quarter) up to its own slot; a
// 10-pixel tail after the clipping ends, centred at (30, 10); a 10-pixel dot of region "black"
// centred at (-35, 0) whose slot has a magenta dark colour. The bone "flag" (sheared, turned
// in "wave", still in "rest") and its child "pole" reach for "aim" half way; "twin" copies
// some of the flag's local values; "rider" follows a closed path. "wave" also keys the
// constraints, the tail's dark red (which leaves the yellow tail yellow) and the L's inner
// corner (up to 2 pixels up and left); "rest" draws the tail between the L and the square, so
// that the L clips it away. No attachment hangs on the constrained bones.
inline const char* kTestClipSkeletonAtlas = "page.png\nsize: 64, 64\nyellow\n  xy: 0, 0\n  size: 32, 32\n"
                                            "black\n  xy: 32, 0\n  size: 32, 32\n";
inline const char* kTestClipSkeletonJson = R"({
  "bones": [{"name": "root"}, {"name": "flag", "parent": "root", "length": 8, "shearY": 10},
            {"name": "aim", "parent": "root", "x": 30, "y": -30, "transform": "noScale"},
            {"name": "pole", "parent": "flag", "x": 8, "length": 8, "transform": "noRotationOrReflection"},
            {"name": "twin", "parent": "root", "transform": "onlyTranslation"},
            {"name": "rider", "parent": "root", "length": 5}],
  "slots": [
    {"name": "clip", "bone": "root", "attachment": "mask"},
    {"name": "body", "bone": "root", "attachment": "square"},
    {"name": "after", "bone": "root", "attachment": "tail"},
    {"name": "shade", "bone": "root", "attachment": "dot", "dark": "ff00ff"},
    {"name": "rail", "bone": "root", "attachment": "curve"}
  ],
  "ik": [{"name": "reach", "bones": ["flag", "pole"], "target": "aim", "mix": 0.5, "bendPositive": false}],
  "transform": [{"name": "copy", "order": 0, "bones": ["twin"], "target": "flag", "rotation": 15, "x": 4,
                 "rotateMix": 0.5, "shearMix": 0.25, "local": true}],
  "path": [{"name": "ride", "bones": ["rider"], "target": "rail", "position": 0.5, "rotateMode": "chainScale"}],
  "skins": {"default": {
    "clip": {"mask": {"type": "clipping", "end": "body",
                      "vertices": [-20, -20, 20, -20, 20, 0, 0, 0, 0, 20, -20, 20]}},
    "body": {"square": {"path": "yellow", "width": 40, "height": 40}},
    "after": {"tail": {"path": "yellow", "x": 30, "y": 10, "width": 10, "height": 10}},
    "shade": {"dot": {"path": "black", "x": -35, "y": 0, "width": 10, "height": 10}},
    "rail": {"curve": {"type": "path", "closed": true,
                       "vertices": [0, 0, 20, -20, 40, 0, 40, 20, 20, 40, 0, 20]}}
  }},
  "animations": {
    "wave": {"bones": {"flag": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}],
                                "shear": [{"time": 0, "x": 0, "y": 0}, {"time": 1, "x": 5, "y": 5}]}},
             "slots": {"after": {"twoColor": [{"time": 0, "light": "ffffffff", "dark": "000000"},
                                              {"time": 1, "light": "ffffffff", "dark": "ff0000"}]}},
             "deform": {"clip": {"mask": [{"time": 0}, {"time": 1, "offset": 6, "vertices": [-2, -2]}]}},
             "ik": {"reach": [{"time": 0, "mix": 0.5}, {"time": 1, "mix": 1, "bendPositive": true}]},
             "transform": {"copy": [{"time": 0.5, "rotateMix": 1, "translateMix": 0, "curve": "stepped"}]},
             "path": {"ride": {"position": [{"time": 0, "position": 0}, {"time": 1, "position": 1}],
                               "mix": [{"time": 0, "rotateMix": 1, "translateMix": 1, "curve": [0.25, 0, 0.75, 1]}]}}},
    "rest": {"bones": {"flag": {"rotate": [{"time": 0, "angle": 0}]}},
             "drawOrder": [{"time": 0, "offsets": [{"slot": "after", "offset": -1}]}]}
  }
})";
