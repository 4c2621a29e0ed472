// A source swapped after its preview for a FIFO or a link to /dev/zero: the
// run never blocks or streams for ever. Swapped before execute, the
// pre-check stops the run with nothing written; swapped after the first file
// was written (from the progress observer, so the moment does not depend on
// time), that one file fails with "不是普通文件" and the rest stands. Each
// run is awaited at most a bound in a child process.
#include <sys/stat.h>

#include <functional>

#include "engine_test_support.h"
#include "support/bounded_child.h"

namespace tw {
namespace {

using namespace tw::test;

class SpecialSources : public EngineTest {};

TEST_F(SpecialSources, SwappedSourcesFailWithoutBlocking) {
  struct Swap {
    const char* name;
    std::function<void(const fs::path&)> put;
  };
  const Swap swaps[] = {
      {"FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  struct When {
    const char* name;
    bool afterFirstFile;
    std::string expected;
  };
  const When whens[] = {
      {"before execute", false, "error 源文件在预览后已改变，请重新扫描预览; written 0"},
      {"after the first file", true, "processed 2, succeeded 1, failed 1: b.dcm 不是普通文件; written 1"},
  };
  for (const Swap& swap : swaps) {
    for (const When& when : whens) {
      SCOPED_TRACE(std::string(swap.name) + " " + when.name);
      fs::remove_all(src);
      fs::remove_all(out);
      put("a.dcm", ctFile({.patientId = "A"}));
      const fs::path b = put("b.dcm", ctFile({.patientId = "B"}));
      auto answer = inBoundedChild([&] {
        auto replace = [&] {
          fs::remove(b);
          swap.put(b);
        };
        ProgressObserver observer = [&](EnginePhase phase, std::uint64_t done, std::uint64_t) {
          if (when.afterFirstFile && phase == EnginePhase::Execute && done == 1) replace();
        };
        Engine engine(EngineOptions{.progress = observer, .workers = 1});
        auto scan = asJson(engine.Scan({src.string()}, true));
        if (!scan) return std::string("scan failed");
        JobRequest req = request((*scan)["scanId"].get<std::string>(), {setRule("r1", "00100020", "X")});
        if (!engine.Preview(req)) return std::string("preview failed");
        if (!when.afterFirstFile) replace();
        auto result = asJson(engine.Execute(req));
        const std::size_t written =
            filesUnder(out, [](const std::string& n) { return n.ends_with(".dcm"); }).size();
        if (!result) return "error " + std::string(result.error().message()) + "; written " + std::to_string(written);
        const nlohmann::json& r = *result;
        std::string text = "processed " + r["processed"].dump() + ", succeeded " + r["succeeded"].dump() +
                           ", failed " + r["failed"].dump() + ":";
        for (const auto& f : r["failures"])
          text += " " + f["fileName"].get<std::string>() + " " + f["reason"].get<std::string>();
        return text + "; written " + std::to_string(written);
      });
      ASSERT_TRUE(answer.has_value()) << "no answer: execute blocked or crashed";
      EXPECT_EQ(*answer, when.expected);
      EXPECT_TRUE(partials(out).empty());
    }
  }
}

}  // namespace
}  // namespace tw
