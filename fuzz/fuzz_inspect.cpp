// Bytes in, rows or a message out: the inspection core over arbitrary
// input. Every outcome must be a preview or an error with a fixed message;
// a crash, hang, leak or out-of-bounds read is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dicomcore/inspect/inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::ByteView bytes(reinterpret_cast<const std::byte*>(data), size);
  auto preview = tw::inspectBytes(bytes, "/fuzz/input.dcm");
  if (preview) {
    if (preview->Rows.size() > tw::kMaxElements) std::abort();
    for (const auto& row : preview->Rows) {
      // A value is one capped line: the cap plus the cut suffix at most.
      if (row.Value.size() > tw::kMaxDisplayChars * 4 + tw::kTruncatedSuffix.size()) std::abort();
      if (row.Depth < 0 || row.Depth > tw::kMaxDepth) std::abort();
    }
  } else if (preview.error().message().empty()) {
    std::abort();
  }
  return 0;
}
