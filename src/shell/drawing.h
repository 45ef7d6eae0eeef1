// How the window is drawn. The page is a list of cards and text, which the engine draws as quickly
// in software. Loading the GL driver for it costs the client process about 100 MiB of proportional
// memory (its own pages and mapped files; on a machine without a GPU the software driver maps a
// whole compiler library) for nothing the window shows. So, unless the user chose a GL integration,
// a scene-graph backend or a graphics API (QT_XCB_GL_INTEGRATION, QT_QUICK_BACKEND,
// QSG_RHI_BACKEND), the client starts Qt without GL and with a software scene graph; the engine then
// composites in software. Qt's X11 support reads its GL choice from the environment while the
// application object is made, so the variable is set only until then: the tools the client runs
// and the file manager it opens inherit the environment, and must not lose GL because of us.
#pragma once

namespace tamsel::shell {

// Whether to draw in software, given the user's variables (null when unset; an empty value counts
// as set: the user said something, if only "the default").
bool wantSoftwareDrawing(const char* glIntegration, const char* quickBackend, const char* rhiBackend);

// Decides from the environment and, when drawing in software on X11, sets QT_XCB_GL_INTEGRATION.
// Call first thing in main, before any thread exists (it changes the environment).
void chooseSoftwareDrawing();
// Before the application object: the software scene graph, if chosen. Returns whether it was.
bool applySoftwareDrawing();
// Right after the application object is made: removes the variable chooseSoftwareDrawing set.
void releaseSoftwareDrawingVariable();

}  // namespace tamsel::shell
