// The models handed to the OCR engine for one run.
#pragma once

#include <filesystem>
#include <vector>

#include "core/ocr/model_data.hpp"

namespace velmar {

// The bytes of every model of a run as they were proven, which the engine is to load,
// and the folder the engine names them under (nothing is read from it).
class OcrModelDir {
 public:
  OcrModelDir() = default;
  OcrModelDir(std::filesystem::path folder, std::vector<ModelData> models)
      : path_(std::move(folder)), models_(std::move(models)) {}

  // The models' one source folder, else the model root.
  const std::filesystem::path& path() const { return path_; }
  // One entry per code of the run, in its order.
  const std::vector<ModelData>& models() const { return models_; }

 private:
  std::filesystem::path path_;
  std::vector<ModelData> models_;
};

// Removes the run folders that earlier versions made below `model_root`/active and a
// killed program left: this user's, not links, no run holding them, untouched for ten
// minutes (see sweep_scratch_dirs). Errors are ignored.
void sweep_old_run_folders(const std::filesystem::path& model_root);

}  // namespace velmar
