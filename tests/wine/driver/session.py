"""One Wine session per test run: a private X display, a fresh prefix and a persistent
wineserver, shared by all end-to-end tests through a small state file."""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "gtk"))
import xsession  # noqa: E402  (the private display, shared with the other suites)

# Virtual desktops the robot can work on, by name.
DESKTOPS = {"QV1920": "1920x1080", "QV1366": "1366x768"}

# What a fresh prefix needs: desktop sizes, a CJK font behind the UI fonts so that the Chinese
# captions are drawn, and no crash dialog that would wait for a user.
REGISTRY = r"""Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\Explorer]
{default}

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
{desktops}

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Tahoma"="Noto Sans CJK SC"
"MS Shell Dlg"="Noto Sans CJK SC"
"MS Shell Dlg 2"="Noto Sans CJK SC"
"Microsoft Sans Serif"="Noto Sans CJK SC"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
"""


def wine_env(base, prefix, wineserver):
    """The environment every Wine program of the tests and the benchmark runs in."""
    env = dict(base)
    env.update(
        WINEPREFIX=prefix,
        WINEDEBUG="-all",
        # Never offer to install the .NET or HTML engine add-ons.
        WINEDLLOVERRIDES="mscoree,mshtml=",
        WINESERVER=wineserver,
        # One language everywhere: menu keys and the ANSI code page do not depend on the
        # machine's locale.
        LC_ALL="C.UTF-8",
    )
    return env


def make_prefix(wine, env, folder, desktops, default=None, log=None):
    """Makes the prefix of `env` with REGISTRY's settings: `desktops` maps names to sizes
    ("WxH"); `default` names the desktop every program opens on, when given."""
    reg = os.path.join(folder, "prefix.reg")
    with open(reg, "w", encoding="utf-16") as f:
        f.write(REGISTRY.format(
            default=f'"Desktop"="{default}"' if default else "",
            desktops="\n".join(f'"{n}"="{s}"' for n, s in desktops.items()),
        ).replace("\n", "\r\n"))
    # The loader makes the new prefix itself (wineboot --init) before it runs regedit. An
    # explicit `wineboot -i` would boot it a second time, leaving two service managers that
    # hold every later service start, and with it each navigation, for 3-20 s.
    subprocess.run([wine, "regedit", "/S", windows_path(reg)], env=env, timeout=300, check=True,
                   stdin=subprocess.DEVNULL, stdout=log, stderr=log)


class Session:
    def __init__(self, args):
        self.args = args
        self.dir = args.session
        self.state_file = os.path.join(self.dir, "state.json")
        self.prefix = os.path.join(self.dir, "prefix")
        self.state = {}
        if os.path.exists(self.state_file):
            with open(self.state_file) as f:
                self.state = json.load(f)

    def env(self, **extra):
        env = wine_env(os.environ, self.prefix, self.args.wineserver)
        env["DISPLAY"] = self.state.get("display", "")
        env.update(extra)
        return env

    def log(self):
        """Wine's own output goes to a file: processes it leaves running (the desktop, services)
        keep their standard handles, and a pipe held by them would never reach its end."""
        return open(os.path.join(self.dir, "wine.log"), "ab")

    def wine(self, *argv, timeout=120, **kw):
        with self.log() as log:
            return subprocess.run([self.args.wine, *argv], env=self.env(), timeout=timeout,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log, **kw)

    def start(self):
        self.stop(quiet=True)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        xvfb, display = xsession.start_xvfb(["1920x1080x24"])
        self.state = {"display": display, "xvfb": xvfb.pid}
        self.save()
        began = time.monotonic()
        os.makedirs(self.prefix)
        with self.log() as log:
            subprocess.run([self.args.wineserver, "-p"], env=self.env(), check=True,
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        with self.log() as log:
            make_prefix(self.args.wine, self.env(), self.dir, DESKTOPS, log=log)
        self.state["prefix_seconds"] = round(time.monotonic() - began, 1)
        if self.args.arch == "x86":
            self.state["x86"] = self.starts(self.args.robot)
        self.save()
        print(f"session: display {self.state['display']}, prefix in "
              f"{self.state['prefix_seconds']} s"
              + (f", x86 programs {'run' if self.state['x86'] else 'cannot run here'}"
                 if "x86" in self.state else ""))

    def starts(self, program):
        """Whether `program` starts here and ends well: a 32-bit one does not where the kernel
        runs no 32-bit code, whatever the prefix holds. The robot ends at once on "quit"."""
        with self.log() as log:
            try:
                done = subprocess.run([self.args.wine, program, "Default"], env=self.env(),
                                      input=b"quit\n", stdout=log, stderr=log, timeout=120)
            except subprocess.TimeoutExpired:
                return False
        return done.returncode == 0

    def save(self):
        with open(self.state_file, "w") as f:
            json.dump(self.state, f)

    def stop(self, quiet=False):
        if self.state:
            subprocess.run([self.args.wineserver, "-k"], env=self.env(), timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            pid = self.state.get("xvfb")
            if pid:
                try:
                    os.kill(pid, 15)
                except ProcessLookupError:
                    pass
            self.state = {}
            if os.path.exists(self.state_file):
                os.remove(self.state_file)
        elif not quiet:
            print("session: nothing to stop")


def windows_path(path):
    """The Windows name of a Unix path, through the Z: drive of every Wine prefix."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")

