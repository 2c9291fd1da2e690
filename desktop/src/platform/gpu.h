// Whether the machine can draw with a graphics processor at all.
#pragma once

#include <filesystem>

namespace quillfen::platform {

// True when dri (the kernel's folder of graphics devices) holds a render node this user may
// open. Without one, OpenGL is drawn by the processor (llvmpipe), where compositing every frame
// of the web view costs more than drawing the page without it.
bool HasGpuRenderNode(const std::filesystem::path& dri = "/dev/dri");

}  // namespace quillfen::platform
