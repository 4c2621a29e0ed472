#include "app/platform/desktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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

AppResult<std::vector<std::string>> showOpenDialog(const OpenDialogOptions& options) {
  std::vector<std::string> argv{"zenity", "--file-selection", "--title=" + options.title};
  if (!options.buttonLabel.empty()) argv.push_back("--ok-label=" + options.buttonLabel);
  if (options.directories) argv.push_back("--directory");
  if (options.multiple) {
    argv.push_back("--multiple");
    argv.push_back(std::string("--separator=") + kPathSeparator);
  }
  if (const unsigned long parent = gDialogParent.load(); parent != 0) {
    argv.push_back("--modal");
    argv.push_back("--attach=" + std::to_string(parent));
  }
  auto run = runProgram(argv);
  if (!run) {
    if (run.error().starts_with("未找到 zenity")) {
      return std::unexpected(std::string("未找到 zenity，无法显示系统文件对话框；请安装 zenity 后重试"));
    }
    return std::unexpected(run.error());
  }
  // zenity answers 1 for Cancel or a closed dialog, other non-zero values
  // for its own failures.
  if (run->status == 1) return std::vector<std::string>{};
  if (run->status != 0) return std::unexpected(std::string("系统文件对话框无法显示"));
  std::string text = std::move(run->out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> paths;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = options.multiple ? text.find(kPathSeparator, begin) : std::string::npos;
    std::string path = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!path.empty()) paths.push_back(std::move(path));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return paths;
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
