// The 3D result file: a binary glTF of a unit cube, so previews have something real to parse.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "standin.h"

namespace loomhall::standin {

namespace {

// Shifts the bytes out lowest first, so the output is little-endian whatever the host's byte
// order, as binary glTF requires. 0x46546c67 is written as 67 6c 54 46.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Adds nothing when the size is already a multiple of four; a size of 5 grows to 8.
void padTo4(std::string& s, char fill) {
  while (s.size() % 4 != 0) s.push_back(fill);
}

}  // namespace

std::string MakeCubeGLB() {
  std::string bin;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of the corner number choose the sign of x, y and z, so corner 5 (binary 101)
    // is (0.5, -0.5, 0.5). The index table below depends on this numbering.
    std::array<float, 3> p{(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f};
    for (float f : p) {
      uint32_t u = 0;
      std::memcpy(&u, &f, sizeof u);
      put32(bin, u);
    }
  }
  // Six indices make one side of the cube as two triangles: 0,1,3 and 0,3,2 cover the side at z =
  // -0.5.
  const std::array<uint16_t, 36> faces{0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                       2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  for (uint16_t f : faces) {
    bin.push_back(static_cast<char>(f & 0xff));
    bin.push_back(static_cast<char>(f >> 8));
  }
  // The corners take 96 bytes and the indices 72. The index view therefore starts at offset 96,
  // and the total of 168 is already aligned.
  const size_t positions = 8 * 3 * 4;
  const size_t indices = faces.size() * 2;
  padTo4(bin, '\0');
  Json doc = {
      {"asset", {{"version", "2.0"}, {"generator", "loomhall-standin"}}},
      {"scene", 0},
      {"scenes", Json::array({{{"nodes", Json::array({0})}}})},
      {"nodes", Json::array({{{"mesh", 0}, {"name", "cube"}}})},
      {"meshes",
       Json::array(
           {{{"primitives", Json::array({{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}})}}})},
      {"buffers", Json::array({{{"byteLength", bin.size()}}})},
      {"bufferViews",
       Json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", positions}},
                    {{"buffer", 0}, {"byteOffset", positions}, {"byteLength", indices}}})},
      {"accessors", Json::array({{{"bufferView", 0},
                                  {"componentType", 5126},
                                  {"count", 8},
                                  {"type", "VEC3"},
                                  {"min", Json::array({-0.5, -0.5, -0.5})},
                                  {"max", Json::array({0.5, 0.5, 0.5})}},
                                 {{"bufferView", 1},
                                  {"componentType", 5123},
                                  {"count", faces.size()},
                                  {"type", "SCALAR"}}})},
  };
  std::string json = DumpJSON(doc);
  // Spaces keep the padded chunk valid JSON, which zero bytes would not.
  padTo4(json, ' ');
  std::string out;
  put32(out, 0x46546c67);  // "glTF"
  put32(out, 2);
  // The total counts the 12-byte file header and an 8-byte header for each chunk, so both chunks
  // must have their padding before this sum.
  put32(out, static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  put32(out, static_cast<uint32_t>(json.size()));
  put32(out, 0x4e4f534a);  // "JSON"
  out += json;
  put32(out, static_cast<uint32_t>(bin.size()));
  put32(out, 0x004e4942);  // "BIN"
  out += bin;
  return out;
}

}  // namespace loomhall::standin
