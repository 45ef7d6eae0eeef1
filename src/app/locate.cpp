// The application side of locating installer programs: App's entry points hand over to the Locator.
#include "app/app.h"
#include "core/catalog/catalog.h"

namespace tamsel::app {

// OpenToolDir calls this for installer tools; when it yields no program, an empty path goes on to
// installerOpenDir.
std::optional<ProgramPath> App::installerProgram(const catalog::Tool& tool) { return locator_->installerProgram(tool); }

// OpenToolDir passes the program path (possibly empty) and the row's install folder (empty when
// there is no row); if this returns empty, OpenToolDir falls back to the tools folder.
std::string App::installerOpenDir(const std::string& program, const std::string& installDir,
                                  const catalog::Launch& launch) {
  return locator_->installerOpenDir(program, installDir, launch);
}

// LaunchTool starts the returned path with its parent folder as the work folder and returns any
// error unchanged; it then writes a row only when none exists.
Result<std::string> App::locateAndRemember(const catalog::Tool& tool) { return locator_->locateAndRemember(tool); }

void App::watchInstaller(const std::string& id, const std::string& version) { locator_->watchInstaller(id, version); }

void App::scheduleFind(const catalog::Tool& tool) { locator_->scheduleFind(tool); }

void App::autoLocateMissingInstallers() { locator_->autoLocateMissingInstallers(); }

Result<LocateResult> App::LocateToolProgram(const std::string& id) { return locator_->LocateToolProgram(id); }

Result<LocateResult> App::PickToolProgram(const std::string& id) { return locator_->PickToolProgram(id); }

Status App::SetToolProgram(const std::string& id, const std::string& path) { return locator_->SetToolProgram(id, path); }

Status App::ClearToolProgram(const std::string& id) { return locator_->ClearToolProgram(id); }

}  // namespace tamsel::app
