#include "app/platform/desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

extern char** environ;

namespace tw::app {
namespace {

std::atomic<unsigned long> gDialogParent{0};

// Separates the paths of a multiple selection; a control character no file
// name in a dialog will hold.
constexpr char kPathSeparator = '\x1e';

}  // namespace

void setDialogParent(unsigned long windowId) { gDialogParent.store(windowId); }

AppResult<ProgramRun> runProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("没有要启动的程序"));
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return std::unexpected("无法启动 " + argv[0] + "：" + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    if (spawned == ENOENT) return std::unexpected("未找到 " + argv[0] + "，请先安装它");
    return std::unexpected("无法启动 " + argv[0] + "：" + std::strerror(spawned));
  }
  ProgramRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      run.out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected("无法等待 " + argv[0] + "：" + std::strerror(errno));
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// ---- File dialogs ------------------------------------------------------------------

namespace {

const char* const kNotInstalled = "未找到 zenity，无法显示系统文件对话框；请安装 zenity 后重试";
const char* const kCannotShow = "系统文件对话框无法显示";

// zenity 3.90 moved to GTK 4, whose dialogs cannot be attached to a foreign
// X11 window: it refuses "--attach" (later versions ignore it).
bool zenityAttaches(const DialogProgram& p) { return p.major != 0 && (p.major < 3 || (p.major == 3 && p.minor < 90)); }

// Options every program version understands. No program gets a label for
// the accept button: zenity 3 refuses "--ok-label" on a file selection
// ("--ok-label is not supported for this dialog", status 255), zenity 4
// ignores it and kdialog has none for its file dialogs. The message line
// has no place in any of them either. Save dialogs do not ask to confirm an
// overwrite: the save never replaces a file and says so itself.
std::vector<std::string> zenityArgs(const DialogProgram& p, const std::string& title, unsigned long parent) {
  std::vector<std::string> argv{p.path, "--file-selection", "--title=" + title, "--modal"};
  if (parent != 0 && zenityAttaches(p)) argv.push_back("--attach=" + std::to_string(parent));
  return argv;
}

std::vector<std::string> kdialogArgs(const DialogProgram& p, const std::string& title, unsigned long parent) {
  std::vector<std::string> argv{p.path, "--title", title};
  if (parent != 0) {
    argv.push_back("--attach");
    argv.push_back(std::to_string(parent));
  }
  return argv;
}

// Runs a dialog program: its output, std::nullopt when the user cancelled,
// or the fixed messages for a program that is gone or failed.
AppResult<std::optional<std::string>> runDialog(const DialogSystem& system, const std::vector<std::string>& argv) {
  auto run = system.run(argv);
  if (!run) {
    if (run.error().starts_with("未找到 ")) return std::unexpected(std::string(kNotInstalled));
    return std::unexpected(run.error());
  }
  // Both programs answer 1 for Cancel or a closed dialog, other non-zero
  // values for their own failures.
  if (run->status == 1) return std::optional<std::string>();
  if (run->status != 0) return std::unexpected(std::string(kCannotShow));
  std::string text = std::move(run->out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return std::optional<std::string>(std::move(text));
}

// The items of a list with one separator character, empty ones included.
std::vector<std::string> splitList(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(separator, begin);
    items.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) return items;
    begin = end + 1;
  }
}

std::vector<std::string> splitPaths(const std::string& text, char separator) {
  std::vector<std::string> paths;
  for (std::string& path : splitList(text, separator)) {
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

bool hasDesktop(const std::string& list, std::string_view name) {
  for (const std::string& item : splitList(list, ':')) {
    if (item == name) return true;
  }
  return false;
}

// The program found for this process. Once one is found it stays; none
// found is asked again next time, so a program installed meanwhile is
// taken up, as the "not installed" message promises.
std::mutex gProbeMutex;
std::optional<DialogProgram> gProbed;

DialogProgram currentDialogProgram() {
  std::lock_guard lock(gProbeMutex);
  if (gProbed) return *gProbed;
  DialogProgram found = probeDialogProgram(DialogSystem::current());
  if (found.tool != DialogTool::None) gProbed = found;
  return found;
}

void forgetDialogProgram() {
  std::lock_guard lock(gProbeMutex);
  gProbed.reset();
}

}  // namespace

DialogSystem DialogSystem::current() {
  DialogSystem system;
  if (const char* path = std::getenv("PATH")) system.searchPath = path;
  if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) system.desktop = desktop;
  return system;
}

