"""The bill of materials that `onefile pack` writes into a launcher and
`onefile sbom` prints: valid CycloneDX 1.5 by CycloneDX's own validators
(tests/sbom/), its SPDX 2.3 form with the fields SPDX requires, and true to
the tree as packed: every file's size and digests, the npm packages and
Python distributions its files name with their licences and purls, PE
images' version information, the launcher and what it contains. Two packs of
one tree give the same bytes; `sbom APP_DIR` prints what a pack would carry;
`verify` refuses a bill of materials that does not match the payload; a
launcher without one answers `sbom` with a message and exit code 1.

A fixture tree shows each rule; a real Node.js application from the npm
registry (the runtime, js-yaml and sharp with its libvips DLLs and add-on,
as test_node_app fetches them) shows it on a tree nobody wrote for it."""

import hashlib
import json
import os
import re
import resource as resource_module
import shutil
import struct
import subprocess
import unittest

import harness
from launcher_image import RT_RCDATA, Image
from test_node_app import node_tree
from test_onefile import onefile

VALIDATOR = os.path.join(harness.CONFIG["source_dir"], "tests", "sbom", "validate_cyclonedx.js")
SPDX_ID = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")
SBOM_KEY = (RT_RCDATA, 30, 0x409)


read, write = harness.read, harness.write


