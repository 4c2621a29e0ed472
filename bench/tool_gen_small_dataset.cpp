// Writes COUNT small but complete DICOM files (8 × 8 pixels) in a folder tree
// of 2 studies × 4 series, for timing imports through the window, where the
// file count matters and the pixel bytes do not.
//
//   tw_gen_small_dataset OUTDIR COUNT
#include <cstdio>
#include <cstdlib>

#include "app/script/script_data.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: tw_gen_small_dataset OUTDIR COUNT\n");
    return 2;
  }
  tw::test::writeScriptDataset(argv[1], std::atoi(argv[2]), 2, 4);
  return 0;
}
