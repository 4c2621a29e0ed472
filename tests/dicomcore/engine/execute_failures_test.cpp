// Per-file failures of execution, made through a file system that fails one
// chosen step for one chosen output; every other file must still be written.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <mutex>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

enum class Step {
  None, MakeDirectory, CreateTemp, Write, Sync, Close, Link, FolderSync,
  ReportCreate, ReportWrite, ReportFolderSync, CorruptValue, CorruptPixels
};

// Fails `step` (with EIO) whenever it concerns a path containing `victim`.
// The report is staged in the output root, where no output of these
// fixtures lies, and linked under its "tagwright-report-" name. Links,
// folder syncs and the report's link are recorded in order.
class FailingFileSystem : public OutputFileSystem {
 public:
  Step step = Step::None;
  std::string victim;
  fs::path root;                     // the output root
  std::function<void()> beforeLink;  // runs before the victim's link
  std::function<void()> onSync;      // runs at the victim's sync

  int makeDirectoryAt(const Folder& parent, const std::string& name) override {
    if (step == Step::MakeDirectory && hits(parent.path / name)) return EACCES;
    return OutputFileSystem::makeDirectoryAt(parent, name);
  }
  int createExclusiveAt(const Folder& folder, const std::string& name) override {
    const fs::path path = folder.path / name;
    bool report = folder.path == root;
    if ((step == Step::CreateTemp && !report && hits(path)) || (step == Step::ReportCreate && report)) return -EIO;
    int fd = OutputFileSystem::createExclusiveAt(folder, name);
    std::lock_guard lock(m);
    names[fd] = path.string();
    if (!report && hits(path)) lastTempOfVictim = path;
    return fd;
  }
  int writeAll(int fd, ByteView bytes) override {
    if (step == Step::Write && fdHits(fd)) return EIO;
    if (step == Step::ReportWrite && fdIsReport(fd)) return ENOSPC;
    if ((step == Step::CorruptValue || step == Step::CorruptPixels) && fdHits(fd)) {
      // A disk that silently changes what it was given: the read-back must notice.
      Bytes changed(bytes.begin(), bytes.end());
      if (step == Step::CorruptPixels) {
        changed.back() ^= std::byte{1};  // the fixture ends with Pixel Data
      } else {
        Bytes patientId;  // (0010,0020) LO, length 2, "X "
        for (int b : {0x10, 0x00, 0x20, 0x00, int{'L'}, int{'O'}, 0x02, 0x00, int{'X'}}) patientId.push_back(std::byte(b));
        auto at = std::search(changed.begin(), changed.end(), patientId.begin(), patientId.end());
        if (at != changed.end()) *(at + static_cast<std::ptrdiff_t>(patientId.size()) - 1) = std::byte{'Y'};
      }
      return OutputFileSystem::writeAll(fd, ByteView(changed));
    }
    return OutputFileSystem::writeAll(fd, bytes);
  }
  int sync(int fd) override {
    if (fdHits(fd) && onSync) onSync();
    if (step == Step::Sync && fdHits(fd)) return EIO;
    return OutputFileSystem::sync(fd);
  }
  int close(int fd) override {
    bool failIt = step == Step::Close && fdHits(fd);
    ++closes;
    int rc = OutputFileSystem::close(fd);
    return failIt ? EIO : rc;
  }
  int linkAt(const Folder& folder, const std::string& from, const std::string& to) override {
    const fs::path target = folder.path / to;
    if (hits(target) && beforeLink) beforeLink();
    if (step == Step::Link && hits(target)) return EIO;
    int rc = OutputFileSystem::linkAt(folder, from, to);
    std::lock_guard lock(m);
    if (rc == 0) calls.push_back((to.starts_with("tagwright-report-") ? "report " : "link ") + target.string());
    return rc;
  }
  int syncFolderAt(const Folder& folder) override {
    {
      std::lock_guard lock(m);
      calls.push_back("syncdir " + folder.path.string());
      bool reportDone = std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("report "); });
      if (step == Step::FolderSync && hits(folder.path / "")) return EIO;
      if (step == Step::ReportFolderSync && reportDone) return EIO;
    }
    return OutputFileSystem::syncFolderAt(folder);
  }

  std::vector<std::string> calls;
  std::atomic<int> closes{0};
  fs::path lastTempOfVictim;

 private:
  // Temporary names are random, so the victim's temporary file is known by
  // its folder: each victim lives alone in its own folder.
  bool hits(const fs::path& p) const { return !victim.empty() && p.string().find(victim) != std::string::npos; }
  bool fdHits(int fd) {
    std::lock_guard lock(m);
    return hits(names[fd]) && !fdIsReportLocked(fd);
  }
  bool fdIsReport(int fd) {
    std::lock_guard lock(m);
    return fdIsReportLocked(fd);
  }
  bool fdIsReportLocked(int fd) { return names.contains(fd) && fs::path(names[fd]).parent_path() == root; }

  std::mutex m;
  std::map<int, std::string> names;
};

