"""A private X display for programs driven from outside: Xvfb on a free display number, and a
window manager on it. Shared by the GTK, reliability and package suites and the benchmark."""

import contextlib
import os
import subprocess
import tempfile
import time


def start_xvfb(screens, output=subprocess.DEVNULL, timeout=15):
    """Starts Xvfb with the given screens ("WxHxD" each) on a display it picks itself; returns
    the process and ':N'. The server never resets when its last client leaves: a client that
    connects while it resets may be dropped, as a window manager started then would be."""
    read_end, write_end = os.pipe()
    command = ["Xvfb", "-displayfd", str(write_end)]
    for number, screen in enumerate(screens):
        command += ["-screen", str(number), screen]
    command += ["-nolisten", "tcp", "-noreset"]
    xvfb = subprocess.Popen(command, pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                            stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + timeout
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


@contextlib.contextmanager
def window_manager(env, timeout=10):
    """openbox on the display of `env` for the time of the block, once it manages windows."""
    def xprop(*args):
        return subprocess.run(["xprop", "-root", *args], env=env, capture_output=True, text=True,
                              timeout=30).stdout
    # An earlier one leaves its mark on the root window: only the new one's counts.
    xprop("-remove", "_NET_SUPPORTING_WM_CHECK")
    said = tempfile.TemporaryFile()
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=said)
    try:
        deadline = time.monotonic() + timeout
        while "_NET_SUPPORTING_WM_CHECK(WINDOW)" not in xprop("_NET_SUPPORTING_WM_CHECK"):
            if wm.poll() is not None or time.monotonic() > deadline:
                said.seek(0)
                raise RuntimeError("the window manager did not start (%s): %s" % (
                    "ended with %d" % wm.returncode if wm.returncode is not None else "timed out",
                    said.read().decode(errors="replace").strip()))
            time.sleep(0.05)
        yield wm
    finally:
        wm.terminate()
        wm.wait(5)
        said.close()
