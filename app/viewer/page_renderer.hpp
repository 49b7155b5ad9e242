// The render thread's renderer over the PDF engine.
#pragma once

#include <memory>

#include "app/viewer/render_worker.hpp"
#include "core/job_env.hpp"

namespace velmar {

// Binds the PDF engine at the first rendering that finds it (a failure is tried again at
// the next one) and renders the unrotated page at the request's scale, opaque RGB, into a
// buffer taken from `buffers` (one of a failed rendering goes back there).
PageRenderer pdf_page_renderer(JobEnv env, PdfDocumentInfo info, std::shared_ptr<RenderBuffers> buffers);

}  // namespace velmar
