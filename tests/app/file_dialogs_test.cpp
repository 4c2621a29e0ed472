// The file dialogs against stand-in dialog programs: small shell scripts in
// a private folder given as the search path, which write down the
// arguments they were started with and answer with a set output and exit
// status, the way zenity 3.44 (Debian 12), zenity 4 and kdialog do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/desktop.h"

namespace fs = std::filesystem;
using tw::app::DialogProgram;
using tw::app::DialogSystem;
using tw::app::DialogTool;
using tw::app::OpenDialogOptions;
using tw::app::SaveDialogOptions;

namespace {

// The tests compare both messages in full, so a change of wording in the dialog code has to be
// made here too.
const std::string kNotInstalled = "未找到 zenity，无法显示系统文件对话框；请安装 zenity 后重试";
// Covers each failure of a program that did start. What the program itself printed is not passed
// on.
const std::string kCannotShow = "系统文件对话框无法显示";
// Any non-zero window number would do, as zero means no parent. The programs receive it in
// decimal, so the same digits appear in the expected arguments below.
constexpr unsigned long kParent = 44040199;

// Read in binary so that separators and carriage returns arrive unchanged. A file that cannot be
// opened gives an empty string, so a program that never ran shows up as an empty argument list.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Single quotes for the shell, with any single quote in the text kept.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
  // added and the text reopened: a'b becomes 'a'\''b'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Each test gets its own temporary folder. The usual order is install, then probe, then a dialog
// call with the probed program, then argsOf to see what that program was asked. The probe has to
// come after install, because it looks for the program and runs it to learn its version.
class FakeDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/tw-dialogs-XXXXXX";
    root_ = ::mkdtemp(dir);
    fs::create_directories(root_ / "bin");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A stand-in program: "--version" prints `version`; anything else writes
  // its arguments, one a line, to NAME.args, prints `out` and exits with
  // `status`.
  void install(const std::string& name, const std::string& out = "", int status = 0,
               const std::string& version = "3.44.0", const fs::path& folder = "bin") {
    const fs::path file = root_ / folder / name;
    fs::create_directories(file.parent_path());
    // The version branch exits before anything is recorded, so probing neither overwrites the
    // argument file nor returns the set status. The answer is printed without an added line end,
    // which leaves the tests in control of the exact bytes. The temporary stream closes at the end
    // of this statement, so the script is complete and no longer open for writing when it is
    // started.
    std::ofstream(file) << "#!/bin/sh\n"
                        << "if [ \"$1\" = --version ]; then printf '%s\\n' " << shellQuoted(version) << "; exit 0; fi\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << shellQuoted(argsFile(name).string())
                        << "\n"
                        << "printf '%s' " << shellQuoted(out) << "\n"
                        << "exit " << status << "\n";
    ::chmod(file.c_str(), 0755);
  }

  // Lies beside bin rather than in it, so emptying bin between cases leaves it alone. Its name
  // comes from the program only, and each start overwrites the last record.
  fs::path argsFile(const std::string& name) const { return root_ / (name + ".args"); }

  // The arguments a stand-in was last started with, program path left out.
  std::vector<std::string> argsOf(const std::string& name) const {
    std::vector<std::string> args;
    std::istringstream lines(readText(argsFile(name)));
    // One line is one argument, which holds as long as no test passes an argument containing a
    // line break.
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    return args;
  }

  // The search path is limited to the private bin folder, so a zenity or kdialog installed on the
  // machine cannot be picked up by the probe.
  DialogSystem system(const std::string& desktop = "GNOME") const {
    DialogSystem s;
    s.searchPath = (root_ / "bin").string();
    s.desktop = desktop;
    return s;
  }

  DialogProgram probe(const std::string& desktop = "GNOME") const {
    return tw::app::probeDialogProgram(system(desktop));
  }

  fs::path root_;
};