class ExecuteFailures : public EngineTest {
 protected:
  // Two sources in their own folders; "victim/" is the one that fails.
  void SetUp() override {
    EngineTest::SetUp();
    put("ok/a.dcm", ctFile({.patientId = "A"}));
    put("victim/b.dcm", ctFile({.patientId = "B"}));
    put("zz/c.dcm", ctFile({.patientId = "C"}));
    ofs = std::make_shared<FailingFileSystem>();
    ofs->victim = "/out/victim";
    ofs->root = out;
    engine = std::make_unique<Engine>(EngineOptions{.fileSystem = ofs});
    id = scanSources(*engine);
    req = request(id, {setRule("r1", "00100020", "X")});
  }

  nlohmann::json run() {
    auto preview = engine->Preview(req);
    EXPECT_TRUE(preview) << (preview ? "" : std::string(preview.error().message()));
    auto result = engine->Execute(req);
    EXPECT_TRUE(result) << (result ? "" : std::string(result.error().message()));
    return result ? *result : nlohmann::json();
  }

  // The victim failed with `reason`; the others were written; nothing
  // stays behind for the victim.
  void expectVictimFailed(const nlohmann::json& r, std::string_view reason) {
    EXPECT_EQ(r["processed"], 3);
    EXPECT_EQ(r["succeeded"], 2);
    EXPECT_EQ(r["failed"], 1);
    EXPECT_EQ(r["sourceIntegrityVerified"], false);
    EXPECT_EQ(r["failures"], nlohmann::json::array({{{"fileName", "b.dcm"}, {"reason", reason}}}));
    ASSERT_EQ(r["files"].size(), 2u);
    EXPECT_EQ(r["files"][0]["relativePath"], "ok/a.dcm");
    EXPECT_EQ(r["files"][1]["relativePath"], "zz/c.dcm");
    EXPECT_TRUE(fs::exists(out / "ok/a.dcm"));
    EXPECT_TRUE(fs::exists(out / "zz/c.dcm"));
    EXPECT_TRUE(partials(out).empty());
    EXPECT_EQ(reports(out).size(), 1u);
  }

  std::shared_ptr<FailingFileSystem> ofs;
  std::unique_ptr<Engine> engine;
  std::string id;
  JobRequest req;
};

TEST_F(ExecuteFailures, EachWriteStepFailsOnlyItsFile) {
  struct Case {
    Step step;
    ErrorCode code;
    const char* reason;
  } cases[] = {
      {Step::MakeDirectory, ErrorCode::WriteCreateDir, "无法创建输出目录"},
      {Step::CreateTemp, ErrorCode::WriteCreateTemp, "无法创建输出文件"},
      {Step::Write, ErrorCode::WriteData, "输出写入失败"},
      {Step::Sync, ErrorCode::WriteSync, "输出同步失败"},
      {Step::Close, ErrorCode::WriteClose, "输出关闭失败"},
      {Step::Link, ErrorCode::WriteCommit, "无法安全提交输出文件，可能已存在同名文件"},
      // The victim's folder does not sync after its link: its name is taken
      // back and it fails as a failed file sync would.
      {Step::FolderSync, ErrorCode::WriteSync, "输出同步失败"},
      {Step::CorruptValue, ErrorCode::WriteValueVerify, "修改值回读验证失败"},
      {Step::CorruptPixels, ErrorCode::WritePixelVerify, "像素完整性校验失败，未保留输出"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(codeName(c.code));
    ASSERT_EQ(message(c.code), c.reason);
    fs::remove_all(out);
    ofs->step = c.step;
    ofs->calls.clear();
    expectVictimFailed(run(), c.reason);
    EXPECT_FALSE(fs::exists(out / "victim/b.dcm"));
  }
}

TEST_F(ExecuteFailures, DescriptorsAreClosedWhenWriteOrSyncFails) {
  for (Step step : {Step::Write, Step::Sync}) {
    fs::remove_all(out);
    ofs->step = step;
    ofs->closes = 0;
    run();
    EXPECT_EQ(ofs->closes.load(), 4) << "three temporaries and the report";
  }
}

TEST_F(ExecuteFailures, FileAppearingBeforeTheLinkIsNeverReplaced) {
  ofs->beforeLink = [&] { writeFile(out / "victim/b.dcm", toBytes("someone else's")); };
  auto r = run();
  expectVictimFailed(r, "无法安全提交输出文件，可能已存在同名文件");
  EXPECT_EQ(readFile(out / "victim/b.dcm"), toBytes("someone else's"));
}

TEST_F(ExecuteFailures, SourceChangedWhileItsCopyWasMade) {
  ofs->onSync = [&] { put("victim/b.dcm", ctFile({.patientId = "CHANGED"})); };
  auto r = run();
  expectVictimFailed(r, "源文件完整性校验失败");
  EXPECT_FALSE(fs::exists(out / "victim/b.dcm"));
}

TEST_F(ExecuteFailures, SourceChangedBetweenPreCheckAndItsRead) {
  // One writer: the first file's link comes after the pre-checks and before
  // the second file is read.
  engine = std::make_unique<Engine>(EngineOptions{.fileSystem = ofs, .workers = 1});
  id = scanSources(*engine);
  req = request(id, {setRule("r1", "00100020", "X")});
  ofs->victim = "/out/ok";
  ofs->beforeLink = [&] { put("victim/b.dcm", ctFile({.patientId = "CHANGED"})); };
  ASSERT_TRUE(engine->Preview(req));
  auto r = asJson(engine->Execute(req));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["failures"], nlohmann::json::array({{{"fileName", "b.dcm"}, {"reason", "源文件已改变，未导出此文件"}}}));
  EXPECT_EQ((*r)["succeeded"], 2);
  EXPECT_FALSE(fs::exists(out / "victim/b.dcm"));
}

