// PreviewImageFile: the entry point of the first-frame preview.
#include <new>

#include "dicomcore/color/color.h"
#include "dicomcore/compressed/compressed.h"
#include "dicomcore/image/image.h"

namespace tw {
namespace {

Result<Bitmap> render(const Document& doc) {
  std::string_view photometric = doc.value(0x00280004);
  if (photometric == "RGB" || photometric == "YBR_FULL") return renderColor(doc);
  return renderMonochrome(doc);
}

}  // namespace

Result<Bitmap> previewDocument(const Document& document) {
  try {
    // A file that is no image at all (a report, a key-object note: no
    // photometric interpretation and none of Pixel Data, Float Pixel Data,
    // Double Float Pixel Data) says so, rather than that its photometric
    // interpretation is not supported. An image whose pixel data is missing
    // is still reported as incomplete by the renderers.
    if (!document.find(0x00280004) && !document.find(0x7FE00010) && !document.find(0x7FE00008) &&
        !document.find(0x7FE00009))
      return fail(ErrorCode::ImageNoPixelData);
    if (isDecodedPreviewSyntax(document.syntax)) {
      auto decoded = decodedPreviewDocument(document);
      if (!decoded) return std::unexpected(decoded.error());
      return render(*decoded);
    }
    return render(document);
  } catch (const std::bad_alloc&) {
    // The picture itself did not fit in memory (at most 64 MiB of RGBA).
    return fail(ErrorCode::ImageSize);
  } catch (...) {
    return fail(ErrorCode::CompressedDecodeFault);
  }
}

Result<Bitmap> PreviewImageFile(const std::filesystem::path& path) {
  auto document = readDocument(path);
  if (!document) return std::unexpected(document.error());
  return previewDocument(*document);
}

}  // namespace tw