def validate_cyclonedx(test, *paths):
    r = subprocess.run(["node", VALIDATOR, harness.CONFIG["cyclonedx_modules"]] + list(paths),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    test.assertEqual(0, r.returncode, r.stdout.decode(errors="replace")[:4000])


def components(bom):
    """Every component, depth first, with its parent's bom-ref (None at the top)."""
    found = []

    def walk(items, parent):
        for c in items:
            found.append((c, parent))
            walk(c.get("components", []), c.get("bom-ref"))
    walk(bom["components"], None)
    return found


def prop(component, name):
    return next((p["value"] for p in component.get("properties", []) if p["name"] == name), None)


def digests_of(component):
    return {h["alg"]: h["content"] for h in component.get("hashes", [])}


def listed_files(bom):
    """{path: (size, sha1, sha256)} of the components that stand for packed files."""
    files = {}
    for c, _ in components(bom):
        path = prop(c, "onefile:path")
        if path is not None:
            d = digests_of(c)
            files[path] = (int(prop(c, "onefile:size")), d["SHA-1"], d["SHA-256"])
    return files


def tree_files(top):
    """{path with '/': (size, sha1, sha256)} of the files below top."""
    return {name.replace("\\", "/"): (len(data), hashlib.sha1(data).hexdigest(), hashlib.sha256(data).hexdigest())
            for name, data in harness.file_tree(top).items()}


def spdx_problems(doc):
    """What an SPDX 2.3 JSON document lacks of the fields SPDX requires, and
    references or verification codes that do not hold."""
    problems = []
    for key, value in (("spdxVersion", "SPDX-2.3"), ("dataLicense", "CC0-1.0"), ("SPDXID", "SPDXRef-DOCUMENT")):
        if doc.get(key) != value:
            problems.append("document %s: %r" % (key, doc.get(key)))
    if not doc.get("name"):
        problems.append("document name")
    if not re.match(r"^[a-z][a-z0-9+.-]*://[^#]+$", doc.get("documentNamespace", "")):
        problems.append("documentNamespace %r" % doc.get("documentNamespace"))
    info = doc.get("creationInfo", {})
    if not re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", info.get("created", "")):
        problems.append("created %r" % info.get("created"))
    if not info.get("creators") or not all(re.match(r"^(Tool|Organization|Person): .+", c) for c in info["creators"]):
        problems.append("creators %r" % info.get("creators"))
    ids = ["SPDXRef-DOCUMENT"]
    sha1 = {}
    for f in doc.get("files", []):
        ids.append(f.get("SPDXID"))
        algorithms = {c["algorithm"]: c["checksumValue"] for c in f.get("checksums", [])}
        if not f.get("fileName", "").startswith("./") or "SHA1" not in algorithms:
            problems.append("file %r: fileName or its SHA1" % f.get("SPDXID"))
        sha1[f.get("SPDXID")] = algorithms.get("SHA1")
    for p in doc.get("packages", []):
        ids.append(p.get("SPDXID"))
        for key in ("name", "downloadLocation"):
            if not p.get(key):
                problems.append("package %r: %s" % (p.get("SPDXID"), key))
    for i in ids:
        if not i or not SPDX_ID.match(i):
            problems.append("SPDXID %r" % i)
    if len(set(ids)) != len(ids):
        problems.append("SPDXIDs are not unique")
    contained = {}
    for r in doc.get("relationships", []):
        if r["spdxElementId"] not in ids or r["relatedSpdxElement"] not in ids:
            problems.append("relationship to an unknown element: %r" % r)
        if r["relationshipType"] == "CONTAINS" and r["relatedSpdxElement"] in sha1:
            contained.setdefault(r["spdxElementId"], []).append(sha1[r["relatedSpdxElement"]])
    if not any(r["relationshipType"] == "DESCRIBES" and r["spdxElementId"] == "SPDXRef-DOCUMENT"
               for r in doc.get("relationships", [])):
        problems.append("the document describes nothing")
    for p in doc.get("packages", []):
        held = contained.get(p["SPDXID"], [])
        # A package with files analysed (the default) has a verification code
        # over them; one without may contain no file.
        if p.get("filesAnalyzed", True):
            code = hashlib.sha1("".join(sorted(held)).encode()).hexdigest()
            if p.get("packageVerificationCode", {}).get("packageVerificationCodeValue") != code:
                problems.append("package %r: verification code" % p["SPDXID"])
        elif held:
            problems.append("package %r holds files but says none were analysed" % p["SPDXID"])
    return problems


def rewrite_sbom(exe, resource):
    """Puts `resource` in place of the launcher's resource 30, which onefile
    writes last in its last section, and mends the sizes and checksum."""
    data = bytearray(read(exe))
    image = Image(bytes(data))
    rva, _ = image.directories[2]
    base = image.offset(rva)

    def entry(directory, ident):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            if name == ident or ident is None:
                return target & 0x7FFFFFFF
        raise KeyError(ident)
    data_entry = base + entry(entry(entry(0, RT_RCDATA), 30), None)
    data_rva, _ = struct.unpack_from("<II", data, data_entry)
    section = image.sections[-1]
    at = image.offset(data_rva)
    del data[at:]
    data += resource
    struct.pack_into("<I", data, data_entry + 4, len(resource))
    virtual = data_rva + len(resource) - section["va"]
    raw = -(-virtual // image.file_alignment) * image.file_alignment
    data += bytes(section["roff"] + raw - len(data))
    header = image.pe + 4 + 20 + struct.unpack_from("<H", data, image.pe + 4 + 16)[0] + 40 * (len(image.sections) - 1)
    struct.pack_into("<II", data, header + 8, virtual, section["va"])
    struct.pack_into("<I", data, header + 16, raw)
    struct.pack_into("<I", data, image.optional + 56, -(-(section["va"] + virtual) // image.section_alignment) *
                     image.section_alignment)
    struct.pack_into("<I", data, image.optional + 112 + 8 * 2 + 4, virtual)
    struct.pack_into("<I", data, image.optional + 64, Image(bytes(data)).computed_checksum())
    write(exe, bytes(data))


def sbom_resource(document, scratch):
    """Resource 30's layout around a document (tools/onefile/sbom_resource.h)."""
    path = os.path.join(scratch, "document.json")
    write(path, document)
    frame = subprocess.run(["zstd", "-q", "-c", "-3", path], stdout=subprocess.PIPE, check=True).stdout
    return b"OFBM" + struct.pack("<IIIQ", 1, 1, 0, len(document)) + frame


def as_pe32(data):
    """The same image with a 32-bit (PE32) optional header: enough for a
    reader of headers and resources, not to run."""
    data = bytearray(data)
    pe = struct.unpack_from("<I", data, 60)[0]
    optional, size = pe + 24, struct.unpack_from("<H", data, pe + 20)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    old = bytes(data[optional:optional + size])
    image_base = struct.unpack_from("<Q", old, 24)[0]
    reserves = struct.unpack_from("<4Q", old, 72)
    new = (struct.pack("<H", 0x10B) + old[2:24] + struct.pack("<II", 0, image_base & 0xFFFFFFFF) + old[32:72] +
           struct.pack("<4I", *(v & 0xFFFFFFFF for v in reserves)) + old[104:240])
    sections = bytes(data[optional + size:optional + size + 40 * count])
    struct.pack_into("<H", data, pe + 20, len(new))
    data[optional:optional + size + 40 * count] = new + sections + bytes(size - len(new))
    return bytes(data)


def run_windows_onefile(*args):
    return subprocess.run([harness.CONFIG["wine_run"], harness.CONFIG["onefile_windows"]] + [str(a) for a in args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=harness.wine_env())


class SbomTest(unittest.TestCase):
    """A tree with one case of each kind the bill of materials tells apart."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("sbom")
        # A PE image with version information: a launcher onefile packed.
        versioned = os.path.join(cls.scratch, "versioned.exe")
        with open(harness.CONFIG["test_app"], "rb") as f:
            module = f.read()
        small = harness.write_tree(os.path.join(cls.scratch, "small"), {"m.dll": module})
        r = onefile("pack", small, "--module", "m.dll", "-o", versioned, "--company", "Fixture Co",
                    "--product", "Fixture Tool", "--version", "4.5.6.7", "--quiet", "--no-sbom")
        assert r.returncode == 0, r
        package = lambda manifest: json.dumps(manifest).encode()
        site = "py/Lib/site-packages/"
        cls.files = {
            "tool.dll": module,
            "bin/versioned.exe": read(versioned),
            "bin/versioned32.dll": as_pe32(read(versioned)),
            "data/big.bin": os.urandom(3 << 20 | 12345),  # cut into pieces when packed
            "app/main.js": b"require('left-pad')\n",
            "app/node_modules/left-pad/package.json": package(
                {"name": "left-pad", "version": "1.3.0", "license": "wtfpl", "description": "pads"}),
            "app/node_modules/left-pad/index.js": b"module.exports = 1\n",
            "app/node_modules/left-pad/lib/package.json": package({"type": "module"}),
            "app/node_modules/@scope/dual/package.json": package(
                {"name": "@scope/dual", "version": "2.0.0-rc.1+meta", "license": "(MIT OR Apache-2.0)"}),
            "app/node_modules/@scope/dual/dual.js": b"",
            "app/node_modules/@scope/dual/node_modules/old-style/package.json": package(
                {"name": "old-style", "version": "0.0.1", "licenses": [{"type": "MIT"}, {"type": "GPL-2.0"}]}),
            "app/node_modules/@scope/dual/node_modules/old-style/old.js": b"x",
            "app/node_modules/custom/package.json": package(
                {"name": "custom", "version": "1.0.0", "license": {"type": "SEE LICENSE IN EULA.txt"}}),
            "app/node_modules/custom/EULA.txt": b"all rights reserved\n",
            "app/node_modules/referenced/package.json": package(
                {"name": "referenced", "version": "3.0.0", "license": "LicenseRef-Acme-1.0 OR MIT"}),
            "app/node_modules/broken/package.json": b"{\"name\": ",
            "app/node_modules/broken/b.js": b"",
            site + "Example_Dist-1.0.dist-info/METADATA":
                b"Metadata-Version: 2.4\nName: Example_Dist\nVersion: 1.0\nLicense-Expression: BSD-3-Clause\n\n",
            site + "Example_Dist-1.0.dist-info/RECORD":
                b"example_dist/__init__.py,sha256=x,1\n../../Scripts/example.exe,,\n"
                b"Example_Dist-1.0.dist-info/METADATA,,\nExample_Dist-1.0.dist-info/RECORD,,\n",
            site + "example_dist/__init__.py": b"\n",
            "py/Scripts/example.exe": b"MZ, but no PE image",
        }
        cls.tree = harness.write_tree(os.path.join(cls.scratch, "tree"), cls.files)
        cls.options = ["--module", "tool.dll", "--product", "Fixture App", "--version", "9.9", "--company",
                       "App Co \u00e9", "--level", "3", "--quiet"]
        cls.exe = os.path.join(cls.scratch, "fixture.exe")
        r = onefile("pack", cls.tree, "-o", cls.exe, *cls.options)
        assert r.returncode == 0, r
        cls.document = onefile("sbom", cls.exe).stdout
        cls.bom = json.loads(cls.document)
        cls.spdx = json.loads(onefile("sbom", cls.exe, "--format", "spdx").stdout)
        cls.by_ref = {c["bom-ref"]: (c, parent) for c, parent in components(cls.bom)}

    def test_both_forms_are_valid(self):
        validate_cyclonedx(self, write(os.path.join(self.scratch, "fixture.cdx.json"), self.document))
        self.assertEqual([], spdx_problems(self.spdx))
        # The SPDX form holds the same files with the same digests.
        spdx_files = {f["fileName"][2:]: {c["algorithm"]: c["checksumValue"] for c in f["checksums"]}
                      for f in self.spdx["files"]}
        self.assertEqual({p: {"SHA1": s1, "SHA256": s256} for p, (_, s1, s256) in tree_files(self.tree).items()},
                         spdx_files)

    def test_every_packed_file_with_its_size_and_digests(self):
        self.assertEqual(tree_files(self.tree), listed_files(self.bom))
        r = onefile("verify", self.exe)
        self.assertEqual(0, r.returncode, r)
        self.assertIn(b"bill of materials verified", r.stderr)
        self.assertIn(b"\nsbom: yes\n", r.stdout)

    def test_packages_licences_purls_and_their_files(self):
        rows = [
            # bom-ref, purl, licences as CycloneDX writes them, files below the tree
            ("npm:app/node_modules/@scope/dual", "pkg:npm/%40scope/dual@2.0.0-rc.1%2Bmeta",
             [{"expression": "(MIT OR Apache-2.0)"}], ["app/node_modules/@scope/dual/dual.js",
                                                       "app/node_modules/@scope/dual/package.json"]),
            ("npm:app/node_modules/@scope/dual/node_modules/old-style", "pkg:npm/old-style@0.0.1",
             [{"license": {"id": "MIT"}}, {"license": {"id": "GPL-2.0"}}],
             ["app/node_modules/@scope/dual/node_modules/old-style/old.js",
              "app/node_modules/@scope/dual/node_modules/old-style/package.json"]),
            ("npm:app/node_modules/custom", "pkg:npm/custom@1.0.0", [{"license": {"name": "SEE LICENSE IN EULA.txt"}}],
             ["app/node_modules/custom/EULA.txt", "app/node_modules/custom/package.json"]),
            ("npm:app/node_modules/left-pad", "pkg:npm/left-pad@1.3.0", [{"license": {"id": "WTFPL"}}],
             ["app/node_modules/left-pad/index.js", "app/node_modules/left-pad/lib/package.json",
              "app/node_modules/left-pad/package.json"]),
            ("npm:app/node_modules/referenced", "pkg:npm/referenced@3.0.0",
             [{"expression": "LicenseRef-Acme-1.0 OR MIT"}], ["app/node_modules/referenced/package.json"]),
            ("pypi:py/Lib/site-packages/Example_Dist-1.0.dist-info", "pkg:pypi/example-dist@1.0",
             [{"license": {"id": "BSD-3-Clause"}}],
             ["py/Lib/site-packages/Example_Dist-1.0.dist-info/METADATA",
              "py/Lib/site-packages/Example_Dist-1.0.dist-info/RECORD", "py/Lib/site-packages/example_dist/__init__.py",
              "py/Scripts/example.exe"]),
        ]
        packages = sorted(ref for ref, (c, _) in self.by_ref.items() if ref.startswith(("npm:", "pypi:")))
        self.assertEqual([row[0] for row in rows], packages)
        for ref, purl, licences, files in rows:
            with self.subTest(ref):
                c, parent = self.by_ref[ref]
                self.assertIsNone(parent)
                self.assertEqual((purl, licences), (c["purl"], c.get("licenses")))
                self.assertEqual(files, sorted(prop(f, "onefile:path") for f in c.get("components", [])))
        self.assertEqual(("@scope", "dual"), (self.by_ref["npm:app/node_modules/@scope/dual"][0]["group"],
                                              self.by_ref["npm:app/node_modules/@scope/dual"][0]["name"]))
        # A broken package.json names no package: its folder's files stand alone.
        self.assertIsNone(self.by_ref["file:app/node_modules/broken/b.js"][1])
        # In SPDX: the expression as it is, the names and the licence
        # reference (whose text it does not hold) as NOASSERTION with the text.
        declared = {p["name"]: (p["licenseDeclared"], p.get("licenseComments")) for p in self.spdx["packages"]}
        self.assertEqual(("(MIT OR Apache-2.0)", None), declared["dual"])
        self.assertEqual(("NOASSERTION", "declared: MIT, GPL-2.0"), declared["old-style"])
        self.assertEqual("NOASSERTION", declared["custom"][0])
        self.assertEqual("NOASSERTION", declared["referenced"][0])
        self.assertIn("LicenseRef-Acme-1.0", declared["referenced"][1])

    def test_pe_images_are_components_with_their_version_information(self):
        versioned, parent = self.by_ref["file:bin/versioned.exe"]
        self.assertIsNone(parent)
        self.assertEqual(("application", "Fixture Tool", "4.5.6.7", {"name": "Fixture Co"}),
                         (versioned["type"], versioned["name"], versioned["version"], versioned["supplier"]))
        self.assertEqual(("versioned.exe", "4.5.6.7", "PE32+ executable"),
                         (prop(versioned, "onefile:pe:original-name"), prop(versioned, "onefile:pe:file-version"),
                          prop(versioned, "onefile:pe")))
        # A 32-bit image's too (here the same version information).
        narrow, _ = self.by_ref["file:bin/versioned32.dll"]
        self.assertEqual(("Fixture Tool", "4.5.6.7", "PE32 executable"),
                         (narrow["name"], narrow["version"], prop(narrow, "onefile:pe")))
        module, _ = self.by_ref["file:tool.dll"]
        self.assertEqual(("library", "tool.dll", "PE32+ DLL"), (module["type"], module["name"], prop(module, "onefile:pe")))
        # "MZ" alone makes no image.
        self.assertEqual("file", self.by_ref["file:py/Scripts/example.exe"][0]["type"])

    def test_application_and_launcher(self):
        app = self.bom["metadata"]["component"]
        self.assertEqual(("Fixture App", "9.9", {"name": "App Co \u00e9"}, "tool.dll"),
                         (app["name"], app["version"], app["supplier"], prop(app, "onefile:module")))
        self.assertNotIn("timestamp", self.bom["metadata"])
        launcher, _ = self.by_ref["onefile-launcher"]
        with open(harness.CONFIG["gui_image"], "rb") as f:
            image = f.read()
        self.assertEqual({"SHA-1": hashlib.sha1(image).hexdigest(), "SHA-256": hashlib.sha256(image).hexdigest()},
                         digests_of(launcher))
        parts = {c["name"]: c for c in launcher["components"]}
        self.assertEqual({"zstd", "mingw-w64-runtime", "libgcc"}, set(parts))
        self.assertEqual([{"license": {"id": "BSD-3-Clause"}}], parts["zstd"]["licenses"])
        self.assertEqual([{"license": {"id": "ZPL-2.1"}}], parts["mingw-w64-runtime"]["licenses"])
        self.assertEqual([{"expression": "GPL-3.0-or-later WITH GCC-exception-3.1"}], parts["libgcc"]["licenses"])
        for part in parts.values():
            self.assertRegex(part["version"], r"^\d+\.\d+\.\d+$")
            self.assertRegex(part["purl"], r"^pkg:deb/debian/[a-z0-9.+-]+@[^?]+\?arch=source$")
        self.assertRegex(self.bom["serialNumber"],
                         r"^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")

    def test_the_launcher_is_the_image_pack_copies(self):
        """The launcher's digests are those of the image the pack copies,
        the progress window's for --progress and --splash, and sbom of the
        folder given the same options says the same."""
        tree = harness.write_tree(os.path.join(self.scratch, "kinds"), {"m.dll": self.files["tool.dll"]})
        bmp = os.path.join(self.scratch, "splash.bmp")
        pixels = b"\x00\x00\xff" * 2 + b"\x00\x00"  # a 2x1 image, rows padded to 4 bytes
        write(bmp, b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) +
              struct.pack("<IiiHHIIiiII", 40, 2, 1, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels)
        rows = [("windows", [], "gui_image"), ("progress", ["--progress"], "progress_image"),
                ("splash", ["--splash", bmp], "progress_image")]
        for label, options, image in rows:
            with self.subTest(label):
                exe = os.path.join(self.scratch, "kind_%s.exe" % label)
                r = onefile("pack", tree, "--module", "m.dll", "-o", exe, "--quiet", *options)
                self.assertEqual(0, r.returncode, r)
                from_file = onefile("sbom", exe)
                launcher = next(c for c, _ in components(json.loads(from_file.stdout))
                                if c["bom-ref"] == "onefile-launcher")
                data = read(harness.CONFIG[image])
                self.assertEqual({"SHA-1": hashlib.sha1(data).hexdigest(), "SHA-256": hashlib.sha256(data).hexdigest()},
                                 digests_of(launcher))
                self.assertEqual(label != "windows", "progress window" in launcher["description"])
                from_folder = onefile("sbom", tree, "--module", "m.dll", *options)
                self.assertEqual((0, from_file.stdout), (from_folder.returncode, from_folder.stdout), from_folder)

    def test_same_tree_same_bytes_and_sbom_of_the_folder(self):
        copy = os.path.join(self.scratch, "elsewhere", "tree")
        shutil.copytree(self.tree, copy)
        for directory, _, names in os.walk(copy):
            for n in names:
                os.utime(os.path.join(directory, n), (1000000, 1000000))
        # The same name in other folders (the name is in the version information).
        again = os.path.join(self.scratch, "again", "fixture.exe")
        windows = os.path.join(self.scratch, "windows", "fixture.exe")
        for folder in (again, windows):
            os.makedirs(os.path.dirname(folder), exist_ok=True)
        r = onefile("pack", copy, "-o", again, *self.options)
        self.assertEqual(0, r.returncode, r)
        r = run_windows_onefile("pack", harness.to_windows(copy), "-o", harness.to_windows(windows), *self.options)
        self.assertEqual(0, r.returncode, r)
        original = read(self.exe)
        self.assertEqual(original, read(again))
        self.assertEqual(original, read(windows))
        folder = [o for o in self.options if o not in ("--level", "3", "--quiet")]
        for form in ("cyclonedx", "spdx"):
            with self.subTest(form):
                from_file = onefile("sbom", self.exe, "--format", form)
                from_folder = onefile("sbom", copy, *folder, "--format", form)
                self.assertEqual((0, 0), (from_file.returncode, from_folder.returncode), from_folder)
                self.assertEqual(from_file.stdout, from_folder.stdout)
        # Content changes the serial number; SOURCE_DATE_EPOCH adds the time.
        with open(os.path.join(copy, "app", "main.js"), "ab") as f:
            f.write(b"//\n")
        changed = json.loads(onefile("sbom", copy, *folder).stdout)
        self.assertNotEqual(self.bom["serialNumber"], changed["serialNumber"])
        env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
        dated = subprocess.run([harness.CONFIG["onefile"], "sbom", copy, *folder, "--format", "spdx"],
                               stdout=subprocess.PIPE, env=env, check=True).stdout
        self.assertEqual("2023-11-14T22:13:20Z", json.loads(dated)["creationInfo"]["created"])
        env["SOURCE_DATE_EPOCH"] = "yesterday"
        r = subprocess.run([harness.CONFIG["onefile"], "pack", copy, "-o", again, *self.options],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.assertEqual(1, r.returncode)
        self.assertIn(b"SOURCE_DATE_EPOCH", r.stderr)
        self.assertFalse(os.path.exists(again))

    def test_a_bad_source_date_epoch_is_refused_before_any_work(self):
        """Found before the tree is read (its device name is never reached)
        wherever a bill of materials would be written, --dry-run included;
        a pack without one does not read it."""
        tree = harness.write_tree(os.path.join(self.scratch, "dated"), {"tool.dll": self.files["tool.dll"],
                                                                        "sub/CON": b""})
        out = os.path.join(self.scratch, "dated.exe")
        env = dict(os.environ, SOURCE_DATE_EPOCH="yesterday")
        rows = [("pack", ["pack", tree, "-o", out]), ("dry run", ["pack", tree, "-o", out, "--dry-run"]),
                ("sbom of the folder", ["sbom", tree])]
        for label, args in rows:
            with self.subTest(label):
                r = subprocess.run([harness.CONFIG["onefile"], *args, "--module", "tool.dll"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                self.assertEqual((1, b""), (r.returncode, r.stdout), r)
                self.assertEqual([b"onefile: SOURCE_DATE_EPOCH is not a number of seconds: 'yesterday'; give whole "
                                  b"seconds since 1970, or unset it"], r.stderr.splitlines())
                self.assertFalse(os.path.exists(out))
        r = subprocess.run([harness.CONFIG["onefile"], "pack", tree, "-o", out, "--module", "tool.dll", "--no-sbom"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.assertEqual(1, r.returncode, r)
        self.assertIn(b"sub/CON: 'CON' is a reserved device name", r.stderr)

    def test_launchers_without_one(self):
        rows = [("no-sbom", [self.tree, "--module", "tool.dll", "--no-sbom"]),
                ("ready payload", ["--payload-file", os.path.join(self.scratch, "payload.bin"), "--module", "tool.dll"])]
        payload = Image(read(self.exe)).resources()[(RT_RCDATA, 27, 0x409)]
        write(os.path.join(self.scratch, "payload.bin"), payload)
        for label, options in rows:
            with self.subTest(label):
                exe = os.path.join(self.scratch, label.replace(" ", "_") + ".exe")
                self.assertEqual(0, onefile("pack", *options, "-o", exe, "--quiet").returncode)
                self.assertNotIn(SBOM_KEY, Image(read(exe)).resources())
                r = onefile("sbom", exe)
                self.assertEqual((1, b""), (r.returncode, r.stdout))
                self.assertIn(b"carries no bill of materials", r.stderr)
                for command in ("verify", "info"):
                    r = onefile(command, exe)
                    self.assertEqual(0, r.returncode, r)
                    self.assertIn(b"\nsbom: no\n", r.stdout)
                    self.assertNotIn(b"bill of materials verified", r.stderr)
        r = onefile("sbom", os.path.join(self.tree, "app", "main.js"))
        self.assertEqual(1, r.returncode)
        # A folder mistyped, with pack's options: said to be missing.
        missing = os.path.join(self.scratch, "no_such_folder")
        r = onefile("sbom", missing, "--module", "tool.dll")
        self.assertEqual((1, [b"onefile: %s: cannot open: No such file or directory (sbom reads a launcher, or an "
                              b"application folder)" % missing.encode()]), (r.returncode, r.stderr.splitlines()))

    def test_verify_refuses_a_bill_of_materials_that_is_not_the_payloads(self):
        path = "data/big.bin"
        other = "f" * 64

        def changed_digest(bom):
            for c, _ in components(bom):
                if prop(c, "onefile:path") == path:
                    next(h for h in c["hashes"] if h["alg"] == "SHA-256")["content"] = other

        def dropped(bom):
            bom["components"] = [c for c in bom["components"] if prop(c, "onefile:path") != path]

        def extra(bom):
            bom["components"].append({"type": "file", "name": "x", "hashes": [{"alg": "SHA-256", "content": other}],
                                      "properties": [{"name": "onefile:path", "value": "x"},
                                                     {"name": "onefile:size", "value": "0"}]})

        def bigger(bom):
            for c, _ in components(bom):
                if prop(c, "onefile:path") == path:
                    next(p for p in c["properties"] if p["name"] == "onefile:size")["value"] = "1"
        rows = [("same", None, 0, b"bill of materials verified"),
                ("a digest", changed_digest, 1, b"another size or SHA-256"),
                ("a file left out", dropped, 1, b"does not list the payload's 'data\\big.bin'"),
                ("a file too many", extra, 1, b"which the payload does not hold"),
                ("a size", bigger, 1, b"another size or SHA-256"),
                ("damaged", "damaged", 1, b"damaged bill of materials"),
                ("a value of another type", lambda bom: bom["components"][0]["properties"].append({"name": 5}), 1,
                 b"is not a CycloneDX 1.5 document of onefile's")]
        for label, change, code, message in rows:
            with self.subTest(label):
                exe = os.path.join(self.scratch, "tampered.exe")
                shutil.copy(self.exe, exe)
                bom = json.loads(self.document)
                if callable(change):
                    change(bom)
                resource = sbom_resource(json.dumps(bom).encode(), self.scratch)
                if change == "damaged":
                    resource = resource[:-5]
                rewrite_sbom(exe, resource)
                r = onefile("verify", exe)
                self.assertEqual(code, r.returncode, r)
                self.assertIn(message, r.stdout + r.stderr)


    def test_what_resource_30_declares_is_not_taken_on_trust(self):
        """A 16-byte frame that declares a gigabyte is refused before
        anything is allocated for it (the readers run within 512 MiB of
        address space); info reads only the fields and the frame's header,
        so a damaged body is for verify to find."""
        gigabyte = 1 << 30
        frame = struct.pack("<IB", 0xFD2FB528, 0xE0) + struct.pack("<Q", gigabyte) + b"\x01\x00\x00"
        good = sbom_resource(self.document, self.scratch)
        body = bytearray(good)
        body[-1] ^= 0xFF  # the frame's content checksum
        rows = [("a gigabyte declared", b"OFBM" + struct.pack("<IIIQ", 1, 1, 0, gigabyte) + frame,
                 {"sbom": 1, "verify": 1, "info": 1}),
                ("a damaged body", bytes(body), {"sbom": 1, "verify": 1, "info": 0})]

        def bounded():
            resource_module.setrlimit(resource_module.RLIMIT_AS, (512 << 20, 512 << 20))
        for label, resource, codes in rows:
            exe = os.path.join(self.scratch, "declared.exe")
            shutil.copy(self.exe, exe)
            rewrite_sbom(exe, resource)
            for command, code in codes.items():
                with self.subTest(label, command=command):
                    r = subprocess.run([harness.CONFIG["onefile"], command, exe], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, preexec_fn=bounded)
                    self.assertEqual(code, r.returncode, r)
                    if code:
                        self.assertEqual([b"onefile: %s: damaged bill of materials (resource 30)" % exe.encode()],
                                         r.stderr.splitlines())
                    else:
                        self.assertIn(b"\nsbom: yes\n", r.stdout)

    def test_documents_nested_too_deep_are_refused(self):
        """A few hundred bytes of a crafted resource 30 that nest 100,000
        levels (arrays, or components in components) are refused with a
        message by sbom and verify, not followed down the stack; info only
        says that there is one. A package.json as deep in a tree is read as
        no manifest, as one that does not parse."""
        levels = 100000
        head = '{"bomFormat": "CycloneDX", "specVersion": "1.5", "metadata": {}, '
        rows = [("arrays", head + '"components": [], "x": ' + "[" * levels + "]" * levels + "}"),
                ("components", head + '"components": ' + '[{"components": ' * levels + "[]" + "}]" * levels + "}")]
        for label, document in rows:
            with self.subTest(label):
                exe = os.path.join(self.scratch, "deep.exe")
                shutil.copy(self.exe, exe)
                resource = sbom_resource(document.encode(), self.scratch)
                self.assertLess(len(resource), 400)
                rewrite_sbom(exe, resource)
                for command in (["sbom"], ["sbom", "--format", "spdx"], ["verify"]):
                    r = onefile(*command, exe)
                    self.assertEqual(1, r.returncode, (command, r))
                    self.assertEqual([b"onefile: %s: the bill of materials nests more than 64 levels deep "
                                      b"(onefile writes 8): it is not a document of onefile's" % exe.encode()],
                                     r.stderr.splitlines())
                r = onefile("info", exe)
                self.assertEqual(0, r.returncode, r)
                self.assertIn(b"\nsbom: yes\n", r.stdout)
        tree = harness.write_tree(os.path.join(self.scratch, "deep_tree"), {
            "tool.dll": self.files["tool.dll"],
            "node_modules/deep/package.json": b'{"name": "deep", "x": ' + b"[" * levels + b"]" * levels + b"}"})
        r = onefile("sbom", tree, "--module", "tool.dll")
        self.assertEqual(0, r.returncode, r)
        self.assertNotIn("npm:node_modules/deep", [c.get("bom-ref") for c, _ in components(json.loads(r.stdout))])

    def test_sbom_prints_a_stored_document_in_ascii(self):
        """A launcher of unknown origin cannot put control or formatting
        characters on a terminal through its document: it is printed
        parsed and written again, everything past ASCII escaped."""
        exe = os.path.join(self.scratch, "crafted.exe")
        shutil.copy(self.exe, exe)
        bom = json.loads(self.document)
        bom["metadata"]["component"]["name"] = "\u202egnp.exe \u009b31m \u00e9"
        rewrite_sbom(exe, sbom_resource(json.dumps(bom, ensure_ascii=False).encode(), self.scratch))
        for form in ("cyclonedx", "spdx"):
            with self.subTest(form):
                r = onefile("sbom", exe, "--format", form)
                self.assertEqual(0, r.returncode, r)
                self.assertTrue(all(32 <= b < 127 or b in b"\n" for b in r.stdout))
                self.assertIn(b"\\u202egnp.exe \\u009b31m \\u00e9", r.stdout)
        # Its own documents come out as they were stored.
        self.assertEqual(self.document.decode("ascii"), json.dumps(json.loads(self.document), indent=2) + "\n")


class NodeApplicationSbomTest(unittest.TestCase):
    """The real application of test_node_app: Node.js 20 for Windows,
    js-yaml and sharp with its native add-on and libvips DLLs."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("sbom_node")
        cls.tree = node_tree(os.path.join(cls.scratch, "tree"))
        cls.options = ["--command", '"{APP}\\node.exe" "{APP}\\app\\resize.js"', "--product", "Resize",
                       "--version", "1.0.0", "--subsystem", "console"]
        cls.exe = os.path.join(cls.scratch, "resize.exe")
        r = onefile("pack", cls.tree, "-o", cls.exe, "--level", "1", "--quiet", *cls.options)
        assert r.returncode == 0, r
        cls.document = onefile("sbom", cls.exe).stdout
        cls.bom = json.loads(cls.document)

    def test_packages_versions_licences_and_purls(self):
        found = {c["purl"]: c for c, _ in components(self.bom) if c.get("purl", "").startswith("pkg:npm/")}
        expected = {
            "pkg:npm/js-yaml@4.1.0": [{"license": {"id": "MIT"}}],
            "pkg:npm/argparse@2.0.1": [{"license": {"id": "Python-2.0"}}],
            "pkg:npm/sharp@0.33.5": [{"license": {"id": "Apache-2.0"}}],
            "pkg:npm/%40img/sharp-win32-x64@0.33.5": [{"expression": "Apache-2.0 AND LGPL-3.0-or-later"}],
        }
        for purl, licences in expected.items():
            with self.subTest(purl):
                self.assertIn(purl, found)
                self.assertEqual(licences, found[purl].get("licenses"))
        # Every package root of node_modules, read here on its own.
        roots = {}
        for directory, _, names in os.walk(os.path.join(self.tree, "app", "node_modules")):
            parent = os.path.basename(os.path.dirname(directory))
            grand = os.path.basename(os.path.dirname(os.path.dirname(directory)))
            at_root = parent == "node_modules" or (parent.startswith("@") and grand == "node_modules")
            if "package.json" in names and at_root and not os.path.basename(directory).startswith((".", "@")):
                manifest = json.loads(read(os.path.join(directory, "package.json")))
                name = manifest["name"].replace("@", "%40", 1)
                roots["pkg:npm/%s@%s" % (name, manifest["version"])] = os.path.relpath(directory, self.tree)
        self.assertEqual(set(roots), set(found))
        # Each package holds exactly the files below its folder (less nested packages').
        for purl, c in found.items():
            files = {prop(f, "onefile:path") for f in c.get("components", [])}
            below = {p for p in tree_files(self.tree) if p.startswith(roots[purl] + "/")}
            nested = {p for p in below for r in roots.values() if r != roots[purl] and p.startswith(r + "/")}
            self.assertEqual(below - nested, files, purl)
        add_on = {f["name"]: f["type"] for f in found["pkg:npm/%40img/sharp-win32-x64@0.33.5"]["components"]}
        self.assertEqual("library", add_on["libvips-42.dll"])
        self.assertEqual("library", add_on["sharp-win32-x64.node"])

    def test_runtime_files_digests_and_reproducibility(self):
        runtime = next(c for c, _ in components(self.bom) if prop(c, "onefile:path") == "node.exe")
        self.assertEqual(("application", "Node.js", "20.20.2"), (runtime["type"], runtime["name"], runtime["version"]))
        self.assertEqual(tree_files(self.tree), listed_files(self.bom))
        again = os.path.join(self.scratch, "again", "resize.exe")
        os.makedirs(os.path.dirname(again))
        self.assertEqual(0, onefile("pack", self.tree, "-o", again, "--level", "1", "--quiet", *self.options).returncode)
        self.assertEqual(read(self.exe), read(again))
        folder = onefile("sbom", self.tree, *self.options)
        self.assertEqual((0, self.document), (folder.returncode, folder.stdout))
        r = onefile("verify", self.exe)
        self.assertIn(b"bill of materials verified", r.stderr, r)
        spdx = onefile("sbom", self.exe, "--format", "spdx")
        self.assertEqual([], spdx_problems(json.loads(spdx.stdout)))
        path = os.path.join(self.scratch, "node.cdx.json")
        write(path, self.document)
        validate_cyclonedx(self, path)


if __name__ == "__main__":
    unittest.main()
