// How the viewer reaches the renderer's textures: upload on the interface thread, release,
// and the renderer's largest texture side. The window fills it; tests give a stand-in.
#pragma once

#include <cstdint>
#include <functional>

#include "app/viewer/texture_cache.hpp"
#include "core/pdf/document.hpp"

namespace velmar {

struct TextureBackend {
  // Linear filtering, clamped to the edge, no mipmaps; 0 when no texture could be made.
  std::function<TextureHandle(const RgbaImage&)> upload;
  std::function<void(TextureHandle)> release;
  std::uint32_t max_side = kMaxTextureSide;
};

}  // namespace velmar
