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
