// render FILE OUT.png: the first-frame preview of one file as a PNG.
#include <sys/stat.h>

#include <span>
#include <string>

#include "cli/cli.h"
#include "dicomcore/image/image.h"
#include "dicomcore/image/png_writer.h"

namespace {

int runRender(std::span<const std::string> args) {
  if (args.size() != 2) return tw::cli::usageError("render", "expected FILE OUT.png");
  // OUT is created, never replaced: a slip of the arguments (OUT naming the
  // input itself, through any of its names, or another file) must not turn
  // a DICOM file into a PNG. Anything at OUT, a link that leads nowhere
  // included, refuses the command before the input is read; the commit is a
  // hard link, so a name that appears meanwhile is refused as well.
  if (struct stat st; ::lstat(args[1].c_str(), &st) == 0)
    return tw::cli::fail(tw::Error{tw::ErrorCode::RenderOutputExists});
  auto bitmap = tw::PreviewImageFile(args[0]);
  if (!bitmap) return tw::cli::fail(bitmap.error());
  auto written = tw::writePng(args[1], *bitmap, tw::PngWriteMode::CreateExclusive);
  if (!written && written.error().code == tw::ErrorCode::PngExists)
    return tw::cli::fail(tw::Error{tw::ErrorCode::RenderOutputExists});
  if (!written) return tw::cli::fail(written.error());
  tw::cli::printJson({{"width", bitmap->width}, {"height", bitmap->height}, {"channels", bitmap->channels}});
  return tw::cli::kExitOk;
}

tw::cli::CommandRegistration reg("render", "render FILE OUT.png", &runRender);

}  // namespace
