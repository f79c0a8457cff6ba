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


ENTRIES, PIECE = 0, 1


def framed(frames, checksum=True, trailer=True, records=None):
    """The framed form (payload/frame_index.h) of [(kind, content), ...]:
    each content compressed into a frame of its own. `records` overrides
    the index's (compressed size, content size, kind) rows (for damaged
    indexes); None entries keep the real row."""
    compressed = [compress(content, window_log=20, checksum=checksum) for _, content in frames]
    rows = [(len(c), len(content), kind) for c, (kind, content) in zip(compressed, frames)]
    if records is not None:
        rows = [real if given is None else given for real, given in zip(rows, records)] + list(records[len(rows):])
    index = b"ZIDX" + struct.pack("<III", 1, len(rows), 0) + b"".join(struct.pack("<III", *r) for r in rows)
    body = b"ZEV" + struct.pack("<II", 0x184D2A5E, len(index)) + index + b"".join(compressed)
    if trailer:
        body += struct.pack("<I", 0)
        body += struct.pack("<Q", len(body))
    return body


def frames_of(resource):
    """(frame index records [(compressed, content, kind)], the frames' bytes)
    of a framed resource, trailer left out."""
    assert resource[:3] == b"ZEV" and struct.unpack("<I", resource[3:7])[0] == 0x184D2A5E
    index_size = struct.unpack("<I", resource[7:11])[0]
    count = struct.unpack("<I", resource[19:23])[0]
    records = [struct.unpack("<III", resource[27 + 12 * i:39 + 12 * i]) for i in range(count)]
    start = 11 + index_size
    return records, resource[start:start + sum(r[0] for r in records)]
