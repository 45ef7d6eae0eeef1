#!/usr/bin/env python3
"""Presses one key on the X server in DISPLAY through the XTEST extension, as a user at the keyboard
would; the window that has the input focus gets it. The web view's own message and confirmation
boxes are native dialogs that the DevTools protocol cannot answer here, so the tests answer them
with Return (OK) or Escape (Cancel).

  xkeys.py KEYSYM     for example Return or Escape
"""
import ctypes
import ctypes.util
import sys

xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XStringToKeysym.restype = ctypes.c_ulong
xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    dpy = xlib.XOpenDisplay(None)
    if not dpy:
        print("cannot open display", file=sys.stderr)
        return 1
    code = xlib.XKeysymToKeycode(dpy, xlib.XStringToKeysym(sys.argv[1].encode()))
    if not code:
        print(f"unknown key {sys.argv[1]}", file=sys.stderr)
        return 1
    xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
    xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
    xlib.XSync(dpy, 0)
    xlib.XCloseDisplay(dpy)
    return 0


if __name__ == "__main__":
    sys.exit(main())
