#!/usr/bin/env python3
"""Writes docs/formats.md from the comments at the top of the headers that
define the launcher's stored formats: those comments stay the source, and
the test suite checks that the document is current (--check).

  python3 tools/docs/gen_formats.py          rewrite docs/formats.md
  python3 tools/docs/gen_formats.py --check  exit 1 when it is out of date"""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "docs", "formats.md")

# (title, header): each header's leading comment block, in this order.
SOURCES = [
    ("The payload resource (27)", "payload/frame_index.h"),
    ("The payload stream", "payload/payload_stream.h"),
    ("The entry stream", "payload/extract.h"),
    ("The settings resource (28)", "formats/build_settings_layout.h"),
    ("The cache file list (29)", "cache/cache_list.h"),
    ("The names in a cache folder", "cache/cache_names.h"),
    ("The bill of materials (30)", "tools/onefile/sbom_resource.h"),
    ("The splash image (31)", "formats/splash_image.h"),
]


def leading_comment(path):
    lines = []
    for line in open(os.path.join(ROOT, path), encoding="utf-8"):
        line = line.rstrip("\n")
        if not line.startswith("//"):
            break
        lines.append(line[3:] if line.startswith("// ") else line[2:])
    return "\n".join(lines).rstrip() + "\n"


def render():
    parts = ["# Stored formats\n\n"
             "The formats a packed launcher carries, as the headers that define them\n"
             "state them (this file is made from those comments by\n"
             "`tools/docs/gen_formats.py`; change the header, then run it).\n"]
    for title, path in SOURCES:
        parts.append("\n## %s\n\nFrom [`%s`](../%s):\n\n```text\n%s```\n" % (title, path, path, leading_comment(path)))
    return "".join(parts)


def main():
    text = render()
    if "--check" in sys.argv[1:]:
        current = open(OUT, encoding="utf-8").read() if os.path.exists(OUT) else ""
        if current != text:
            print("docs/formats.md is out of date: run python3 tools/docs/gen_formats.py", file=sys.stderr)
            return 1
        return 0
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
