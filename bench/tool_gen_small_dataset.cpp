// Writes COUNT small but complete DICOM files (8 × 8 pixels) in a folder tree
// of STUDIES studies (one patient each) × SERIES series, by default 2 × 4: for
// timing imports through the window, where the file count matters and the
// pixel bytes do not, and for the batches the cluster test splits into shards.
//
//   tw_gen_small_dataset OUTDIR COUNT [STUDIES SERIES]
#include <cstdio>
#include <cstdlib>

#include "app/script/script_data.h"

int main(int argc, char** argv) {
  const bool layoutGiven = argc == 5;
  if ((argc != 3 && !layoutGiven) || std::atoi(argv[2]) <= 0 ||
      (layoutGiven && (std::atoi(argv[3]) <= 0 || std::atoi(argv[4]) <= 0))) {
    std::fprintf(stderr, "usage: tw_gen_small_dataset OUTDIR COUNT [STUDIES SERIES]\n");
    return 2;
  }
  const int studies = layoutGiven ? std::atoi(argv[3]) : 2;
  const int series = layoutGiven ? std::atoi(argv[4]) : 4;
  tw::test::writeScriptDataset(argv[1], std::atoi(argv[2]), studies, series);
  return 0;
}