// Button label, message and folder creation are filled in on purpose: none of them appears in the
// expected arguments, which shows that they are not handed to the programs.
OpenDialogOptions outputOptions() {
  return {.title = "选择输出目录",
          .buttonLabel = "保存到这里",
          .message = "请使用源目录之外的独立目录。",
          .directories = true,
          .multiple = false,
          .showHidden = false,
          .createFolders = true};
}

// Multiple choice is asked for with folders too. zenity is given that option, while kdialog's
// folder dialog is started without it.
OpenDialogOptions importOptions(bool folder) {
  return {.title = folder ? "选择 DICOM 文件夹" : "选择 DICOM 文件",
          .buttonLabel = "导入",
          .message = "文件仅在本机读取；批量修改写入独立目录。",
          .directories = folder,
          .multiple = true};
}

// The suggested path holds a space, a single quote and a file name starting with a dash, and must
// still reach the program as one unchanged argument.
SaveDialogOptions saveOptions() {
  return {.title = "另存 DICOM 文件",
          .buttonLabel = "保存副本",
          .message = "选择新的文件名；已有文件不会被覆盖。",
          .suggested = "/data/a b/-IM'0001-edited.dcm"};
}

// ---- Which program, which version --------------------------------------------------

TEST_F(FakeDialogs, TheProbeTakesKdialogInAKdeSessionElseZenityElseKdialog) {
  struct Case {
    bool zenity;
    bool kdialog;
    std::string desktop;
    DialogTool expected;
  };
  // The desktop is a colon-separated list, so KDE counts in "XFCE:KDE" as well. It only decides
  // when both programs are there: zenity alone is used even under KDE, and kdialog alone even
  // under GNOME.
  const Case cases[] = {
      {true, false, "GNOME", DialogTool::Zenity},       {true, false, "KDE", DialogTool::Zenity},
      {true, true, "KDE", DialogTool::Kdialog},         {true, true, "XFCE:KDE", DialogTool::Kdialog},
      {true, true, "ubuntu:GNOME", DialogTool::Zenity}, {true, true, "", DialogTool::Zenity},
      {false, true, "GNOME", DialogTool::Kdialog},      {false, false, "KDE", DialogTool::None},
  };
  for (const Case& c : cases) {
    // Without this, a program installed for the previous case would still be found.
    fs::remove_all(root_ / "bin");
    fs::create_directories(root_ / "bin");
    if (c.zenity) install("zenity");
    if (c.kdialog) install("kdialog");
    const DialogProgram found = probe(c.desktop);
    EXPECT_EQ(found.tool, c.expected) << c.zenity << c.kdialog << " " << c.desktop;
    if (c.expected != DialogTool::None) {
      EXPECT_EQ(found.path, (root_ / "bin" / (c.expected == DialogTool::Zenity ? "zenity" : "kdialog")).string());
    }
  }
}

TEST_F(FakeDialogs, TheProbeReadsZenitysVersionAndLeavesAnUnreadableOneAtZero) {
  struct Case {
    std::string answer;
    int major;
    int minor;
  };
  // Only the first two numbers are kept, so 4.1.90 reads as 4 and 1. Text that does not start with
  // a version gives 0 and 0, which later code has to treat as unknown and not as very old.
  const Case cases[] = {{"3.44.0", 3, 44}, {"4.1.90", 4, 1}, {"3.92.0", 3, 92}, {"", 0, 0}, {"zenity", 0, 0}};
  for (const Case& c : cases) {
    install("zenity", "", 0, c.answer);
    const DialogProgram found = probe();
    EXPECT_EQ(found.major, c.major) << c.answer;
    EXPECT_EQ(found.minor, c.minor) << c.answer;
  }
}

