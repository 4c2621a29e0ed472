// Cancellation of scan, preview and execute through the caller's flag. The
// flag is flipped from inside the run (the progress observer, or the file
// system after a number of links), so where it lands does not depend on time.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

constexpr std::string_view kCancelled = "操作已取消，未写入任何文件";

// Sets the flag once `after` outputs have been linked into place.
class CancellingFileSystem : public OutputFileSystem {
 public:
  CancellingFileSystem(std::atomic<bool>& flag, int after) : flag_(flag), after_(after) {}
  int linkAt(const Folder& folder, const std::string& from, const std::string& to) override {
    int rc = OutputFileSystem::linkAt(folder, from, to);
    if (rc == 0 && ++links_ >= after_) flag_.store(true);
    return rc;
  }

 private:
  std::atomic<bool>& flag_;
  int after_;
  std::atomic<int> links_{0};
};

class Cancel : public EngineTest {
 protected:
  static constexpr int kFiles = 24;
  void putFiles() {
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%02d.dcm", i);
      put(name, ctFile({.patientId = "P" + std::to_string(i)}));
    }
  }
  // Observer that sets the flag when `phase` reaches `done` files.
  static ProgressObserver flipAt(std::atomic<bool>& flag, EnginePhase phase, std::uint64_t done) {
    return [&flag, phase, done](EnginePhase p, std::uint64_t d, std::uint64_t) {
      if (p == phase && d == done) flag.store(true);
    };
  }
};

TEST_F(Cancel, ExecuteStopsAfterTheFilesInHandAndReportsWhatWasWritten) {
  putFiles();
  struct Case {
    unsigned workers;
    int links;
  };
  for (Case c : {Case{1, 5}, Case{3, 5}, Case{3, 1}}) {
    SCOPED_TRACE("workers " + std::to_string(c.workers) + ", cancel after " + std::to_string(c.links));
    fs::remove_all(out);
    std::atomic<bool> flag{false};
    Engine engine(EngineOptions{.fileSystem = std::make_shared<CancellingFileSystem>(flag, c.links),
                                .workers = c.workers});
    std::string id = scanSources(engine);
    JobRequest req = request(id, {setRule("r1", "00100020", "X")});
    ASSERT_TRUE(engine.Preview(req, &flag));
    auto result = asJson(engine.Execute(req, &flag));
    ASSERT_TRUE(result) << result.error().message();
    const nlohmann::json& r = *result;

    EXPECT_EQ(r["cancelled"], true);
    EXPECT_EQ(r["failed"], 0);
    const int written = r["succeeded"].get<int>();
    // Only the files actually handled count, not the ones never started.
    EXPECT_EQ(r["processed"], written);
    if (c.workers == 1) {
      EXPECT_EQ(written, c.links);
    } else {
      // The files already handed to the workers finish; nothing more starts.
      EXPECT_GE(written, c.links);
      EXPECT_LE(written, c.links + static_cast<int>(c.workers) + 1);
    }
    // The written files are the leading run of the plan, in plan order, and
    // exactly what is on disk; nothing is left half-written.
    ASSERT_EQ(r["files"].size(), static_cast<std::size_t>(written));
    std::vector<fs::path> expected;
    for (int i = 0; i < written; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%02d.dcm", i);
      EXPECT_EQ(r["files"][static_cast<std::size_t>(i)]["relativePath"], name);
      expected.push_back(out / name);
    }
    EXPECT_EQ(filesUnder(out, [](const std::string& n) { return n.ends_with(".dcm"); }), expected);
    for (const fs::path& p : expected) {
      auto copy = readDocument(p);
      ASSERT_TRUE(copy) << p;
      EXPECT_EQ(copy->value(0x00100020), "X");
    }
    EXPECT_TRUE(partials(out).empty());

    // The report is the record, cancelled included.
    ASSERT_EQ(reports(out).size(), 1u);
    auto report = nlohmann::json::parse(std::ifstream(reports(out)[0]));
    EXPECT_EQ(report["cancelled"], true);
    EXPECT_EQ(report["succeeded"], written);
    EXPECT_EQ(report["reportPath"], reports(out)[0].string());
  }
}

TEST_F(Cancel, ScanAndPreviewCancelledWriteNothingAndKeepTheSession) {
  putFiles();
  std::atomic<bool> flag{false};
  Engine engine(EngineOptions{.progress = flipAt(flag, EnginePhase::Scan, 3), .workers = 2});
  std::atomic<bool> never{false};
  auto first = asJson(engine.Scan({src.string()}, true, &never));
  ASSERT_TRUE(first);
  const std::string id = (*first)["scanId"];

  // A cancelled scan fails and leaves the session it would have replaced.
  flag.store(false);
  EXPECT_TRUE(failsWith(engine.Scan({src.string()}, true, &flag), ErrorCode::Cancelled, kCancelled));
  EXPECT_TRUE(engine.CommonTags(id, ""));

  // A cancelled preview fails and leaves no approval behind.
  flag.store(false);
  engine.setProgressObserver(flipAt(flag, EnginePhase::Preview, 2));
  JobRequest req = request(id, {setRule("r1", "00100020", "X")});
  ASSERT_TRUE(engine.Preview(req));
  EXPECT_TRUE(failsWith(engine.Preview(req, &flag), ErrorCode::Cancelled, kCancelled));
  EXPECT_TRUE(failsWith(engine.Execute(req), ErrorCode::ExecuteNotApproved, "请先预览，并保持规则及输出设置与预览一致"));

  // Cancelled while the sources are re-checked: nothing written either.
  ASSERT_TRUE(engine.Preview(req));
  std::atomic<bool> set{true};
  EXPECT_TRUE(failsWith(engine.Execute(req, &set), ErrorCode::Cancelled, kCancelled));
  EXPECT_FALSE(fs::exists(out));

  // A flag set too late to stop anything does not mark the run cancelled.
  flag.store(false);
  engine.setProgressObserver(flipAt(flag, EnginePhase::Execute, kFiles));
  ASSERT_TRUE(engine.Preview(req, &flag));
  auto whole = asJson(engine.Execute(req, &flag));
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)["cancelled"], false);
  EXPECT_EQ((*whole)["succeeded"], kFiles);
}

// The write tells its total before the first file is read (a display shows
// "0 / N" and its cancel at once, not "0 / 0" until a file is done); a
// cancel at that moment writes nothing and counts nothing as processed.
TEST_F(Cancel, ExecuteAnnouncesItsTotalFirstAndCanBeCancelledThere) {
  putFiles();
  std::atomic<bool> flag{false};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  Engine engine(EngineOptions{.workers = 1});
  std::string id = scanSources(engine);
  JobRequest req = request(id, {setRule("r1", "00100020", "X")});
  ASSERT_TRUE(engine.Preview(req));
  engine.setProgressObserver([&](EnginePhase phase, std::uint64_t done, std::uint64_t total) {
    if (phase != EnginePhase::Execute) return;
    seen.emplace_back(done, total);
    if (done == 0) flag.store(true);
  });
  auto result = asJson(engine.Execute(req, &flag));
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), (std::pair<std::uint64_t, std::uint64_t>{0, kFiles}));
  EXPECT_EQ((*result)["cancelled"], true);
  EXPECT_EQ((*result)["processed"], 0);
  EXPECT_EQ((*result)["succeeded"], 0);
  EXPECT_TRUE(filesUnder(out, [](const std::string&) { return true; }).empty());
}

}  // namespace
}  // namespace tw
