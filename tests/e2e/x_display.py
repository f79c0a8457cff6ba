"""A virtual X display of the caller's own, for programs whose windows are
to be seen: Xvfb on the first free display number from 38 up (below are
other users' and engineers'), at a fixed screen size."""

import os
import subprocess
import time

SCREEN = (1280, 800)


def start_display(first=38, last=99):
    """(Xvfb process, display name); None when every number is taken."""
    for number in range(first, last + 1):
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        server = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % number) or server.poll() is not None:
                break
            time.sleep(0.1)
        if server.poll() is None:
            return server, ":%d" % number
    return None


def stop_display(server):
    server.terminate()
    server.wait()
