// Compress: identical streams merged, unreachable objects dropped, objects renumbered,
// stored streams Flate-compressed, and the result written in the compact form (object
// streams and a cross-reference stream). Images are not re-encoded. When the rewrite is
// not smaller, the input's bytes are written unchanged.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/pdf/object.hpp"

namespace velmar {

// Writes the compressed document to `output` and answers the bytes saved (0 when the
// input was copied). Progress "deduplicating", "writing", "done" (1-3 of 3);
// cancellation is seen before the first two and then nothing is written.
Result<std::uint64_t> compress_pdf(const std::filesystem::path& input, const std::filesystem::path& output,
                                   const JobContext& ctx);

// Replaces every stream by the lowest-numbered stream equal to it (same dictionary
// entries in the same stored order, same bytes, same compression permission) and
// rewrites the references reachable from the trailer; answers how many were merged.
std::size_t merge_duplicate_streams(Document& doc);

}  // namespace velmar
