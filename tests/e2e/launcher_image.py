"""The tests' own reader of launcher executables, written from the PE and
resource formats and independent of onefile's code: sections, the resource
tree, the settings resource, the version information and the PE checksum.
Also writes a settings resource, for launchers the tests link themselves.

Run as a program it writes one settings resource:
    launcher_image.py OUT.bin [TEMPLATE COMPANY PRODUCT VERSION [FLAGS]]"""

import struct
import sys

SETTINGS_MAGIC = b"OFST"
FLAG_PROGRAM_MODULE, FLAG_KEEP_CHILDREN, FLAG_PROGRESS, FLAG_SPLASH_NO_BAR = 1, 2, 8, 16
DEFAULT_TEXTS = ("{TEMP}\\onefile_{PID}_{TIME}", "Test Company", "Test Product", "9.8.7")
RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24


def settings_bytes(template, company, product, version, program_module=False, keep_children=False, command=(),
                   progress=None):
    """The resource: the texts, then the command's words (version 2); with
    progress=(delay ms, timeout s, no bar) version 3, with the progress
    window's flag and fields."""
    flags = (FLAG_PROGRAM_MODULE if program_module else 0) | (FLAG_KEEP_CHILDREN if keep_children else 0)
    if progress:
        flags |= FLAG_PROGRESS | (FLAG_SPLASH_NO_BAR if progress[2] else 0)
    out = SETTINGS_MAGIC + struct.pack("<II", 3 if progress else 2, flags)
    for text in (template, company, product, version):
        out += _counted(text)
    out += struct.pack("<I", len(command))
    for word in command:
        out += _counted(word)
    if progress:
        out += struct.pack("<II", progress[0], progress[1])
    return out


def _counted(text):
    units = text.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units + b"\0\0"


def read_settings(data, progress=None):
    """(texts, flags, command words), or raises ValueError. Version 1 (no
    words) still reads; version 3's delay and timeout go into the list
    `progress` when one is given."""
    version = struct.unpack_from("<I", data, 4)[0]
    if data[:4] != SETTINGS_MAGIC or version not in (1, 2, 3):
        raise ValueError("settings magic or version")
    flags = struct.unpack_from("<I", data, 8)[0]
    at, texts, words = 12, [], []

    def counted():
        nonlocal at
        (count,) = struct.unpack_from("<I", data, at)
        at += 4
        text = data[at:at + 2 * count].decode("utf-16-le")
        if data[at + 2 * count:at + 2 * count + 2] != b"\0\0":
            raise ValueError("text not terminated")
        at += 2 * count + 2
        return text

    texts = [counted() for _ in range(4)]
    if version >= 2:
        (count,) = struct.unpack_from("<I", data, at)
        at += 4
        words = [counted() for _ in range(count)]
    if version == 3:
        if progress is not None:
            progress.extend(struct.unpack_from("<II", data, at))
        at += 8
    if at != len(data):
        raise ValueError("bytes after the texts")
    return tuple(texts), flags, words


def parse_settings(data):
    """(texts, flags), or raises ValueError."""
    texts, flags, _ = read_settings(data)
    return texts, flags


