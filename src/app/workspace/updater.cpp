/*
 * Answers each update check at once with a message built from the version string it was given,
 * without looking anything up. The callback runs inside checkNow, before it returns, so it has to
 * be callable.
 */
#include "app/workspace/updater.h"

namespace tw::app {
namespace {

class NoReleaseUpdater final : public Updater {
 public:
  explicit NoReleaseUpdater(std::string version) : version_(std::move(version)) {}
  std::string menuLabel() const override { return "检查更新…"; }
  void checkNow(std::function<void(std::string)> answer) override {
    answer("当前已是最新版本（Tagwright " + version_ + "）。");
  }

 private:
  std::string version_;
};

}  // namespace

std::shared_ptr<Updater> newNoReleaseUpdater(std::string version) {
  return std::make_shared<NoReleaseUpdater>(std::move(version));
}

AppStatus registerUpdater(const std::shared_ptr<Updater>& updater) {
  if (!updater) return std::unexpected(std::string("auto-updater is missing"));
  return {};
}

}  // namespace tw::app