TEST_F(FakeDialogs, ProgramsAreFoundOnlyAsExecutableFilesInAbsoluteFolders) {
  // The three folders are searched in order. A file without execute permission and a folder with
  // the right name must each be passed over, without ending the search before the third folder is
  // reached.
  install("zenity", "", 0, "3.44.0", "first");
  ::chmod((root_ / "first" / "zenity").c_str(), 0644);  // not executable
  fs::create_directories(root_ / "second" / "zenity");  // a folder of that name
  install("zenity", "", 0, "3.44.0", "third");
  // The double colon makes an empty entry in the middle of the list, and "relative" is not an
  // absolute folder; both are skipped.
  const std::string path = (root_ / "first").string() + "::relative:" + (root_ / "second").string() + ":" +
                           (root_ / "third").string();
  EXPECT_EQ(tw::app::findProgram("zenity", path), (root_ / "third" / "zenity").string());

  // An empty entry or "." would be the current folder: never searched.
  const fs::path before = fs::current_path();
  // The current folder now really holds a runnable zenity, so an empty answer shows that it was
  // not searched, not merely that nothing was there.
  fs::current_path(root_ / "third");
  EXPECT_EQ(tw::app::findProgram("zenity", ":."), "");
  // The current folder belongs to the whole process, and TearDown deletes the one entered above,
  // so it is put back first. The check before it is an EXPECT, which lets this line run even when
  // that check fails.
  fs::current_path(before);
  EXPECT_EQ(tw::app::findProgram("zenity", ""), "");
}

// ---- What each program is asked ----------------------------------------------------

TEST_F(FakeDialogs, EachProgramGetsOnlyTheOptionsItsVersionTakes) {
  const std::string folderTitle = "--title=选择 DICOM 文件夹";
  // A control character that hardly occurs in file names, unlike a space, semicolon or bar. It is
  // passed only with multiple choice, where the answer has to be split.
  const std::string separator = "--separator=\x1e";
  const std::string suggested = saveOptions().suggested;
  struct Case {
    std::string name;
    std::string version;
    std::vector<std::string> output;
    std::vector<std::string> importFolder;
    std::vector<std::string> importFiles;
    std::vector<std::string> save;
  };
  // The major version alone does not decide about attaching: 3.44 gets the parent window, 3.90
  // does not. An unreadable version is 0.0 and must not fall in with the older ones that attach.
  // Arguments are compared in order, so moving an option in the dialog code means changing these
  // rows.
  const std::vector<Case> cases = {
      // Debian 12: attached to our window; no "--ok-label" (refused there).
      {"zenity", "3.44.0",
       {"--file-selection", "--title=选择输出目录", "--modal", "--attach=44040199", "--directory"},
       {"--file-selection", folderTitle, "--modal", "--attach=44040199", "--directory", "--multiple", separator},
       {"--file-selection", "--title=选择 DICOM 文件", "--modal", "--attach=44040199", "--multiple", separator},
       {"--file-selection", "--title=另存 DICOM 文件", "--modal", "--attach=44040199", "--save",
        "--filename=" + suggested}},
      // GTK 4 versions cannot attach: modal only.
      {"zenity", "4.0.1",
       {"--file-selection", "--title=选择输出目录", "--modal", "--directory"},
       {"--file-selection", folderTitle, "--modal", "--directory", "--multiple", separator},
       {"--file-selection", "--title=选择 DICOM 文件", "--modal", "--multiple", separator},
       {"--file-selection", "--title=另存 DICOM 文件", "--modal", "--save", "--filename=" + suggested}},
      {"zenity", "3.90.0",
       {"--file-selection", "--title=选择输出目录", "--modal", "--directory"},
       {"--file-selection", folderTitle, "--modal", "--directory", "--multiple", separator},
       {"--file-selection", "--title=选择 DICOM 文件", "--modal", "--multiple", separator},
       {"--file-selection", "--title=另存 DICOM 文件", "--modal", "--save", "--filename=" + suggested}},
      // A version that could not be read: the options every version takes.
      {"zenity", "unknown",
       {"--file-selection", "--title=选择输出目录", "--modal", "--directory"},
       {"--file-selection", folderTitle, "--modal", "--directory", "--multiple", separator},
       {"--file-selection", "--title=选择 DICOM 文件", "--modal", "--multiple", separator},
       {"--file-selection", "--title=另存 DICOM 文件", "--modal", "--save", "--filename=" + suggested}},
      // kdialog: one folder at a time, files one a line.
      {"kdialog", "",
       {"--title", "选择输出目录", "--attach", "44040199", "--getexistingdirectory"},
       {"--title", "选择 DICOM 文件夹", "--attach", "44040199", "--getexistingdirectory"},
       {"--title", "选择 DICOM 文件", "--attach", "44040199", "--getopenfilename", "--multiple", "--separate-output"},
       {"--title", "另存 DICOM 文件", "--attach", "44040199", "--getsavefilename", suggested}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.version);
    fs::remove_all(root_ / "bin");
    // Status 1 reads as a cancel, so each call below succeeds with nothing chosen and only the
    // arguments matter.
    install(c.name, "", 1, c.version);
    const DialogProgram program = probe();
    ASSERT_NE(program.tool, DialogTool::None);
    ASSERT_TRUE(tw::app::showOpenDialogWith(system(), program, outputOptions(), kParent).has_value());
    // Has to be read before the next dialog call, which overwrites the record.
    EXPECT_EQ(argsOf(c.name), c.output);
    ASSERT_TRUE(tw::app::showOpenDialogWith(system(), program, importOptions(true), kParent).has_value());
    EXPECT_EQ(argsOf(c.name), c.importFolder);
    ASSERT_TRUE(tw::app::showOpenDialogWith(system(), program, importOptions(false), kParent).has_value());
    EXPECT_EQ(argsOf(c.name), c.importFiles);
    ASSERT_TRUE(tw::app::showSaveDialogWith(system(), program, saveOptions(), kParent).has_value());
    EXPECT_EQ(argsOf(c.name), c.save);
  }
}

