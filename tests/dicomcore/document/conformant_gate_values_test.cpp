// The gate copies no value into the parser's elements: it only steps over
// them, and loads the few it needs (the meta group's length and syntax,
// private creators) when the parser asks. Its verdict must be the one of a
// parse that copies every value, and of one that copies the short ones, on
// every fuzz seed, every truncation of it and every single-byte change, and
// on files with private creators.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "dicomcore/document/conformant_gate.h"
#include "dicomcore/document/document.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

using namespace tw::test;
namespace fs = std::filesystem;

constexpr std::uint32_t kEveryValue = std::numeric_limits<std::uint32_t>::max() - 1;
constexpr std::uint32_t kShortValues = 4096;

// Empty when the three verdicts agree, else what each said.
std::string disagreement(const Bytes& bytes) {
  const ByteView view(bytes);
  const bool none = detail::conformantParse(view, false).has_value();
  const bool shortOnes = detail::conformantParseLoading(view, kShortValues).has_value();
  const bool every = detail::conformantParseLoading(view, kEveryValue).has_value();
  if (none == every && shortOnes == every) return {};
  return "no copies " + std::to_string(none) + ", short values " + std::to_string(shortOnes) + ", every value " +
         std::to_string(every);
}

// The file, each of its proper prefixes, and the file with each byte
// changed in turn (all bits flipped).
void expectSameVerdicts(const std::string& name, const Bytes& file, int& passes) {
  if (std::string d = disagreement(file); !d.empty()) ADD_FAILURE() << name << ": " << d;
  passes += detail::conformantParse(ByteView(file), false).has_value();
  for (std::size_t n = 0; n < file.size(); ++n) {
    const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    if (std::string d = disagreement(prefix); !d.empty()) ADD_FAILURE() << name << " cut to " << n << ": " << d;
  }
  for (std::size_t at = 0; at < file.size(); ++at) {
    Bytes changed = file;
    changed[at] ^= std::byte{0xFF};
    if (std::string d = disagreement(changed); !d.empty()) ADD_FAILURE() << name << " byte " << at << ": " << d;
  }
}

// Files where the values the parser reads for itself are needed: private
// creators (in implicit VR the creator is the key to the private
// dictionary), the meta group's length, a sequence of UN.
std::vector<std::pair<std::string, Bytes>> builtFiles() {
  // A defined-length value that starts an item longer than itself, under a
  // tag the private dictionary lists as a sequence for the known creator.
  const Bytes notAnItem = itemHeader(0xFFFEE000, 100);
  DicomBuilder knownCreator(kImplicit);
  knownCreator.el(0x00090010, "LO", "CARDIO-D.R. 1.0").raw(implicitEl(0x00091040, notAnItem));
  DicomBuilder unknownCreator(kImplicit);
  unknownCreator.el(0x00090010, "LO", "NO SUCH CREATOR").raw(implicitEl(0x00091040, notAnItem));
  DicomBuilder privateExplicit(kExplicit);
  privateExplicit.el(0x00100010, "PN", "Doe^Jane")
      .el(0x00290010, "LO", "SIEMENS CSA HEADER")
      .elBytes(0x00291010, "OB", toBytes("0123456789"))
      .seq(0x00291020, {explicitEl(0x00080100, "SH", padded("SH", "CODE"))});
  DicomBuilder unSequence(kExplicit);
  unSequence.raw(unSequence.unSequence(0x00091001, {implicitEl(0x00080100, padded("SH", "CODE"))}));
  return {{"implicit, known private creator", knownCreator.bytes()},
          {"implicit, unknown private creator", unknownCreator.bytes()},
          {"explicit private elements", privateExplicit.bytes()},
          {"UN sequence of undefined length", unSequence.bytes()}};
}

TEST(ConformantGateValues, VerdictsAreThoseOfAParseThatCopiesEveryValue) {
#if defined(__SANITIZE_ADDRESS__)
  // Three parses of every cut and change of every seed take far longer than
  // the test's time under the sanitizer; the release build runs it whole.
  GTEST_SKIP() << "too slow under the address sanitizer";
#endif
  int passes = 0;
  std::vector<fs::path> seeds;
  for (const auto& entry : fs::recursive_directory_iterator(TW_FUZZ_SEEDS_DIR))
    if (entry.is_regular_file()) seeds.push_back(entry.path());
  ASSERT_FALSE(seeds.empty());
  for (const fs::path& seed : seeds) expectSameVerdicts(seed.filename().string(), readFile(seed), passes);
  for (const auto& [name, bytes] : builtFiles()) expectSameVerdicts(name, bytes, passes);
  // The check means something only when files on both sides of the gate
  // are among them.
  EXPECT_GT(passes, 5);
}

}  // namespace
}  // namespace tw
