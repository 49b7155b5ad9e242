// velmar-model-check <folder> <language>: exits 0 when <folder>/<language>.traineddata
// loads and recognises an image. A model that makes the engine abort ends this process only.
#include "core/models/model_check.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  return velmar::run_model_check(argv[1], argv[2]);
}
