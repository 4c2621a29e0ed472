// Systems without the Foundation framework: a file reference cannot be
// resolved, so loading the facility fails with the message that sends the
// user to the folder dialog instead.
#include "app/workspace/file_reference.h"

namespace tw::app {
namespace {

class UnavailableFileReferences final : public FileReferences {
 public:
  AppStatus load() override { return std::unexpected(std::string("无法解析 macOS 文件引用，请使用选择文件夹重新导入")); }
  std::optional<std::string> resolve(const std::string&) override { return std::nullopt; }
};

}  // namespace

FileReferences& systemFileReferences() {
  static UnavailableFileReferences references;
  return references;
}

}  // namespace tw::app
