"""A window manager that takes its time: it holds every top-level window's
map for a while before it lets it on the screen, as a busy desktop does
(a reparenting manager, a compositor). A program that shows a window and
goes back to its work before the server has mapped it leaves it unpainted.

    python3 slow_wm.py DISPLAY SECONDS      prints "ready" once it manages

Talks to the X server through libX11 (ctypes), nothing else."""
import ctypes
import sys
import time

from ctypes import POINTER, Structure, c_char_p, c_int, c_long, c_uint, c_ulong, c_void_p

MAP_REQUEST, CONFIGURE_REQUEST = 20, 23
SUBSTRUCTURE_REDIRECT = 1 << 20


class MapRequest(Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                ("parent", c_ulong), ("window", c_ulong)]


class ConfigureRequest(Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                ("parent", c_ulong), ("window", c_ulong), ("x", c_int), ("y", c_int), ("width", c_int),
                ("height", c_int), ("border_width", c_int), ("above", c_ulong), ("detail", c_int),
                ("value_mask", c_ulong)]


class WindowChanges(Structure):
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int), ("border_width", c_int),
                ("sibling", c_ulong), ("stack_mode", c_int)]


ERROR_HANDLER = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)


def main(name, delay):
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = c_void_p
    x.XOpenDisplay.argtypes = [c_char_p]
    x.XDefaultRootWindow.restype = c_ulong
    x.XDefaultRootWindow.argtypes = [c_void_p]
    x.XSelectInput.argtypes = [c_void_p, c_ulong, c_long]
    x.XSync.argtypes = [c_void_p, c_int]
    x.XNextEvent.argtypes = [c_void_p, c_void_p]
    x.XMapWindow.argtypes = [c_void_p, c_ulong]
    x.XConfigureWindow.argtypes = [c_void_p, c_ulong, c_uint, POINTER(WindowChanges)]
    x.XSetErrorHandler.argtypes = [ERROR_HANDLER]
    d = x.XOpenDisplay(name.encode())
    if not d:
        sys.exit("cannot open display " + name)
    # A window gone before its turn is no reason to stop.
    keep = ERROR_HANDLER(lambda display, error: 0)
    x.XSetErrorHandler(keep)
    x.XSelectInput(d, x.XDefaultRootWindow(d), SUBSTRUCTURE_REDIRECT)
    x.XSync(d, 0)
    print("ready", flush=True)
    event = ctypes.create_string_buffer(192)  # sizeof(XEvent)
    while True:
        x.XNextEvent(d, event)
        kind = c_int.from_buffer(event).value
        if kind == MAP_REQUEST:
            e = MapRequest.from_buffer(event)
            time.sleep(delay)
            x.XMapWindow(d, e.window)
            x.XSync(d, 0)
        elif kind == CONFIGURE_REQUEST:
            e = ConfigureRequest.from_buffer(event)
            c = WindowChanges(e.x, e.y, e.width, e.height, e.border_width, e.above, e.detail)
            x.XConfigureWindow(d, e.window, e.value_mask & 0x7F, ctypes.byref(c))
            x.XSync(d, 0)


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]))
