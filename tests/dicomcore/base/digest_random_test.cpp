/*
 * Pins down the hashing, random token and staging name helpers by calling them directly, with no
 * files written.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dicomcore/base/digest.h"
#include "dicomcore/base/paths.h"
#include "dicomcore/base/random.h"

namespace tw {
namespace {

// The view borrows the text's storage, so the text must outlive it.
ByteView bytesOf(std::string_view s) { return {reinterpret_cast<const std::byte*>(s.data()), s.size()}; }

TEST(Sha256, StreamedInPiecesTheDigestEqualsTheOneOfTheWholeInEveryForm) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  Sha256 sha;
  sha.update(text.data(), 10);
  // An empty piece between the 10 and 33 byte ones must leave the digest unchanged.
  sha.update(text.data() + 10, 0);
  sha.update(text.data() + 10, text.size() - 10);
  std::array<unsigned char, 32> streamed{};
  ASSERT_TRUE(sha.finish(streamed));
  // The known digest anchors the result; the checks after it only compare forms with each other.
  EXPECT_EQ(hexText(streamed), "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
  EXPECT_EQ(hashBytes(bytesOf(text)), hexText(streamed));
  const auto digest = sha256(bytesOf(text));
  EXPECT_EQ(hexText({reinterpret_cast<const unsigned char*>(digest.data()), digest.size()}), hexText(streamed));
  EXPECT_TRUE(unusableDigest().starts_with("unavailable-"));
  // Two placeholders must differ, or two failed digests would compare as equal content.
  EXPECT_NE(unusableDigest(), unusableDigest());
}

TEST(RandomToken, TwoLowerCaseHexDigitsPerByteAndNeverTheSameTwice) {
  const std::string a = randomToken(8);
  const std::string b = randomToken(8);
  ASSERT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(randomToken(0), "");
}

TEST(StagingNames, EveryPatternIsOneAScanSkipsAndTheUsersNamesAreNot) {
  for (std::string_view name : {kStagingPattern, kEditStagingPattern, kPngStagingPattern,
                                std::string_view(".tagwright-0123abcd.partial")})
    EXPECT_TRUE(isStagingName(name)) << name;
  // Near misses, in order: no leading dot, text after the suffix, no ".partial" suffix, no
  // ".tagwright-" prefix.
  for (std::string_view name : {"tagwright-1.partial", ".tagwright-1.partial.dcm", ".tagwright-backups", "a.partial"})
    EXPECT_FALSE(isStagingName(name)) << name;
}

}  // namespace
}  // namespace tw
