"""Writes the files below a folder into a zip, below one top folder, so that the
same files give the same bytes: entries in the order of their sorted names, each
dated SOURCE_DATE_EPOCH (the build's chosen date) or else 1980-01-01 00:00, its
mode only executable or not, no owner, no extra fields.

    python3 write-zip.py FOLDER TOP ARCHIVE
"""
import os
import sys
import time
import zipfile


def entry_date():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        return (1980, 1, 1, 0, 0, 0)
    # The zip format's own dates start in 1980.
    return time.gmtime(max(int(epoch), 315532800))[:6]


def main(folder, top, archive):
    names = []
    for root, _, files in os.walk(folder):
        for name in files:
            names.append(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
    date = entry_date()
    partial = archive + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as packed:
        for name in sorted(names):
            path = os.path.join(folder, name)
            entry = zipfile.ZipInfo(f"{top}/{name}", date)
            entry.create_system = 3  # Unix, so that the mode below is read
            mode = 0o755 if os.access(path, os.X_OK) else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source:
                packed.writestr(entry, source.read(), compresslevel=9)
    os.replace(partial, archive)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
