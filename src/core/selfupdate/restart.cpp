#include "core/selfupdate/restart.h"

#include <thread>

#include "platform/process.h"
#include "platform/single_instance.h"

namespace tamsel::selfupdate {

Status Restart(const std::filesystem::path& exePath) {
  platform::SpawnOptions opts;
  opts.program = exePath.string();
  opts.workDir = exePath.parent_path().string();
  // The new process starts while this one still holds the single-instance lock; the marker makes
  // it wait for the lock instead of handing over to this instance and exiting.
  opts.extraEnv = {std::string(platform::kRestartMarkerEnv) + "=1"};
  opts.detached = true;
  std::string error;
  auto process = platform::spawnProcess(opts, error);
  if (!process) return Error{error};
  // Collects the child should it end while this client still runs; never waited for otherwise.
  std::thread([process] { process->wait(); }).detach();
  return {};
}

}  // namespace tamsel::selfupdate
