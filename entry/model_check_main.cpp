// velmar-model-check <folder> <language> <parent pid> <address space>: exits 0 when
// <folder>/<language>.traineddata loads and recognises an image. A model that makes the
// engine abort ends this process only.
#include "core/models/model_check.hpp"

int main(int argc, char** argv) { return velmar::model_check_program(argc, argv); }
