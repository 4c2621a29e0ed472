// The digests of a file and of a document's pixel data: the identity checks
// of the batch and of the single-file save.
#include <algorithm>
#include <memory>
#include <vector>

#include "dicomcore/base/digest.h"
#include "dicomcore/document/document.h"

namespace tw {

Result<std::string> fileHash(const std::filesystem::path& path, std::uint64_t limit, const std::atomic<bool>* cancel) {
  auto file = SourceFile::open(path);
  if (!file) return fail(file.error() == FileReadFailure::NotRegular ? ErrorCode::ReadNotRegular : ErrorCode::HashSourceFile);
  Sha256 sha;
  // No bigger than the file and its end-of-file probe, and never filled
  // with zeros first: a batch hashes every source, most of them small.
  const std::size_t size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file->size() + 1, std::uint64_t{1} << 18));
  const auto buffer = std::make_unique_for_overwrite<std::byte[]>(size);
  std::uint64_t total = 0;
  std::uint64_t sinceLook = kReadChunk;  // look before the first chunk too
  for (;;) {
    if (sinceLook >= kReadChunk) {
      if (cancel && cancel->load(std::memory_order_relaxed)) return fail(ErrorCode::Cancelled);
      sinceLook = 0;
    }
    long n = file->read(buffer.get(), size);
    if (n < 0) return fail(ErrorCode::HashSourceFile);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    sinceLook += static_cast<std::uint64_t>(n);
    // A file that grew past what the caller expects is not the file it
    // knows; reading on would only spend time.
    if (total > limit) return fail(ErrorCode::HashSourceFile);
    sha.update(buffer.get(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, 32> digest{};
  if (!sha.finish(digest)) return fail(ErrorCode::HashSourceFile);
  return hexText(digest);
}

std::string pixelHash(const Document& document) {
  Sha256 sha;
  bool any = false;
  for (const Element& e : document.elements) {
    if (e.tag == 0x7FE00008 || e.tag == 0x7FE00009 || e.tag == kPixelData) {
      sha.update(e.raw.data(), e.raw.size());
      any = true;
    }
  }
  if (!any) return {};
  std::array<unsigned char, 32> digest{};
  if (!sha.finish(digest)) return unusableDigest();
  return hexText(digest);
}

}  // namespace tw