std::string findProgram(const std::string& name, const std::string& searchPath) {
  for (const std::string& folder : splitList(searchPath, ':')) {
    // An empty or relative entry means the current folder: a dialog program
    // is not taken from wherever the program happens to be started.
    if (folder.empty() || folder.front() != '/') continue;
    const std::string candidate = folder + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

DialogProgram probeDialogProgram(const DialogSystem& system) {
  const std::string zenity = findProgram("zenity", system.searchPath);
  const std::string kdialog = findProgram("kdialog", system.searchPath);
  DialogProgram program;
  if (!kdialog.empty() && (zenity.empty() || hasDesktop(system.desktop, "KDE"))) {
    program.tool = DialogTool::Kdialog;
    program.path = kdialog;
    return program;
  }
  if (zenity.empty()) return program;
  program.tool = DialogTool::Zenity;
  program.path = zenity;
  // "3.44.0"; an unreadable answer leaves 0.0, which gets only the options
  // every version takes.
  if (auto run = system.run({zenity, "--version"}); run && run->status == 0) {
    int major = 0;
    int minor = 0;
    if (std::sscanf(run->out.c_str(), "%d.%d", &major, &minor) == 2 && major > 0) {
      program.major = major;
      program.minor = minor;
    }
  }
  return program;
}

AppResult<std::vector<std::string>> showOpenDialogWith(const DialogSystem& system, const DialogProgram& program,
                                                       const OpenDialogOptions& options, unsigned long parent) {
  std::vector<std::string> argv;
  char separator = '\n';
  switch (program.tool) {
    case DialogTool::None:
      return std::unexpected(std::string(kNotInstalled));
    case DialogTool::Zenity:
      argv = zenityArgs(program, options.title, parent);
      if (options.directories) argv.push_back("--directory");
      if (options.multiple) {
        separator = kPathSeparator;
        argv.push_back("--multiple");
        argv.push_back(std::string("--separator=") + kPathSeparator);
      }
      break;
    case DialogTool::Kdialog:
      argv = kdialogArgs(program, options.title, parent);
      // kdialog picks one folder at a time; files may be several, one a line.
      if (options.directories) {
        argv.push_back("--getexistingdirectory");
      } else {
        argv.push_back("--getopenfilename");
        if (options.multiple) {
          argv.push_back("--multiple");
          argv.push_back("--separate-output");
        }
      }
      break;
  }
  auto text = runDialog(system, argv);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::vector<std::string>{};
  if (!options.multiple) {
    if ((*text)->empty()) return std::vector<std::string>{};
    return std::vector<std::string>{std::move(**text)};
  }
  return splitPaths(**text, separator);
}

AppResult<std::string> showSaveDialogWith(const DialogSystem& system, const DialogProgram& program,
                                          const SaveDialogOptions& options, unsigned long parent) {
  std::vector<std::string> argv;
  switch (program.tool) {
    case DialogTool::None:
      return std::unexpected(std::string(kNotInstalled));
    case DialogTool::Zenity:
      argv = zenityArgs(program, options.title, parent);
      argv.push_back("--save");
      if (!options.suggested.empty()) argv.push_back("--filename=" + options.suggested);
      break;
    case DialogTool::Kdialog:
      argv = kdialogArgs(program, options.title, parent);
      argv.push_back("--getsavefilename");
      if (!options.suggested.empty()) argv.push_back(options.suggested);
      break;
  }
  auto text = runDialog(system, argv);
  if (!text) return std::unexpected(text.error());
  return *text ? std::move(**text) : std::string();
}

AppResult<std::vector<std::string>> showOpenDialog(const OpenDialogOptions& options) {
  const DialogProgram program = currentDialogProgram();
  auto paths = showOpenDialogWith(DialogSystem::current(), program, options, gDialogParent.load());
  if (!paths && program.tool != DialogTool::None && paths.error() == kNotInstalled) forgetDialogProgram();
  return paths;
}

AppResult<std::string> showSaveDialog(const SaveDialogOptions& options) {
  const DialogProgram program = currentDialogProgram();
  auto path = showSaveDialogWith(DialogSystem::current(), program, options, gDialogParent.load());
  if (!path && program.tool != DialogTool::None && path.error() == kNotInstalled) forgetDialogProgram();
  return path;
}

AppStatus openInFileManager(const std::string& path) {
  // "--" is not understood by xdg-open; an absolute path cannot look like an
  // option anyway, and a relative one is made so.
  const std::string target = (!path.empty() && path.front() == '-') ? "./" + path : path;
  auto run = runProgram({"xdg-open", target});
  if (!run) return std::unexpected(run.error());
  if (run->status != 0) return std::unexpected("文件管理器无法打开该目录（xdg-open 退出状态 " + std::to_string(run->status) + "）");
  return {};
}

}  // namespace tw::app
