"""How the parse service listens: on the socket a service manager hands it (LISTEN_PID and
LISTEN_FDS, the socket as descriptor 3), or on its HOST:PORT when nothing is handed to it."""

import os
import shutil
import socket
import subprocess
import sys
import unittest
import urllib.error
import urllib.request

SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service",
                       "parse_service.py")

# Hands descriptor $1 over as 3, with the variables a service manager sets, then becomes the
# service: exec keeps the process id, so LISTEN_PID names the service itself.
HAND_OVER = 'exec 3<&"$1"; shift; LISTEN_PID=${PID_FOR:-$$} LISTEN_FDS=1 exec "$@"'


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def answers(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/progress?t=0.5" % port, timeout=5) as r:
            return r.status == 204
    except (urllib.error.URLError, OSError):
        return False


class Listening(unittest.TestCase):
    def start(self, command, pass_fds=(), env=None, ready="listening on"):
        process = subprocess.Popen(command, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   pass_fds=pass_fds, env=env, text=True)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        said = ""
        while ready not in said:  # after a note on hls.js, when it has none
            line = process.stderr.readline()
            self.assertTrue(line, "the service ended: " + said)
            said += line
        return process, said

    def hand_over(self, handed, own_port, pid_for=None):
        env = dict(os.environ)
        if pid_for:
            env["PID_FOR"] = pid_for
        return self.start(["sh", "-c", HAND_OVER, "sh", str(handed.fileno()), sys.executable,
                           SERVICE, "127.0.0.1:%d" % own_port, "--log", os.devnull],
                          pass_fds=(handed.fileno(),), env=env)

    def test_serves_on_the_handed_socket_and_binds_nothing_itself(self):
        handed = socket.socket()
        handed.bind(("127.0.0.1", 0))
        handed.listen(16)
        port = handed.getsockname()[1]
        own_port = free_port()
        _, said = self.hand_over(handed, own_port)
        handed.close()  # the service holds its own copy now
        self.assertIn("http://127.0.0.1:%d/ (socket handed over" % port, said)
        self.assertTrue(answers(port))
        self.assertFalse(answers(own_port))

    @unittest.skipUnless(shutil.which("systemd-socket-activate"), "no systemd-socket-activate")
    def test_started_by_systemd_socket_activate(self):
        port, own_port = free_port(), free_port()
        self.start(["systemd-socket-activate", "-l", "127.0.0.1:%d" % port, sys.executable,
                    SERVICE, "127.0.0.1:%d" % own_port, "--log", os.devnull],
                   ready="Listening on 127.0.0.1:%d" % port)
        # The service starts on the first connection, and answers it.
        self.assertTrue(answers(port))
        self.assertTrue(answers(port))
        self.assertFalse(answers(own_port))

    def test_listens_itself_when_the_socket_is_meant_for_another_process(self):
        handed = socket.socket()
        handed.bind(("127.0.0.1", 0))
        handed.listen(16)
        own_port = free_port()
        _, said = self.hand_over(handed, own_port, pid_for="1")
        handed.close()
        self.assertNotIn("handed", said)
        self.assertTrue(answers(own_port))

    def test_listens_itself_when_started_by_hand(self):
        port = free_port()
        _, said = self.start([sys.executable, SERVICE, "127.0.0.1:%d" % port, "--log", os.devnull])
        self.assertIn("http://127.0.0.1:%d/" % port, said)
        self.assertTrue(answers(port))

    def test_a_port_in_use_is_a_failure_that_says_so(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            port = taken.getsockname()[1]
            done = subprocess.run([sys.executable, SERVICE, "127.0.0.1:%d" % port, "--log",
                                   os.devnull], capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 1)
        self.assertIn("cannot listen on 127.0.0.1:%d" % port, done.stderr)


if __name__ == "__main__":
    unittest.main()
