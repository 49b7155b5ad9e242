#include "app/viewer/page_renderer.hpp"

#include <memory>
#include <optional>

#include "app/kit/documents.hpp"

namespace velmar {

PageRenderer pdf_page_renderer(JobEnv env, PdfDocumentInfo info) {
  // Only the render thread calls it, so the engine needs no lock of its own.
  auto engine = std::make_shared<std::optional<PdfEngine>>();
  return [env = std::move(env), info = std::move(info), engine](const RenderRequest& request) -> Result<Image> {
    if (!*engine) {
      auto bound = load_pdf_engine(env.paths);
      if (!bound) return std::unexpected(bound.error());
      *engine = std::move(*bound);
    }
    Image image{0, 0, PixelKind::Rgb, {}};
    auto drawn = pdf_render_page_opaque_into(**engine, info, request.key.page, request.scale, image, PagePictures::Keep);
    if (!drawn) return std::unexpected(drawn.error());
    return image;
  };
}

}  // namespace velmar