TEST_F(ExecuteFailures, OutputFolderTurnedIntoALinkDuringTheRun) {
  engine = std::make_unique<Engine>(EngineOptions{.fileSystem = ofs, .workers = 1});
  id = scanSources(*engine);
  req = request(id, {setRule("r1", "00100020", "X")});
  ofs->victim = "/out/ok";
  fs::create_directories(base / "elsewhere");
  ofs->beforeLink = [&] { fs::create_directory_symlink(base / "elsewhere", out / "victim"); };
  ASSERT_TRUE(engine->Preview(req));
  auto r = asJson(engine->Execute(req));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["failures"], nlohmann::json::array({{{"fileName", "b.dcm"}, {"reason", "输出目录安全检查失败"}}}));
  EXPECT_TRUE(fs::is_empty(base / "elsewhere")) << "nothing is written through the link";
  EXPECT_TRUE(fs::exists(out / "zz/c.dcm"));
}

TEST_F(ExecuteFailures, EveryFileFailingLeavesNoReport) {
  ofs->victim = "/out/";
  ofs->step = Step::Sync;
  auto r = run();
  EXPECT_EQ(r["succeeded"], 0);
  EXPECT_EQ(r["failed"], 3);
  EXPECT_EQ(r["sourceIntegrityVerified"], false);
  EXPECT_EQ(r["reportPath"], "");
  EXPECT_EQ(r["warnings"], nlohmann::json::array());
  EXPECT_TRUE(reports(out).empty());
  EXPECT_TRUE(partials(out).empty());
}

// A report is staged like every output: a failure at any step leaves no
// report under its final name (nor a staging file) and is a row of
// "failures", while the files written stay.
TEST_F(ExecuteFailures, ReportThatCannotBeStoredIsAFailureRowAndLeavesNothing) {
  struct Case {
    Step step;
    const char* reason;
  } cases[] = {
      {Step::ReportCreate, "文件已导出，但无法保存验证报告"},
      {Step::ReportWrite, "文件已导出，但验证报告写入不完整"},
      // The root did not sync after the report's link: the report may not
      // survive a power loss, so its name is taken back.
      {Step::ReportFolderSync, "文件已导出，但验证报告写入不完整"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    fs::remove_all(out);
    ofs->step = c.step;
    ofs->calls.clear();
    auto r = run();
    EXPECT_EQ(r["succeeded"], 3);
    EXPECT_EQ(r["failed"], 0) << "no planned file failed";
    EXPECT_EQ(r["reportPath"], "");
    EXPECT_EQ(r["warnings"], nlohmann::json::array());
    ASSERT_EQ(r["failures"].size(), 1u);
    EXPECT_EQ(r["failures"][0]["reason"], c.reason);
    EXPECT_TRUE(r["failures"][0]["fileName"].get<std::string>().starts_with("tagwright-report-"));
    EXPECT_TRUE(reports(out).empty());
    EXPECT_TRUE(partials(out).empty());
    EXPECT_TRUE(fs::exists(out / "ok/a.dcm"));
  }
}

// Each folder that received a name is synced once, after its last link; the
// folders made on the way count as names in their parents; the report's
// folder is synced after the report.
TEST_F(ExecuteFailures, EachChangedFolderIsSyncedOnceAfterItsLinks) {
  put("ok/d.dcm", ctFile({.patientId = "D"}));
  id = scanSources(*engine);
  req = request(id, {setRule("r1", "00100020", "X")});
  auto r = run();
  ASSERT_EQ(r["succeeded"], 4);
  const std::vector<std::string>& calls = ofs->calls;
  auto count = [&](const std::string& call) { return std::count(calls.begin(), calls.end(), call); };
  auto last = [&](const std::string& prefix) {
    std::ptrdiff_t at = -1;
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i].starts_with(prefix)) at = static_cast<std::ptrdiff_t>(i);
    return at;
  };
  for (const char* folder : {"ok", "victim", "zz"}) {
    SCOPED_TRACE(folder);
    const std::string dir = (out / folder).string();
    EXPECT_EQ(count("syncdir " + dir), 1);
    EXPECT_GT(last("syncdir " + dir), last("link " + dir + "/"));
  }
  // out/ holds the three folders made in it, then the report.
  EXPECT_EQ(count("syncdir " + out.string()), 2);
  EXPECT_EQ(count("syncdir " + base.string()), 1) << "out/ itself was made in base/";
  EXPECT_GT(last("report "), last("link "));
  EXPECT_EQ(calls.back(), "syncdir " + out.string());
}

}  // namespace
}  // namespace tw
