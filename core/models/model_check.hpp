// Proof that a model loads before the program's own engine gets it: a short-lived child
// process loads the very bytes with the recognition engine and recognises a tiny image,
// so that a model that makes the engine abort ends that child and never the program.
// The child has an address-space limit fitting the model, writes no core file and dies
// with the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/ocr/model_data.hpp"
#include "core/util/process.hpp"

namespace velmar {

// The file name of the check program, installed beside the executable.
inline constexpr std::string_view kModelCheckProgram = "velmar-model-check";
// A check that used this much processor time, or still runs after this much wall time
// (a busy machine stretches a check's wall time many times over), counts as failed.
inline constexpr std::chrono::milliseconds kModelCheckCpuLimit{60'000};
inline constexpr std::chrono::milliseconds kModelCheckWallLimit{360'000};
// Checks of earlier versions linked the model into a folder of this name in the
// temporary folder; one a killed program left is swept at start-up.
inline constexpr std::string_view kModelCheckDirPrefix = "velmar-model-check-";
// The check program's exit status when the program that started it was already gone.
inline constexpr int kModelCheckParentGone = 4;

// Checks a model's bytes; `shown` is the name its errors give. Config "{shown} is not a
// loadable traineddata file: {reason}" when they do not load, Cancelled when the token
// is set meanwhile.
using ModelCheck = std::function<Status(std::string_view model, const std::filesystem::path& shown,
                                        const CancelToken& cancel)>;

// The check in a child process running `program` (an absolute path), within `limits`.
ModelCheck model_check_in_child(std::filesystem::path program,
                                ChildLimits limits = {kModelCheckCpuLimit, kModelCheckWallLimit});
// model_check_in_child of kModelCheckProgram beside the running executable.
ModelCheck default_model_check();

// The address space the check child may use for a model of `model_bytes` (sizes over
// kMaxModelBytes count as that): room for the engine and eight times the model.
std::uint64_t model_check_address_space(std::uint64_t model_bytes);

// The check program: `velmar-model-check <parent pid> <address space>`, the model on its
// standard input (at most kMaxModelBytes). Takes its limits (no core file, death with
// the parent, the address space), exits kModelCheckParentGone when its parent is no
// longer the given one, then reads the model and runs run_model_check.
int model_check_program(int argc, const char* const* argv);

// The check program's own work: loads the model from `bytes` and recognises a tiny
// image; 0 when both worked.
int run_model_check(std::string bytes);

// Removes the check folders in `temp_dir` that a killed program left: this user's, not
// links, no check holding them, untouched for longer than any check runs (see
// sweep_scratch_dirs). Errors are ignored.
void sweep_model_check_dirs(const std::filesystem::path& temp_dir);

}  // namespace velmar