TEST_F(FakeDialogs, WithoutAParentWindowNothingIsAttached) {
  // Both programs are installed, so the desktop given to the probe picks the one under test: GNOME
  // for zenity, KDE for kdialog. Version 3.44.0 would attach if it had a parent, so the missing
  // option comes from the zero alone.
  install("zenity", "", 1, "3.44.0");
  install("kdialog", "", 1);
  ASSERT_TRUE(tw::app::showOpenDialogWith(system(), probe(), outputOptions(), 0).has_value());
  EXPECT_EQ(argsOf("zenity"),
            (std::vector<std::string>{"--file-selection", "--title=选择输出目录", "--modal", "--directory"}));
  ASSERT_TRUE(tw::app::showSaveDialogWith(system(), probe("KDE"), saveOptions(), 0).has_value());
  EXPECT_EQ(argsOf("kdialog"),
            (std::vector<std::string>{"--title", "另存 DICOM 文件", "--getsavefilename", saveOptions().suggested}));
}

// ---- What comes back -----------------------------------------------------------------

TEST_F(FakeDialogs, AnswersBecomePathsCancelsBecomeNothingFailuresTheFixedMessage) {
  struct Case {
    std::string name;
    std::string out;
    int status;
    bool multiple;
    // The paths, or the message when `message` is set.
    std::vector<std::string> paths;
    std::string message;
  };
  // Status 0 is an answer and 1 a cancel. Any other status is a failure even when a path was
  // printed, as in the last row with status 5. The \x1e character separates paths only when
  // several may be chosen; in a single choice it stays part of the name. kdialog's several paths
  // are split at line ends, and a carriage return before the line end is dropped.
  const std::vector<Case> cases = {
      {"zenity", "/data/one\n", 0, false, {"/data/one"}, ""},
      // A single choice keeps every character but the line end.
      {"zenity", "/data/a b\x1e;c \"d\"\n", 0, false, {"/data/a b\x1e;c \"d\""}, ""},
      {"zenity", "/data/a b\x1e/data/c\n", 0, true, {"/data/a b", "/data/c"}, ""},
      {"kdialog", "/data/a b\n/data/c\n", 0, true, {"/data/a b", "/data/c"}, ""},
      {"kdialog", "/data/one\r\n", 0, false, {"/data/one"}, ""},
      {"zenity", "", 1, true, {}, ""},   // Cancel or closed
      {"kdialog", "", 1, false, {}, ""},
      {"zenity", "", 0, false, {}, ""},  // accepted with nothing chosen
      {"zenity", "--ok-label is not supported for this dialog\n", 255, false, {}, kCannotShow},
      {"kdialog", "", 254, true, {}, kCannotShow},
      {"zenity", "/data/one\n", 5, false, {}, kCannotShow},  // timed out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " status " + std::to_string(c.status) + " [" + c.out + "]");
    fs::remove_all(root_ / "bin");
    install(c.name, c.out, c.status);
    OpenDialogOptions options = importOptions(false);
    // A single choice must be read differently from a multiple one even when the bytes are the
    // same, so this flag is set for each row.
    options.multiple = c.multiple;
    auto paths = tw::app::showOpenDialogWith(system(), probe(), options, kParent);
    // An empty message marks a row that should succeed. Cancelled rows belong here too: they give
    // an empty list, not an error.
    if (c.message.empty()) {
      // Must be an ASSERT, since the next line dereferences the result.
      ASSERT_TRUE(paths.has_value()) << paths.error();
      EXPECT_EQ(*paths, c.paths);
    } else {
      ASSERT_FALSE(paths.has_value());
      EXPECT_EQ(paths.error(), c.message);
    }
  }
}

