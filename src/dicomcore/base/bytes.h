// Byte buffers and tags: the vocabulary every engine unit shares, from the
// digests up to the batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tw {

using ByteView = std::span<const std::byte>;
using ByteBuffer = std::vector<std::byte>;

// A data element tag, group in the high 16 bits.
using Tag = std::uint32_t;

}  // namespace tw
