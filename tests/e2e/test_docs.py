"""The documents: every relative link in the Markdown files leads to a file
(and heading) that exists, the commands that README.md shows for the
example run as shown, its options table, `onefile pack --help` and the
manual page name the same options with the same values and defaults (and
every command's --help and the manual the same), README's template
placeholders are those of --template's help, and docs/formats.md is
current with the headers it is made from."""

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


def onefile_help(command):
    p = subprocess.run([ONEFILE] + ([command, "--help"] if command else ["--help"]), capture_output=True, text=True)
    assert p.returncode == 0 and p.stderr == "", p
    return p.stdout


def help_options(text):
    """{label: default or None} of a --help text's options: an entry starts
    two columns in with its label, and its text says "(default: ...)"."""
    found, label, body = {}, None, []

    def close():
        if label is not None:
            default = re.search(r"\(default: (.*)\)$", " ".join(body))
            found[label] = default.group(1) if default else None
    for line in text.split("options:\n", 1)[1].splitlines():
        if line.startswith("  -"):
            close()
            label, _, rest = line[2:].partition("  ")
            body = [rest.strip()]
        elif line.startswith(" " * 26):
            body.append(line.strip())
        elif line.strip():
            break
    close()
    return found


def read_manual():
    with open(os.path.join(harness.CONFIG["build_dir"], "packaging", "onefile.1"), encoding="utf-8") as f:
        return f.read()


def unroff(text):
    return re.sub(r"\\f[BIR]", "", text).replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def manual_options(manual, section):
    """{label: default or None} of the OPTIONS subsection of that name: a
    .TP, the tag, then one line whose end says "Default: ...."."""
    text = manual.split(".SH OPTIONS\n", 1)[1].split("\n.SH ", 1)[0]
    parts = re.split(r"^\.SS (.*)$", text, flags=re.M)
    body = dict(zip(parts[1::2], parts[2::2])).get(section, "")
    found = {}
    for entry in body.split(".TP\n")[1:]:
        tag, text = entry.split("\n", 1)
        default = re.search(r"Default: (.*)\.$", unroff(text.strip()))
        found[unroff(tag)] = default.group(1) if default else None
    return found


def readme_options():
    """{label: default or None} of README.md's table of pack's options."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    table = readme.split("## Options of `onefile pack`", 1)[1].split("\n## ", 1)[0]
    found = {}
    for row in table.splitlines():
        if row.startswith("| `"):
            cells = [c.strip() for c in row.strip("|").split("|")]
            default = cells[-1].replace("`", "")
            found[", ".join(re.findall(r"`([^`]+)`", cells[0]))] = None if default == "\u2014" else default
    return found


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

    def test_readme_help_and_manual_agree_on_the_options(self):
        manual = read_manual()
        commands = ["pack", "list", "extract", "verify", "info", "sbom", "help"]
        for command in commands:
            with self.subTest(command):
                shown = help_options(onefile_help(command))
                self.assertIn("-h, --help", shown)
                del shown["-h, --help"]
                documented = manual_options(manual, command)
                self.assertEqual(sorted(shown), sorted(documented))
                # --help shows the defaults of options that take a value.
                for label, default in shown.items():
                    self.assertEqual(default, documented[label] if " " in label.split(", ")[-1] else None, label)
        with self.subTest("onefile itself"):
            self.assertEqual(help_options(onefile_help(None)), {"-h, --help": None, "--version": None})
            self.assertEqual(manual_options(manual, '"every command, and onefile itself"'),
                             {"-h, --help": None, "--version": None})
        with self.subTest("README"):
            table = readme_options()
            self.assertEqual(sorted(table), sorted(manual_options(manual, "pack")))
            self.assertEqual(table, manual_options(manual, "pack"))
        with self.subTest("placeholders"):
            # The --template help's list is checked against the placeholder
            # table by onefile's rules test; README lists the same.
            entry = onefile_help("pack").split("--template T", 1)[1].split("(default:", 1)[0]
            with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
                paragraph = f.read().split("Template placeholders", 1)[1].split("\n\n", 1)[0]
            self.assertEqual(sorted(re.findall(r"\{\w+\}", entry)), sorted(re.findall(r"`(\{\w+\})`", paragraph)))
        with self.subTest("environment"):
            # The variables README says the application sees, and the one
            # onefile reads.
            with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
                table = f.read().split("## What the application sees", 1)[1].split("\n\n", 2)[1]
            section = manual.split(".SH ENVIRONMENT\n", 1)[1].split("\n.SH ", 1)[0]
            self.assertEqual(sorted(re.findall(r"^\| `(\w+)`", table, flags=re.M) + ["SOURCE_DATE_EPOCH"]),
                             sorted(re.findall(r"^\.B (\w+)$", section, flags=re.M)))
            self.assertNotIn("reads no environment", section)
        with self.subTest("commands"):
            listed = re.findall(r"^  (\w+) {2,}", onefile_help(None).split("commands:\n", 1)[1], flags=re.M)
            self.assertEqual(commands, listed)
            self.assertEqual(commands, re.findall(r"^\\fBonefile (\w+)\\fR", manual.split(".SH SYNOPSIS", 1)[1]
                                                  .split(".SH", 1)[0], flags=re.M))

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
