"""Regression payloads that every fuzz campaign runs, whatever its seed.

Each fixture is a function of the target directory's length (so that the
name-length boundaries fall exactly on the launcher's capacities) returning
(resource bytes, expectation, description). Expectations are those of
fuzz_payloads.py: None (only the general checks: no crash, hang or write
outside the target directory), ("outcome", kind), ("tree", files) with files
a list of (name, content) pairs, or ("fail",)."""

from payloads import compress, entries, entry, payload

APP = b"MZ" + bytes(range(256)) * 8


def _escape_by_dotdot(target_len):
    # A name with ".." components would put files beside or above the target
    # directory, where the clean-up never looks. Both separators count.
    raw = entries([("app.dll", APP), ("..\\..\\escaped.txt", b"outside"),
                   ("sub/../../escaped2.txt", b"outside")])
    return payload(raw), None, "dot-dot components leave the target directory"


def _escape_after_good_entries(target_len):
    # The refusal must come before the entry's directory is made or its file
    # opened, also deep in a payload.
    raw = entries([("app.dll", APP), ("lib\\a.txt", b"a"), ("lib\\..\\..\\..\\escaped.txt", b"x")])
    return payload(raw), None, "escape after written entries"


def _dotdot_with_spaces(target_len):
    # Windows drops trailing dots and spaces of a component: ".. " is "..".
    raw = entries([("app.dll", APP), (".. \\escaped.txt", b"x"), (". .\\..\\escaped.txt", b"y")])
    return payload(raw), None, "dot-dot spelt with trailing spaces"


def _first_path_boundary(target_len):
    # The first entry's joined path has room for exactly 1023 units.
    fits = 1023 - (target_len + 1)
    stem = ("abcdefg\\" * 200)[:fits - 6]
    if stem.endswith("\\"):
        stem = stem[:-1] + "z"
    name = stem + "\\x.dll"
    assert len(name) == fits
    raw = entries([(name, APP), ("b.txt", b"b")])
    return payload(raw), ("tree", [(name, APP), ("b.txt", b"b")]), "first joined path of 1023 units"


def _first_path_one_over(target_len):
    over = 1024 - (target_len + 1)
    name = "a" * (over - 4) + ".dll"
    raw = entries([(name, APP)])
    return payload(raw), ("outcome", "abort"), "first joined path of 1024 units"


def _window_too_large(target_len):
    frame = compress(entries([("app.dll", APP)]), window_log=28)
    return payload(frame=frame), ("outcome", "decode"), "frame window 2^28"


def _checksum_cut(target_len):
    # The entries are complete before the checksum, but the launcher reads
    # the frame to its end before it starts anything: a frame cut short is
    # damaged, wherever the cut falls.
    frame = compress(entries([("app.dll", APP)]), checksum=True)
    return (payload(frame=frame[:-2], trailer=False),
            ("outcome", "decode"), "checksum cut in half")


def _unit_across_windows(target_len):
    # A name unit whose two bytes lie in different output windows.
    head = entry("app.dll", b"")
    filler_name = "f.bin"
    fixed = len(head) + len(filler_name.encode("utf-16-le")) + 2 + 8
    filler = bytes((i * 7) & 0xFF for i in range(131072 - 1 - fixed))
    files = [("app.dll", b""), (filler_name, filler), ("after.txt", b"after")]
    return payload(entries(files)), ("tree", files), "name unit straddling the window"


FIXTURES = {
    "escape_by_dotdot": _escape_by_dotdot,
    "escape_after_good_entries": _escape_after_good_entries,
    "dotdot_with_spaces": _dotdot_with_spaces,
    "first_path_boundary": _first_path_boundary,
    "first_path_one_over": _first_path_one_over,
    "window_too_large": _window_too_large,
    "checksum_cut": _checksum_cut,
    "unit_across_windows": _unit_across_windows,
}


def all_fixtures(target_len):
    """[(name, resource, expectation, description), ...] in a fixed order."""
    return [(name, *make(target_len)) for name, make in FIXTURES.items()]

