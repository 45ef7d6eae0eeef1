/*
 * Keeps the software-drawing decision in two file-level flags: chooseSoftwareDrawing fills them
 * from the environment, applySoftwareDrawing acts on the first, and releaseSoftwareDrawingVariable
 * undoes only what the second records.
 */
#include "shell/drawing.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>

namespace tamsel::shell {
namespace {
// Written once before any thread exists, read afterwards on the shell's thread.
bool software = false;
// True only when setenv succeeded, so the release never removes a QT_XCB_GL_INTEGRATION the user
// set.
bool variableSet = false;
}  // namespace

bool wantSoftwareDrawing(const char* glIntegration, const char* quickBackend, const char* rhiBackend) {
  return !glIntegration && !quickBackend && !rhiBackend;
}

void chooseSoftwareDrawing() {
  software = wantSoftwareDrawing(std::getenv("QT_XCB_GL_INTEGRATION"), std::getenv("QT_QUICK_BACKEND"),
                                 std::getenv("QSG_RHI_BACKEND"));
#if defined(__linux__)
  if (software) variableSet = ::setenv("QT_XCB_GL_INTEGRATION", "none", 1) == 0;
#endif
}

bool applySoftwareDrawing() {
  if (software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return software;
}

void releaseSoftwareDrawingVariable() {
#if defined(__linux__)
  if (variableSet) ::unsetenv("QT_XCB_GL_INTEGRATION");
#endif
  // Cleared, so a second release leaves the environment alone.
  variableSet = false;
}

}  // namespace tamsel::shell