TEST_F(FakeDialogs, TheSaveDialogAnswersOnePathAnEmptyOneForCancelOrTheMessage) {
  struct Case {
    std::string name;
    std::string out;
    int status;
    std::string path;
    std::string message;
  };
  // A cancel gives a successful result with an empty path, so callers must check for emptiness
  // before they save. A failure gives the message instead.
  const Case cases[] = {
      {"zenity", "/data/a b/IM0001-edited.dcm\n", 0, "/data/a b/IM0001-edited.dcm", ""},
      {"kdialog", "/data/copy.dcm\n", 0, "/data/copy.dcm", ""},
      {"zenity", "", 1, "", ""},
      {"kdialog", "", 1, "", ""},
      {"zenity", "", 255, "", kCannotShow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " status " + std::to_string(c.status));
    fs::remove_all(root_ / "bin");
    install(c.name, c.out, c.status);
    auto path = tw::app::showSaveDialogWith(system(), probe(), saveOptions(), kParent);
    if (c.message.empty()) {
      ASSERT_TRUE(path.has_value()) << path.error();
      EXPECT_EQ(*path, c.path);
    } else {
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error(), c.message);
    }
  }
}

TEST_F(FakeDialogs, NoProgramOrOneGoneSinceTheProbeGivesTheNotInstalledMessage) {
  // Nothing has been installed yet, so bin is empty and the probe finds no program. Both dialog
  // calls must accept that result and answer with the message.
  const DialogProgram none = probe();
  ASSERT_EQ(none.tool, DialogTool::None);
  auto open = tw::app::showOpenDialogWith(system(), none, outputOptions(), kParent);
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error(), kNotInstalled);
  auto save = tw::app::showSaveDialogWith(system(), none, saveOptions(), kParent);
  ASSERT_FALSE(save.has_value());
  EXPECT_EQ(save.error(), kNotInstalled);

  for (const std::string name : {"zenity", "kdialog"}) {
    install(name);
    const DialogProgram found = probe(name == "kdialog" ? "KDE" : "GNOME");
    // The probe's result still holds the path of a file that no longer exists. The failed start
    // must be reported as a missing program and not as a dialog that could not be shown, so that
    // the user is told what to install.
    fs::remove(root_ / "bin" / name);
    auto gone = tw::app::showOpenDialogWith(system(), found, outputOptions(), kParent);
    ASSERT_FALSE(gone.has_value()) << name;
    EXPECT_EQ(gone.error(), kNotInstalled) << name;
  }
}

}  // namespace
