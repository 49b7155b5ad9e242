// How the viewer reaches the renderer's textures: upload on the interface thread, release,
// and the renderer's largest texture side. The window fills it; tests give a stand-in.
#pragma once

#include <cstdint>
#include <functional>

#include "app/viewer/texture_cache.hpp"
#include "core/image/image.hpp"

namespace velmar {

struct TextureBackend {
  // A texture of that size without content: linear filtering, clamped to the edge, no
  // mipmaps; 0 when none could be made.
  std::function<TextureHandle(std::uint32_t width, std::uint32_t height)> create;
  // Rows [first_row, first_row + rows) of the RGB image into the texture made for its size
  // (opaque), so a large rendering can arrive over several frames.
  std::function<void(TextureHandle, const Image&, std::uint32_t first_row, std::uint32_t rows)> upload_rows;
  std::function<void(TextureHandle)> release;
  std::uint32_t max_side = kMaxTextureSide;
};

}  // namespace velmar
