"""Windows processes of a test's own launches, seen from the Unix side:
Wine runs each as a Unix process that keeps the environment it was
started with, so a variable with a value unique to one launch finds its
parent and its child, and the image name leaves out the processes of
Wine's session (desktop, services) that the launch happened to start."""

import os


def live_processes():
    """(Unix pid, argv, environment, start time) of each live process:
    argv and environment as lists of bytes, zombies and the dead left out."""
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                environment = f.read().split(b"\0")
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if fields[0] not in "ZX":
            yield int(entry), argv, environment, int(fields[19])


def processes_with(variable, value, image):
    """Unix pids of the live processes of the image (a file name) whose
    environment has variable=value."""
    marker = ("%s=%s" % (variable, value)).encode()
    return [pid for pid, argv, environment, _ in live_processes()
            if marker in environment
            and os.path.basename(argv[0].replace(b"\\", b"/")).lower() == image.lower().encode()]
