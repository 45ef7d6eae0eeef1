#!/usr/bin/env python3
"""What the end-to-end tests need from the X server that a window manager would otherwise do, through
libX11 (ctypes, no extra packages):

  x11.py close TITLE      sends WM_DELETE_WINDOW to the top-level window titled TITLE, as a close
                          button in the window frame does; exit 1 when there is no such window
  x11.py iconify TITLE    minimises the window the way a window manager does (WM_STATE Iconic, unmapped)
  x11.py state TITLE      prints "viewable", "unmapped" or "missing"
  x11.py geometry TITLE   prints the window's size and minimum size as JSON
  x11.py position TITLE   prints the window's top-left corner on the screen as JSON
  x11.py place TITLE X Y  moves the window there, as a user dragging it would
  x11.py pointer X Y      moves the mouse pointer there
  x11.py focus TITLE      gives the window the keyboard focus, as clicking into it would
  x11.py unfocus          takes the focus away from every window, as switching to another program does
  x11.py shot FILE        writes the whole screen as a PNG (what a user would see)
  x11.py watch-pixel X Y MS
                          reads the screen's pixel at (X, Y) as often as it can for MS milliseconds
                          and prints, as JSON, each change of its colour in order with the
                          milliseconds since the start ([["r,g,b", ms], ...]), so a colour shown
                          for a frame or two is not missed as it would be between shots
  x11.py tray-host        owns the system-tray selection until killed, so that the client sees a
                          notification area (icons are not drawn; the tests need only its presence)

DISPLAY selects the server.
"""
import ctypes
import ctypes.util
import signal
import sys
import struct
import time
import zlib

xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", Window),
        ("message_type", Atom),
        ("format", ctypes.c_int),
        ("data", ClientMessageData),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", Window), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = Window
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = Atom
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                    Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_void_p)]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
xlib.XCreateSimpleWindow.restype = Window
xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
xlib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, ctypes.c_ulong]
xlib.XGetSelectionOwner.restype = Window
xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, Atom]
xlib.XDefaultScreen.argtypes = [ctypes.c_void_p]


def open_display():
    dpy = xlib.XOpenDisplay(None)
    if not dpy:
        sys.exit("cannot open display")
    return dpy


def title_of(dpy, win):
    utf8 = xlib.XInternAtom(dpy, b"UTF8_STRING", 0)
    for prop, kind in ((xlib.XInternAtom(dpy, b"_NET_WM_NAME", 0), utf8), (39, 31)):  # WM_NAME, STRING
        actual, fmt = Atom(), ctypes.c_int()
        n, rest, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if xlib.XGetWindowProperty(dpy, win, prop, 0, 1024, 0, kind, ctypes.byref(actual), ctypes.byref(fmt),
                                   ctypes.byref(n), ctypes.byref(rest), ctypes.byref(data)) == 0 and data.value:
            text = ctypes.string_at(data.value, n.value).decode("utf-8", "replace")
            xlib.XFree(data)
            if text:
                return text
    return None


def find_window(dpy, title):
    root = xlib.XDefaultRootWindow(dpy)
    r, p = Window(), Window()
    children, count = ctypes.POINTER(Window)(), ctypes.c_uint()
    if not xlib.XQueryTree(dpy, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children), ctypes.byref(count)):
        return None
    found = None
    for i in range(count.value):
        if title_of(dpy, children[i]) == title:
            found = children[i]
            break
    if children:
        xlib.XFree(children)
    return found


