"""The documents: every relative link in the Markdown files leads to a file
(and heading) that exists, the commands that README.md shows for the
example run as shown, its options table says what `onefile pack --help`
says, and docs/formats.md is current with the headers it is made from."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import unittest

import harness

ROOT = harness.CONFIG["source_dir"]
ONEFILE = harness.CONFIG["onefile"]
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def markdown_files():
    """The tree's Markdown files, build outputs left out (the Wine prefix
    there links to the whole file system)."""
    found = []
    for top, dirs, files in os.walk(ROOT):
        dirs[:] = sorted(d for d in dirs if not (top == ROOT and d in ("build", ".git")))
        found += [os.path.join(top, f) for f in files if f.endswith(".md")]
    return sorted(found)


def anchors(path):
    """The heading anchors of a Markdown file, as the common renderers make
    them: lower case, punctuation dropped, spaces as hyphens."""
    result = set()
    in_fence = False
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for line in lines:
        if line.startswith("```"):
            in_fence = not in_fence
        if in_fence or not line.startswith("#"):
            continue
        title = line.lstrip("#").strip().lower()
        result.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return result


def fenced_commands(path, program, subject):
    """The lines of README's fenced shell blocks that start with program
    and name subject (the other examples need trees the suite does not
    make)."""
    commands, in_fence = [], False
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for line in lines:
        if line.startswith("```"):
            in_fence = not in_fence and line.strip() in ("```sh", "```bash")
            continue
        if in_fence and line.startswith(program + " ") and subject in line:
            commands.append(shlex.split(line, comments=True))
    return commands


class DocumentTest(unittest.TestCase):
    def test_relative_links_lead_to_files_and_headings(self):
        broken = []
        for md in markdown_files():
            with open(md, encoding="utf-8") as f:
                text = f.read()
            text = re.sub(r"```.*?```", "", text, flags=re.S)
            for target in LINK.findall(text):
                if re.match(r"^[a-z]+:", target):
                    continue
                file_part, _, anchor = target.partition("#")
                dest = os.path.normpath(os.path.join(os.path.dirname(md), file_part)) if file_part else md
                where = os.path.relpath(md, ROOT)
                if not os.path.exists(dest):
                    broken.append("%s: %s (no such file)" % (where, target))
                elif anchor and dest.endswith(".md") and anchor not in anchors(dest):
                    broken.append("%s: %s (no such heading)" % (where, target))
        self.assertEqual(broken, [])

    def test_options_table_matches_pack_help(self):
        p = subprocess.run([ONEFILE, "pack", "--help"], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        section = p.stdout.split("pack options:", 1)[1]
        in_help = set(re.findall(r"(?:^ +|, )(--?[a-z][\w-]*)", section, flags=re.M))
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        table = readme.split("## Options of `onefile pack`", 1)[1].split("\n## ", 1)[0]
        in_table = set()
        for row in table.splitlines():
            if row.startswith("| `"):
                in_table |= set(re.findall(r"`(--?[a-z][\w-]*)", row.split("|")[1]))
        self.assertEqual(in_table, in_help)

    def test_formats_document_is_current(self):
        p = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "docs", "gen_formats.py"), "--check"],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)

    def test_readme_commands_run_as_shown(self):
        # The README packs "my_app": the example application's files, its
        # module named after the folder.
        work = harness.scratch("docs")
        tree = os.path.join(os.path.dirname(harness.CONFIG["example_launcher"]), "app_tree")
        shutil.copytree(tree, os.path.join(work, "my_app"))
        os.rename(os.path.join(work, "my_app", "example_app.dll"), os.path.join(work, "my_app", "my_app.dll"))
        commands = fenced_commands(os.path.join(ROOT, "README.md"), "onefile", "my_app")
        self.assertIn("pack", [c[1] for c in commands])
        for command in commands:
            p = subprocess.run([ONEFILE] + command[1:], cwd=work,
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, "%s: %s" % (" ".join(command), p.stderr))
        listed = subprocess.run([ONEFILE, "list", "my_app.exe"], cwd=work, capture_output=True, text=True).stdout
        self.assertIn("my_app.dll", listed)
        self.assertTrue(os.path.exists(os.path.join(work, "my_app_files", "my_app.dll")))
        result = harness.run(os.path.join(work, "my_app.exe"), ["one", "two words"])
        self.assertEqual(result.code, 0, result.stderr)
        out = result.stdout.decode("utf-8", "replace")
        self.assertIn("one", out)
        self.assertIn("two words", out)
        self.assertEqual(result.target_dirs(), [])


if __name__ == "__main__":
    unittest.main()
