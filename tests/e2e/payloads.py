"""Payload fixtures for the end-to-end tests: entry sequences built byte by
byte (so that tests can also make ones the packer refuses to make),
compressed into one zstd frame by the host's zstd program."""

import struct
import subprocess


def entry(name, content=b"", size=None):
    """One entry: UTF-16LE name, zero unit, 64-bit size, content.
    `name` may be a str or raw bytes (already UTF-16LE, without terminator);
    `size` overrides the declared size (for damaged sequences)."""
    raw_name = name.encode("utf-16-le") if isinstance(name, str) else name
    declared = len(content) if size is None else size
    return raw_name + b"\0\0" + struct.pack("<Q", declared) + content


END_MARKER = b"\0\0"


def entries(files):
    """Entry sequence for [(name, content), ...] followed by the end marker."""
    return b"".join(entry(n, c) for n, c in files) + END_MARKER


def compress(raw, window_log=27, checksum=False, level=3):
    """One frame as the build makes them: declared window 2^window_log, no
    content size, checksum only on request."""
    args = ["zstd", "-q", "-c", f"-{level}", "--no-content-size",
            "--check" if checksum else "--no-check", f"--zstd=wlog={window_log}"]
    if window_log > 27:
        args.append(f"--long={window_log}")
    out = subprocess.run(args, input=raw, stdout=subprocess.PIPE, check=True).stdout
    return out


def payload(raw=None, frame=None, trailer=True, magic=b"ZEV", **compress_args):
    """The resource: magic, frame, and the 12-byte trailer."""
    if frame is None:
        frame = compress(raw, **compress_args)
    body = magic + frame
    if trailer:
        body += struct.pack("<I", 0)
        body += struct.pack("<Q", len(body))
    return body
