// render FILE OUT.png: the first-frame preview of one file as a PNG.
#include <span>
#include <string>

#include "cli/cli.h"
#include "dicomcore/image/image.h"
#include "dicomcore/image/png_writer.h"

namespace {

int runRender(std::span<const std::string> args) {
  if (args.size() != 2) return tw::cli::usageError("render", "expected FILE OUT.png");
  auto bitmap = tw::PreviewImageFile(args[0]);
  if (!bitmap) return tw::cli::fail(bitmap.error());
  // An output argument replaces what is there, as cp or a compiler's -o do;
  // the write is staged and renamed, so a failure leaves the old file intact.
  auto written = tw::writePng(args[1], *bitmap, tw::PngWriteMode::Replace);
  if (!written) return tw::cli::fail(written.error());
  tw::cli::printJson({{"width", bitmap->width}, {"height", bitmap->height}, {"channels", bitmap->channels}});
  return tw::cli::kExitOk;
}

tw::cli::CommandRegistration reg("render", "render FILE OUT.png", &runRender);

}  // namespace