def close(title):
    dpy = open_display()
    win = find_window(dpy, title)
    if not win:
        sys.exit(1)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = win
    ev.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data.l[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data.l[1] = 0  # CurrentTime
    xlib.XSendEvent(dpy, win, 0, 0, ctypes.byref(ev))
    xlib.XSync(dpy, 0)


def iconify(title):
    dpy = open_display()
    win = find_window(dpy, title)
    if not win:
        sys.exit(1)
    wm_state = xlib.XInternAtom(dpy, b"WM_STATE", 0)
    xlib.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_void_p, ctypes.c_int]
    # No window manager puts WM_STATE back to normal when the client shows its window again, so it
    # is set to normal first: a second minimise is then a change the client can see.
    for value in (1, 3):  # NormalState, IconicState; no icon window
        data = (ctypes.c_long * 2)(value, 0)
        xlib.XChangeProperty(dpy, win, wm_state, wm_state, 32, 0, data, 2)  # PropModeReplace
        xlib.XSync(dpy, 0)
        time.sleep(0.2)  # the client reads the property when it handles the change
    xlib.XUnmapWindow.argtypes = [ctypes.c_void_p, Window]
    xlib.XUnmapWindow(dpy, win)
    xlib.XSync(dpy, 0)


def focus(title):
    dpy = open_display()
    win = find_window(dpy, title)
    if not win:
        sys.exit(1)
    xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
    xlib.XSetInputFocus(dpy, win, 1, 0)  # RevertToPointerRoot, CurrentTime
    xlib.XSync(dpy, 0)


def unfocus():
    dpy = open_display()
    xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
    xlib.XSetInputFocus(dpy, xlib.XDefaultRootWindow(dpy), 1, 0)
    xlib.XSync(dpy, 0)


def state(title):
    dpy = open_display()
    win = find_window(dpy, title)
    if not win:
        print("missing")
        return
    attrs = XWindowAttributes()
    xlib.XGetWindowAttributes(dpy, win, ctypes.byref(attrs))
    print("viewable" if attrs.map_state == 2 else "unmapped")


class XSizeHints(ctypes.Structure):
    _fields_ = [
        ("flags", ctypes.c_long), ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
        ("height", ctypes.c_int), ("min_width", ctypes.c_int), ("min_height", ctypes.c_int),
        ("max_width", ctypes.c_int), ("max_height", ctypes.c_int), ("width_inc", ctypes.c_int),
        ("height_inc", ctypes.c_int), ("min_aspect", ctypes.c_int * 2), ("max_aspect", ctypes.c_int * 2),
        ("base_width", ctypes.c_int), ("base_height", ctypes.c_int), ("win_gravity", ctypes.c_int),
    ]


def geometry(title):
    import json
    dpy = open_display()
    win = find_window(dpy, title)
    if not win:
        sys.exit(1)
    attrs = XWindowAttributes()
    xlib.XGetWindowAttributes(dpy, win, ctypes.byref(attrs))
    hints, supplied = XSizeHints(), ctypes.c_long()
    xlib.XGetWMNormalHints.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XSizeHints), ctypes.POINTER(ctypes.c_long)]
    has_min = xlib.XGetWMNormalHints(dpy, win, ctypes.byref(hints), ctypes.byref(supplied)) and hints.flags & 16  # PMinSize
    print(json.dumps({"width": attrs.width, "height": attrs.height,
                      "minWidth": hints.min_width if has_min else None,
                      "minHeight": hints.min_height if has_min else None}))


def position(title):
    import json
    dpy = open_display()
    win = find_window(dpy, title)
    if not win:
        sys.exit(1)
    attrs = XWindowAttributes()
    xlib.XGetWindowAttributes(dpy, win, ctypes.byref(attrs))
    # No window manager: top-level windows are children of the root, so this is the screen position.
    print(json.dumps({"x": attrs.x, "y": attrs.y}))


def place(title, x, y):
    dpy = open_display()
    win = find_window(dpy, title)
    if not win:
        sys.exit(1)
    xlib.XMoveWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int]
    xlib.XMoveWindow(dpy, win, x, y)
    xlib.XSync(dpy, 0)


def pointer(x, y):
    dpy = open_display()
    root = xlib.XDefaultRootWindow(dpy)
    xlib.XWarpPointer.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_int, ctypes.c_int]
    xlib.XWarpPointer(dpy, 0, root, 0, 0, 0, 0, x, y)
    xlib.XSync(dpy, 0)


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
    ]


