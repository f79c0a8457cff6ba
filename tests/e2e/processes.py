"""Windows processes of a test's own launches, seen from the Unix side:
Wine runs each as a Unix process that keeps the environment it was
started with, so a variable with a value unique to one launch finds its
parent and its child, and the image name leaves out the processes of
Wine's session (desktop, services) that the launch happened to start."""

import os


def processes_with(variable, value, image):
    """Unix pids of the live processes of the image (a file name) whose
    environment has variable=value."""
    marker = ("%s=%s" % (variable, value)).encode()
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                inherited = marker in f.read().split(b"\0")
            with open("/proc/%s/stat" % entry) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv0 = f.read().split(b"\0")[0].replace(b"\\", b"/")
        except OSError:
            continue
        if inherited and state not in "ZX" and os.path.basename(argv0).lower() == image.lower().encode():
            found.append(int(entry))
    return found
