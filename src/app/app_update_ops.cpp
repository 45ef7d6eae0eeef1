// App's side of the client's own update: the host the updater works through and the bound calls,
// which only forward.
#include "app/app.h"
#include "core/catalog/catalog.h"
#include "core/selfupdate/restart.h"

namespace tamsel::app {

void App::setupAppUpdater(AppUpdateOptions options, std::string exePath) {
  AppUpdateHost host;
  host.settings = [this] { return configCopy(); };
  host.setSkipVersion = [this](const std::string& version) -> Status {
    {
      std::lock_guard lock(cfgMu_);
      cfg_.AppSkipVersion = version;
    }
    return saveSettings();
  };
  host.fetchRelease = [this] { return fetchRelease(); };
  // Taken once, at start: after a swap the system names the running file by its ".old" name
  // (Linux follows the rename), while the restart and any later run concern the client's own path.
  if (exePath.empty()) exePath = selfupdate::selfExePath();
  host.exePath = [exe = std::move(exePath)] { return exe; };
  host.emit = [this](std::string_view event, const Json& payload) { emit(event, payload); };
  host.restart = [](const std::string& exePath) { return selfupdate::Restart(exePath); };
  host.quit = [this] { QuitApp(); };
  appUpdate_ = std::make_unique<AppUpdater>(std::move(host), std::move(options));
}

void App::setAppUpdateOptions(AppUpdateOptions options, std::string exePath) {
  if (appUpdate_) appUpdate_->stop();
  setupAppUpdater(std::move(options), std::move(exePath));
}

PlanResult App::fetchRelease() {
  auto fetched = sync_->fetchRemote();
  if (!fetched) return fetched.error();
  return selfupdate::planFromCatalog(fetched->Release.get());
}

Json App::AppUpdaterState() { return appUpdate_->AppUpdaterState().toJson(); }
Json App::CheckAppUpdate() { return appUpdate_->CheckAppUpdate().toJson(); }
Status App::SkipAppVersion(const std::string& version) { return appUpdate_->SkipAppVersion(version); }
Status App::ClearSkipAppVersion() { return appUpdate_->ClearSkipAppVersion(); }
Status App::RestartApp() { return appUpdate_->RestartApp(); }

}  // namespace tamsel::app
