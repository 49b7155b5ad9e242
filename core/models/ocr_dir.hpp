// The model folder handed to the OCR engine for one run.
#pragma once

#include <filesystem>
#include <vector>

#include "core/ocr/model_data.hpp"
#include "core/util/fd.hpp"

namespace velmar {

// Either a source folder of the store (nothing to clean up) or this run's own folder
// below "active", filled with links to the chosen models and removed with the object;
// with the bytes of every model as they were proven, which the engine is to load.
class OcrModelDir {
 public:
  OcrModelDir() = default;
  OcrModelDir(std::filesystem::path source_folder, std::vector<ModelData> models)
      : path_(std::move(source_folder)), models_(std::move(models)) {}
  OcrModelDir(OcrModelDir&& other) noexcept = default;
  OcrModelDir& operator=(OcrModelDir&& other) noexcept;
  ~OcrModelDir() { release(); }

  const std::filesystem::path& path() const { return path_; }
  // True when the folder is this run's own and goes away with the object.
  bool is_run_folder() const { return lock_.valid(); }
  // One entry per code of the run, in its order.
  const std::vector<ModelData>& models() const { return models_; }

 private:
  friend class ModelStore;
  OcrModelDir(std::filesystem::path run_folder, UniqueFd lock, std::vector<ModelData> models)
      : path_(std::move(run_folder)), models_(std::move(models)), lock_(std::move(lock)) {}
  void release();
  std::filesystem::path path_;
  std::vector<ModelData> models_;
  UniqueFd lock_;  // the run folder, opened and locked while the run lives
};

}  // namespace velmar
