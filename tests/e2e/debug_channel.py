"""The launcher's debugger channel as Wine shows it.

abnormal_end sends "abnormal end at <folder>/<file>:<line>: <reason>" with
OutputDebugStringW. Wine 8 writes such a text on its own error output as a
warning of its "seh" channel when that channel is on:

    0024:warn:seh:OutputDebugStringA "abnormal end at payload/extract.cpp:32: ..."

Wine's lines and the program's own error output share one stream; split()
takes them apart by Wine's line prefix."""

import re

# Only the channel that carries debug strings: Wine says nothing else.
WINEDEBUG = "-all,warn+seh"

_WINE_LINE = re.compile(rb"^[0-9a-f]{4,}:(?:trace|warn|err|fixme):")
_DEBUG_STRING = re.compile(rb'^[0-9a-f]{4,}:warn:seh:OutputDebugStringA "(.*)"\r?$')
_ABNORMAL_END = re.compile(r"^abnormal end at (\S+):(\d+): (.*)$")


def split(stderr):
    """(the program's own error output, [debug strings]) of one stream."""
    own, texts = [], []
    for line in stderr.splitlines(keepends=True):
        if _WINE_LINE.match(line):
            found = _DEBUG_STRING.match(line.rstrip(b"\n"))
            if found:
                # Wine writes the text as a C string: backslashes and quotes escaped.
                texts.append(found.group(1).decode("utf-8", "replace").replace('\\"', '"')
                             .replace("\\\\", "\\"))
        else:
            own.append(line)
    return b"".join(own), texts


def abnormal_ends(texts):
    """[(place "folder/file.cpp", line, reason)] of the abnormal-end texts."""
    ends = []
    for text in texts:
        found = _ABNORMAL_END.match(text)
        if found:
            ends.append((found.group(1), int(found.group(2)), found.group(3)))
    return ends
