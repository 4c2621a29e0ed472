// PNG export of preview bitmaps and window screenshots.
#pragma once

#include <filesystem>

#include "dicomcore/color/color.h"
#include "dicomcore/document/document.h"

namespace tw {

// 8-bit grey for channels 1, 8-bit RGBA for channels 4. Fails with PngEncode
// for any other bitmap (wrong channel count, size not width*height*channels,
// empty) or when the encoder fails.
Result<ByteBuffer> encodePng(const Bitmap& bitmap);

enum class PngWriteMode {
  CreateExclusive,  // fail with PngExists when anything is at the path
  Replace,          // atomically replace what is there (a link itself, not its target)
};

// Writes the bytes under `path` with permission bits 0600: staged in a
// ".tagwright-png-*.partial" file created exclusively in the same folder,
// synced, read back and compared, then given its final name by a hard link
// (CreateExclusive) or a rename (Replace), and the folder synced (see
// durable.h). The staging file is removed on every path; a failure before
// the commit leaves whatever was at `path` untouched, a failed folder sync
// after it is reported as PngWrite. Errors: PngWrite, PngExists.
Status writeFileBytes(const std::filesystem::path& path, ByteView bytes, PngWriteMode mode);

// encodePng followed by writeFileBytes.
Status writePng(const std::filesystem::path& path, const Bitmap& bitmap, PngWriteMode mode);

}  // namespace tw
