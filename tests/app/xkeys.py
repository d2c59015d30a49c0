"""Types keys into the X display of $DISPLAY through the XTest extension, as a user at the keyboard would
(for driving the desktop's own dialogs in the smoke test)."""
import ctypes
import time

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XKeycodeToKeysym.restype = ctypes.c_ulong
_x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

_NAMES = {"/": "slash", ".": "period", "-": "minus", "_": "underscore", " ": "space", "~": "asciitilde"}


class Keyboard:
    def __init__(self):
        self.display = _x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")

    def close(self):
        _x11.XCloseDisplay(self.display)

    def _keycode(self, name):
        keysym = _x11.XStringToKeysym(name.encode())
        code = _x11.XKeysymToKeycode(self.display, keysym)
        if code == 0:
            raise ValueError(f"no key for {name!r}")
        shifted = _x11.XKeycodeToKeysym(self.display, code, 0) != keysym
        return code, shifted

    def _tap(self, code, modifiers=()):
        for modifier in modifiers:
            _xtst.XTestFakeKeyEvent(self.display, modifier, True, 0)
        _xtst.XTestFakeKeyEvent(self.display, code, True, 0)
        _xtst.XTestFakeKeyEvent(self.display, code, False, 0)
        for modifier in reversed(modifiers):
            _xtst.XTestFakeKeyEvent(self.display, modifier, False, 0)
        _x11.XFlush(self.display)
        time.sleep(0.02)

    def move_pointer(self, x, y):
        _xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        _x11.XFlush(self.display)

    def key(self, name, *modifier_names):
        modifiers = [self._keycode(m)[0] for m in modifier_names]
        self._tap(self._keycode(name)[0], modifiers)

    def type(self, text):
        shift = self._keycode("Shift_L")[0]
        for char in text:
            code, shifted = self._keycode(_NAMES.get(char, char))
            self._tap(code, [shift] if shifted else [])
