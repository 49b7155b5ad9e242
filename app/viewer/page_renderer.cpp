#include "app/viewer/page_renderer.hpp"

#include <memory>
#include <optional>

#include "app/kit/documents.hpp"

namespace velmar {

PageRenderer pdf_page_renderer(JobEnv env, PdfDocumentInfo info, std::shared_ptr<RenderBuffers> buffers) {
  // Only the render thread calls it, so the engine needs no lock of its own.
  auto engine = std::make_shared<std::optional<PdfEngine>>();
  return [env = std::move(env), info = std::move(info), engine,
          buffers = std::move(buffers)](const RenderRequest& request) -> Result<Image> {
    if (!*engine) {
      auto bound = load_pdf_engine(env.paths);
      if (!bound) return std::unexpected(bound.error());
      *engine = std::move(*bound);
    }
    // A buffer of the same size is drawn over as it is: no new memory, no zero fill.
    Image image = buffers->take(request.key.kind);
    image.kind = PixelKind::Rgb;
    auto drawn = pdf_render_page_opaque_into(**engine, info, request.key.page, request.scale, image, PagePictures::Keep);
    if (!drawn) {
      buffers->give_back(request.key.kind, std::move(image));
      return std::unexpected(drawn.error());
    }
    return image;
  };
}

}  // namespace velmar
