"""Writes a zip archive that depends on nothing but its inputs: members in
the order given, each stamped with one fixed time, no owner or Unix mode
(made as on Windows), deflate at level 9.

    make_zip.py OUT.zip EPOCH MEMBER=FILE...
"""

import os
import sys
import time
import zipfile


def main(out, epoch, members):
    stamp = time.gmtime(max(int(epoch), 315532800))[:6]  # zip times start in 1980
    with zipfile.ZipFile(out + ".tmp", "w") as archive:
        for member in members:
            name, path = member.split("=", 1)
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 0
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE, as Windows writes it
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
