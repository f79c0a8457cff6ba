"""Access rights of the unpacked tree, read back by the application itself
in a real launch: every directory the launcher makes is closed to other
users, the application still loads, reads and writes its files, and the
clean-up still removes everything.

Where the file system keeps the descriptor given at creation (the
application's own control, --probe-acl, says so), the exact DACL is
checked: protected, the token's default owner and SYSTEM with full
control, inherited by files and sub-directories. Wine 8 keeps none: it
turns the descriptor into Unix mode bits and makes a DACL up from them
when asked, so there only what those bits carry can be checked."""

import os
import unittest

import harness
import payloads
from live_run import SENTINELS, guarded_directory, module_dir_unix, sentinels_left

SYSTEM = "S-1-5-18"
FULL_CONTROL = 0x001F01FF
OBJECT_AND_CONTAINER_INHERIT = 0x03
INHERITED_ACE = 0x10
ACCESS_ALLOWED = 0
# Groups through which other users would reach the files.
OTHERS = {"S-1-1-0", "S-1-5-11", "S-1-5-32-545", "S-1-5-32-546", "S-1-5-4", "S-1-2-0"}

DIRECTORIES = [".", "sub", "sub\\deeper"]
FILES = ["test_app.dll", "sub\\deeper\\data.txt", "created.txt"]


def read_acl(result, name):
    """(protected, [(type, flags, mask, sid), ...]) as the application
    printed them for name."""
    key = "acl[%s]" % name
    error = result.value(key + ".error")
    if error is not None:
        raise AssertionError("GetNamedSecurityInfoW(%s) failed with %s" % (name, error))
    count = int(result.value(key + ".count"))
    aces = []
    for i in range(count):
        kind, flags, mask, sid = result.value("%s.ace[%d]" % (key, i)).split(",")
        aces.append((int(kind), int(flags, 16), int(mask, 16), sid))
    return result.value(key + ".protected") == "1", aces


class AccessRightsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = harness.scratch("access_rights")
        cls.cwd = guarded_directory(cls.scratch)
        exe = harness.link_launcher(cls.scratch, payloads.payload(harness.app_payload(
            [("sub\\deeper\\data.txt", b"data below two levels")])))
        args = ["--print-dir", "--probe-acl=probe", "--write-read=created.txt", "--hold=sub\\deeper\\data.txt,100"]
        args += ["--print-acl=" + name for name in DIRECTORIES + FILES]
        cls.result = harness.run(exe, args, cwd=cls.cwd)

    def setUp(self):
        self.assertEqual(self.result.code, 0, self.result)

    def test_directories_are_closed_to_other_users(self):
        # Holds both where the descriptor is kept and where it is turned
        # into mode bits: a directory made with the default descriptor
        # would grant Everyone read access.
        for name in DIRECTORIES:
            with self.subTest(directory=name):
                _, aces = read_acl(self.result, name)
                self.assertTrue(aces)
                for kind, flags, mask, sid in aces:
                    self.assertEqual(kind, ACCESS_ALLOWED, aces)
                    self.assertNotIn(sid, OTHERS, aces)
                    self.assertEqual(flags & OBJECT_AND_CONTAINER_INHERIT, OBJECT_AND_CONTAINER_INHERIT, aces)
                self.assertIn(SYSTEM, [ace[3] for ace in aces])

    def test_dacl_as_given(self):
        if self.result.value("acl_kept") != "1":
            self.skipTest("the file system keeps no DACL given at creation (Wine 8 derives one from "
                          "Unix mode bits); the exact DACL cannot be read back here")
        owner = self.result.value("token_owner")
        expected = sorted([(ACCESS_ALLOWED, OBJECT_AND_CONTAINER_INHERIT, FULL_CONTROL, owner),
                           (ACCESS_ALLOWED, OBJECT_AND_CONTAINER_INHERIT, FULL_CONTROL, SYSTEM)])
        # Every directory the launcher makes gets the descriptor itself.
        for name in DIRECTORIES:
            with self.subTest(directory=name):
                protected, aces = read_acl(self.result, name)
                self.assertTrue(protected, aces)
                self.assertEqual(sorted(aces), expected)
        for name in FILES:
            with self.subTest(file=name):
                _, aces = read_acl(self.result, name)
                self.assertEqual(sorted(aces), sorted((ACCESS_ALLOWED, INHERITED_ACE, FULL_CONTROL, s)
                                                      for s in (owner, SYSTEM)))

    def test_application_works_in_the_protected_tree(self):
        # It was loaded, it wrote and read back a file beside itself, and
        # it started file_holder.exe from the tree on one of its files.
        self.assertEqual(self.result.value("write_read"), "ok", self.result)
        self.assertEqual(self.result.stderr, b"", self.result)

    def test_clean_up_removes_the_protected_tree(self):
        self.assertFalse(os.path.exists(module_dir_unix(self.result)))
        self.assertEqual(sentinels_left(self.cwd), SENTINELS)


if __name__ == "__main__":
    unittest.main()
