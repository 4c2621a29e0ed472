// Output folders swapped for links while execute writes. Another process
// exchanges an output sub-folder with a symbolic link (RENAME_EXCHANGE, so
// the name never goes missing) that points into a source folder or
// elsewhere: nothing may land outside the output root or in a source, no
// staging file may stay, and every path the record reports must lead,
// without a link, to the file that was committed there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "engine_test_support.h"

namespace tw {
namespace {

using namespace tw::test;

int exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

bool isLink(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whether every name from `root` down to `path` is a real folder (and the
// last a regular file): no link anywhere on the way.
bool reachedWithoutLinks(const fs::path& root, const fs::path& path) {
  fs::path at = root;
  for (const fs::path& part : path.lexically_relative(root)) {
    if (part == ".." || part == ".") return false;
    at /= part;
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  }
  return fs::is_regular_file(fs::symlink_status(path));
}

// Each case: where the link that takes the sub-folder's place points.
enum class Target { Source, Elsewhere };

class OutputRace : public EngineTest {
 protected:
  // The files go to out/a/...; out/a exists before the preview, and out/b
  // is the link that the swaps put in its place.
  void layout(Target target, int files) {
    for (int i = 0; i < files; ++i) {
      char name[48];
      std::snprintf(name, sizeof name, "a/s%d/f%03d.dcm", i % 4, i);
      put(name, ctFile({.patientId = "P" + std::to_string(i)}));
    }
    fs::create_directories(out / "a");
    fs::create_directories(base / "elsewhere");
    linkTarget = target == Target::Source ? src / "a" : base / "elsewhere";
    fs::create_directory_symlink(linkTarget, out / "b");
    sourceBefore = filesUnder(src, [](const std::string&) { return true; });
  }

  // Puts the real folder back under its name if the swaps left it at "b".
  void restore() {
    if (isLink(out / "a")) {
      ASSERT_EQ(exchange(out / "a", out / "b"), 0);
    }
  }

  // What must hold after any run, however the swaps fell.
  void expectTreeIntact(const nlohmann::json& r, int files) {
    EXPECT_EQ(filesUnder(src, [](const std::string&) { return true; }), sourceBefore) << "nothing new in the source";
    EXPECT_TRUE(fs::is_empty(base / "elsewhere")) << "nothing outside the output root";
    EXPECT_TRUE(partials(base).empty()) << "no staging file anywhere";
    EXPECT_EQ(r["succeeded"].get<int>() + r["failed"].get<int>(), files);
    for (const auto& failure : r["failures"]) EXPECT_EQ(failure["reason"], "输出目录安全检查失败");
    for (const auto& file : r["files"]) {
      const fs::path p = file["outputPath"].get<std::string>();
      EXPECT_TRUE(within(p, out)) << p;
      EXPECT_TRUE(reachedWithoutLinks(out, p)) << p;
    }
    auto written = filesUnder(out, [](const std::string& n) { return n.ends_with(".dcm"); });
    EXPECT_EQ(written.size(), r["files"].size()) << "exactly the reported files are there";
  }

  fs::path linkTarget;
  std::vector<fs::path> sourceBefore;
};

// ---- Deterministic: the swap happens between the folder's open and the
// creation of the staging file, through the write path's seam. -----------------

// Exchanges out/a with the link just before the first staging file is made
// in the folder opened as out/a; with `swapBack`, exchanges them again just
// before the commit.
class SwapBeforeCreate : public OutputFileSystem {
 public:
  fs::path folder, link;
  bool swapBack = false;
  int createExclusiveAt(const Folder& f, const std::string& name) override {
    if (f.path == folder && !swapped_) {
      swapped_ = true;
      EXPECT_EQ(exchange(folder, link), 0);
    }
    return OutputFileSystem::createExclusiveAt(f, name);
  }
  int linkAt(const Folder& f, const std::string& from, const std::string& to) override {
    if (swapped_ && swapBack && !back_) {
      back_ = true;
      EXPECT_EQ(exchange(folder, link), 0);
    }
    return OutputFileSystem::linkAt(f, from, to);
  }

 private:
  bool swapped_ = false, back_ = false;
};

TEST_F(OutputRace, FolderSwappedForALinkAfterItWasOpenedIsWrittenThroughItsDescriptor) {
  struct Case {
    const char* name;
    Target target;
    bool swapBack;
    int succeeded;  // of the one file
  } cases[] = {
      // The link stays: the copy was made in the real folder, but the
      // reported name would lead into the link's target, so it is taken back.
      {"link into the source stays", Target::Source, false, 0},
      {"link elsewhere stays", Target::Elsewhere, false, 0},
      // The real folder is back under its name before the commit.
      {"link into the source, swapped back", Target::Source, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    fs::create_directories(src);
    layout(c.target, 1);
    auto fsys = std::make_shared<SwapBeforeCreate>();
    fsys->folder = out / "a" / "s0";
    fsys->link = out / "b";
    fsys->swapBack = c.swapBack;
    // The swapped folder is the file's own: its link must point where a
    // folder would, so the target gets the file's folder name too.
    fs::remove(out / "b");
    fs::create_directories(out / "a" / "s0");
    fs::create_directory_symlink(linkTarget / "s0", out / "b");
    if (c.target == Target::Elsewhere) fs::create_directories(linkTarget / "s0");
    sourceBefore = filesUnder(src, [](const std::string&) { return true; });

    Engine engine(EngineOptions{.fileSystem = fsys, .workers = 1});
    JobRequest req = request(scanSources(engine), {setRule("r1", "00100020", "X")});
    ASSERT_TRUE(engine.Preview(req));
    auto r = asJson(engine.Execute(req));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["succeeded"], c.succeeded) << r->dump();
    if (isLink(out / "a" / "s0")) {
      ASSERT_EQ(exchange(out / "a" / "s0", out / "b"), 0);
    }
    if (c.target == Target::Elsewhere) fs::remove(linkTarget / "s0");
    expectTreeIntact(*r, 1);
    EXPECT_EQ(fs::exists(out / "a/s0/f000.dcm"), c.succeeded == 1);
  }
}

// ---- A real helper process swapping in a tight loop -------------------------

// A forked process that exchanges two names with RENAME_EXCHANGE as fast as
// it can, from start() until stop(). It dies with the test process and
// after a minute at the latest.
class Swapper {
 public:
  Swapper(const fs::path& a, const fs::path& b) {
    EXPECT_EQ(::pipe(go_), 0);
    EXPECT_EQ(::pipe(ready_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::alarm(60);
      char byte;
      if (::read(go_[0], &byte, 1) != 1) ::_exit(0);
      bool told = false;
      for (;;) {
        if (exchange(a, b) != 0) ::_exit(1);
        if (!told) told = ::write(ready_[1], "r", 1) == 1;
      }
    }
    EXPECT_GT(pid_, 0);
  }
  ~Swapper() { stop(); }
  // Returns once the helper has made its first swap.
  void start() {
    if (started_.exchange(true)) return;
    char byte;
    EXPECT_EQ(::write(go_[1], "g", 1), 1);
    EXPECT_EQ(::read(ready_[0], &byte, 1), 1);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (int fd : {go_[0], go_[1], ready_[0], ready_[1]}) ::close(fd);
  }

 private:
  pid_t pid_ = -1;
  int go_[2]{-1, -1}, ready_[2]{-1, -1};
  std::atomic<bool> started_{false};
};

// Starts the helper when execute opens the output root: after the
// pre-checks, before the first output folder is opened.
class StartsSwapperAtTheRoot : public OutputFileSystem {
 public:
  explicit StartsSwapperAtTheRoot(Swapper& swapper) : swapper_(swapper) {}
  int openFolder(const fs::path& path) override {
    swapper_.start();
    return OutputFileSystem::openFolder(path);
  }

 private:
  Swapper& swapper_;
};

TEST_F(OutputRace, SubFolderSwappedInATightLoopDuringExecute) {
  constexpr int kFiles = 200;
  for (Target target : {Target::Source, Target::Elsewhere}) {
    SCOPED_TRACE(target == Target::Source ? "link into the source" : "link elsewhere");
    fs::remove_all(base);
    fs::create_directories(src);
    layout(target, kFiles);
    Swapper swapper(out / "a", out / "b");
    Engine engine(EngineOptions{.fileSystem = std::make_shared<StartsSwapperAtTheRoot>(swapper)});
    JobRequest req = request(scanSources(engine), {setRule("r1", "00100020", "X")});
    ASSERT_TRUE(engine.Preview(req));
    auto r = asJson(engine.Execute(req));
    swapper.stop();
    ASSERT_TRUE(r) << r.error().message();
    restore();
    expectTreeIntact(*r, kFiles);
    if ((*r)["succeeded"].get<int>() > 0) {
      EXPECT_EQ(reports(out).size(), 1u);
    }
  }
}

}  // namespace
}  // namespace tw