def shot(path):
    dpy = open_display()
    root = xlib.XDefaultRootWindow(dpy)
    attrs = XWindowAttributes()
    xlib.XGetWindowAttributes(dpy, root, ctypes.byref(attrs))
    xlib.XGetImage.restype = ctypes.POINTER(XImage)
    xlib.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                               ctypes.c_ulong, ctypes.c_int]
    img = xlib.XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, 0xFFFFFFFF, 2)  # ZPixmap
    if not img or img.contents.bits_per_pixel != 32:
        sys.exit("unsupported screen format")
    im = img.contents
    raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
    rows = bytearray()
    for y in range(im.height):
        line = raw[y * im.bytes_per_line: y * im.bytes_per_line + im.width * 4]
        rows.append(0)
        px = bytearray(im.width * 3)
        px[0::3] = line[2::4]  # little-endian BGRX -> RGB
        px[1::3] = line[1::4]
        px[2::3] = line[0::4]
        rows += px

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", im.width, im.height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) +
                chunk(b"IEND", b""))


def watch_pixel(x, y, ms):
    import json
    dpy = open_display()
    root = xlib.XDefaultRootWindow(dpy)
    xlib.XGetImage.restype = ctypes.POINTER(XImage)
    xlib.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                               ctypes.c_ulong, ctypes.c_int]
    changes = []
    start = time.monotonic()
    while time.monotonic() < start + ms / 1000:
        img = xlib.XGetImage(dpy, root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not img or img.contents.bits_per_pixel != 32:
            sys.exit("unsupported screen format")
        b, g, r = ctypes.string_at(img.contents.data, 3)  # little-endian BGRX
        xlib.XFree(img.contents.data)
        xlib.XFree(img)
        colour = "%d,%d,%d" % (r, g, b)
        if not changes or changes[-1][0] != colour:
            changes.append([colour, round((time.monotonic() - start) * 1000, 1)])
    print(json.dumps(changes))


def tray_host():
    dpy = open_display()
    root = xlib.XDefaultRootWindow(dpy)
    owner = xlib.XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0)
    screen = xlib.XDefaultScreen(dpy)
    selection = xlib.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S%d" % screen, 0)
    xlib.XSetSelectionOwner(dpy, selection, owner, 0)
    if xlib.XGetSelectionOwner(dpy, selection) != owner:
        sys.exit("could not take the tray selection")
    # Clients watch for a new tray through this announcement on the root window.
    ev = XEvent()
    ev.xclient.type = 33
    ev.xclient.window = root
    ev.xclient.message_type = xlib.XInternAtom(dpy, b"MANAGER", 0)
    ev.xclient.format = 32
    ev.xclient.data.l[0] = 0
    ev.xclient.data.l[1] = selection
    ev.xclient.data.l[2] = owner
    xlib.XSendEvent(dpy, root, 0, 0x20000, ctypes.byref(ev))  # StructureNotifyMask
    xlib.XSync(dpy, 0)
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    if cmd == "close" and len(sys.argv) == 3:
        close(sys.argv[2])
    elif cmd == "iconify" and len(sys.argv) == 3:
        iconify(sys.argv[2])
    elif cmd == "state" and len(sys.argv) == 3:
        state(sys.argv[2])
    elif cmd == "geometry" and len(sys.argv) == 3:
        geometry(sys.argv[2])
    elif cmd == "position" and len(sys.argv) == 3:
        position(sys.argv[2])
    elif cmd == "place" and len(sys.argv) == 5:
        place(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif cmd == "pointer" and len(sys.argv) == 4:
        pointer(int(sys.argv[2]), int(sys.argv[3]))
    elif cmd == "focus" and len(sys.argv) == 3:
        focus(sys.argv[2])
    elif cmd == "unfocus" and len(sys.argv) == 2:
        unfocus()
    elif cmd == "shot" and len(sys.argv) == 3:
        shot(sys.argv[2])
    elif cmd == "watch-pixel" and len(sys.argv) == 5:
        watch_pixel(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    elif cmd == "tray-host":
        tray_host()
    else:
        sys.exit(__doc__)