class Image:
    """A PE32+ file read into memory."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ")
        self.pe = struct.unpack_from("<I", data, 60)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = self.pe + 4
        self.machine, self.section_count, self.time_stamp = struct.unpack_from("<HHI", data, coff)
        optional_size = struct.unpack_from("<H", data, coff + 16)[0]
        self.optional = coff + 20
        if struct.unpack_from("<H", data, self.optional)[0] != 0x20B:
            raise ValueError("not PE32+")
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, self.optional + 32)
        self.size_of_image, self.size_of_headers, self.checksum, self.subsystem = struct.unpack_from(
            "<IIIH", data, self.optional + 56)
        self.directories = [struct.unpack_from("<II", data, self.optional + 112 + 8 * i) for i in range(16)]
        self.sections = []
        at = self.optional + optional_size
        for i in range(self.section_count):
            name = data[at:at + 8].rstrip(b"\0").decode("ascii")
            vsize, va, rsize, roff = struct.unpack_from("<IIII", data, at + 8)
            (characteristics,) = struct.unpack_from("<I", data, at + 36)
            self.sections.append(dict(name=name, vsize=vsize, va=va, rsize=rsize, roff=roff,
                                      characteristics=characteristics))
            at += 40

    def offset(self, rva, length=0):
        for s in self.sections:
            if s["va"] <= rva and rva + length <= s["va"] + s["rsize"]:
                return s["roff"] + rva - s["va"]
        raise ValueError("RVA %#x outside the sections" % rva)

    def resources(self):
        """{(type, id, language): bytes} of the whole resource tree."""
        rva, size = self.directories[2]
        if rva == 0:
            return {}
        base = self.offset(rva, size)
        found = {}

        def walk(directory, path):
            named, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                if name & 0x80000000:
                    raise ValueError("named resource entries are not written")
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + (name,))
                else:
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + target)
                    at = self.offset(data_rva, data_size)
                    found[path + (name,)] = self.data[at:at + data_size]
        walk(0, ())
        return found

    def computed_checksum(self):
        field = self.optional + 64
        data = self.data[:field] + b"\0\0\0\0" + self.data[field + 4:]
        if len(data) % 2:
            data += b"\0"
        total = 0
        for (word,) in struct.iter_unpack("<H", data):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
        total = (total & 0xFFFF) + (total >> 16)
        return (total + len(self.data)) & 0xFFFFFFFF


def version_strings(data):
    """The fixed file version numbers and the string table of a
    VS_VERSIONINFO resource."""

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end_key = data.index(b"\0\0", at + 6)
        while (end_key - at - 6) % 2:
            end_key = data.index(b"\0\0", end_key + 1)
        key = data[at + 6:end_key].decode("utf-16-le")
        value_at = (end_key + 2 + 3) & ~3
        return length, value_length, kind, key, value_at

    length, value_length, _, key, value_at = node(0)
    if key != "VS_VERSION_INFO" or value_length != 52:
        raise ValueError("not a version resource")
    fixed = struct.unpack_from("<13I", data, value_at)
    if fixed[0] != 0xFEEF04BD:
        raise ValueError("fixed info signature")
    numbers = (fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16, fixed[3] & 0xFFFF)
    strings = {}
    at = (value_at + 52 + 3) & ~3
    while at < length:
        child_length, _, _, child_key, child_value = node(at)
        if child_key == "StringFileInfo":
            _, _, _, _, table_at = node(child_value)
            table_length = struct.unpack_from("<H", data, child_value)[0]
            s_at = table_at
            while s_at < child_value + table_length:
                s_length, s_value_length, _, s_key, s_value = node(s_at)
                strings[s_key] = data[s_value:s_value + 2 * s_value_length].decode("utf-16-le").rstrip("\0")
                s_at = (s_at + s_length + 3) & ~3
        at = (at + child_length + 3) & ~3
    return numbers, strings


if __name__ == "__main__":
    texts = sys.argv[2:6] if len(sys.argv) >= 6 else DEFAULT_TEXTS
    flags = int(sys.argv[6]) if len(sys.argv) > 6 else 0
    with open(sys.argv[1], "wb") as f:
        f.write(settings_bytes(*texts, program_module=bool(flags & 1), keep_children=bool(flags & 2)))


def resource_section(tree, rva):
    """A resource section at `rva` from a tree: a list of (key, child), child
    a list (a directory) or bytes (a data entry); key an integer id, or
    ("named", value) for an entry counted among the named ones with `value`
    as its raw name field (no string offset's high bit: an id in disguise),
    or ("name", text) for a real named entry. Named ones are written first,
    the rest in the order given."""
    def ordered(entries):
        return ([e for e in entries if isinstance(e[0], tuple)] +
                [e for e in entries if not isinstance(e[0], tuple)])
    directories, leaves, strings = [], [], []

    def collect(entries):
        directories.append(entries)
        for key, child in ordered(entries):
            if isinstance(key, tuple) and key[0] == "name":
                strings.append(key[1])
            if isinstance(child, list):
                collect(child)
            else:
                leaves.append(child)
    collect(tree)
    at, places = 0, {}
    for d in directories:
        places[id(d)] = at
        at += 16 + 8 * len(d)
    data_entries = at
    at += 16 * len(leaves)
    string_places = {}
    for text in strings:
        string_places[text] = at
        at += 2 + 2 * len(text)
    out = bytearray(at)
    blobs = []
    for data in leaves:
        while len(out) % 8:
            out.append(0)
        blobs.append(len(out))
        out += data
    for text, place in string_places.items():
        struct.pack_into("<H", out, place, len(text))
        out[place + 2:place + 2 + 2 * len(text)] = text.encode("utf-16-le")
    leaf = [0]

    def write(entries):
        named = sum(1 for e in entries if isinstance(e[0], tuple))
        base = places[id(entries)]
        struct.pack_into("<IIHHHH", out, base, 0, 0, 0, 0, named, len(entries) - named)
        for i, (key, child) in enumerate(ordered(entries)):
            if isinstance(key, tuple):
                field = key[1] if key[0] == "named" else 0x80000000 | string_places[key[1]]
            else:
                field = key
            if isinstance(child, list):
                target = 0x80000000 | places[id(child)]
                write(child)
            else:
                target = data_entries + 16 * leaf[0]
                struct.pack_into("<II", out, target, rva + blobs[leaf[0]], len(child))
                leaf[0] += 1
            struct.pack_into("<II", out, base + 16 + 8 * i, field, target)
    write(tree)
    return bytes(out)


def with_resources(data, tree):
    """The image `data` with its last section (the resource section onefile
    appends) replaced by one made from `tree`, headers and checksum set."""
    image = Image(data)
    last = image.sections[-1]
    section = resource_section(tree, last["va"])
    raw = (len(section) + image.file_alignment - 1) // image.file_alignment * image.file_alignment
    out = bytearray(data[:last["roff"]]) + section + bytes(raw - len(section))
    at = image.pe + 24 + struct.unpack_from("<H", data, image.pe + 20)[0] + 40 * (len(image.sections) - 1)
    struct.pack_into("<II", out, at + 8, len(section), last["va"])
    struct.pack_into("<II", out, at + 16, raw, last["roff"])
    size_of_image = (last["va"] + len(section) + image.section_alignment - 1) // image.section_alignment * \
        image.section_alignment
    struct.pack_into("<I", out, image.optional + 56, size_of_image)
    struct.pack_into("<II", out, image.optional + 112 + 16, last["va"], len(section))
    fixed = Image(bytes(out))
    struct.pack_into("<I", out, image.optional + 64, fixed.computed_checksum())
    return bytes(out)


def resource_tree(resources):
    """{(type, id, language): bytes} as the tree resource_section takes."""
    types = {}
    for (kind, ident, language), data in sorted(resources.items()):
        types.setdefault(kind, {}).setdefault(ident, []).append((language, data))
    return [(kind, [(ident, languages) for ident, languages in ids.items()]) for kind, ids in types.items()]
