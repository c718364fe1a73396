"""A preset server started as a child process on a free port, for the
packaging checks: the built server in the version test, the packaged one in
scripts/package-test."""

import re
import subprocess
import threading
import time
import urllib.request

START_TIMEOUT = 30.0


def project_version(checkout):
    """The version in the project() call of CMakeLists.txt: the one place."""
    with open(f"{checkout}/CMakeLists.txt", encoding="utf-8") as f:
        match = re.search(r"project\(\s*SolvaneKV\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", f.read())
    if match is None:
        raise RuntimeError("no project(SolvaneKV VERSION x.y.z) in CMakeLists.txt")
    return ".".join(match.groups())


class PresetServer:
    """Runs `server ARGS... --port 0` in cwd and finds its port in the log."""

    def __init__(self, server, arguments, cwd):
        self.process = subprocess.Popen([server, *arguments, "--port", "0"], cwd=cwd,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.log = []
        self.port = None
        found = threading.Event()

        def read():
            for line in self.process.stderr:
                self.log.append(line)
                match = re.search(r"listening on [0-9.]+:(\d+)", line)
                if match and self.port is None:
                    self.port = int(match.group(1))
                    found.set()
            found.set()

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        if not found.wait(START_TIMEOUT) or self.port is None:
            self.stop()
            raise RuntimeError("the server did not start:\n" + "".join(self.log))

    def get(self, path):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", timeout=10) as reply:
            return reply.status, reply.read()

    def stop(self):
        """SIGTERM, then the exit status (None when it had to be killed)."""
        if self.process.poll() is None:
            self.process.terminate()
        try:
            status = self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        self.reader.join(timeout=5)
        return status

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
