#!/usr/bin/env python3
"""The export as a user would script it with lxml, as bench_export's yardstick.

lxml_export.py MODULES TARGET TRANSLATIONS

Copies MODULES to TARGET with `cp -a`, parses every XML file of TARGET's German language
folders with lxml, sets the text of each string whose key the table TRANSLATIONS (a JSON
object from string key to translation) holds, writes changed files back, then flushes
everything with one sync. Prints the milliseconds from the copy to the end of the sync (the
table's loading left out, as the program has its rows before an export), the files written and
the strings set. Nothing is written through a temporary file and nothing is flushed per file.
"""

import json
import os
import subprocess
import sys
import time

from lxml import etree

SKIP_FILES = {"language_data.xml", "de_functions.xml"}


def key_folder(parts):
    """The folder's part of a string key: the first folder named de written as CZ."""
    parts = list(parts)
    for i, part in enumerate(parts):
        if part.lower() == "de":
            parts[i] = "CZ"
            break
    return "/".join(parts)


def main():
    modules, target, table = sys.argv[1:4]
    with open(table, encoding="utf-8") as file:
        translations = json.load(file)

    start = time.perf_counter()
    subprocess.run(["cp", "-a", modules, target], check=True)
    files = strings = 0
    for folder, _, names in os.walk(target):
        relative = os.path.relpath(folder, target)
        parts = [] if relative == "." else relative.split(os.sep)
        if not parts or parts[-1].lower() != "de":
            continue
        prefix = key_folder(parts) + "/"
        for name in names:
            if not name.lower().endswith(".xml") or name in SKIP_FILES:
                continue
            path = os.path.join(folder, name)
            try:
                tree = etree.parse(path)
            except (OSError, etree.XMLSyntaxError):
                continue
            strings_element = tree.getroot().find("strings")
            if strings_element is None:
                continue
            key_prefix = prefix + name + "::"
            count = 0
            for element in strings_element.iterfind("string"):
                string_id = element.get("id")
                if string_id is None:
                    continue
                translation = translations.get(key_prefix + string_id)
                if translation is not None:
                    element.set("text", translation)
                    count += 1
            if count:
                tree.write(path, encoding="utf-8", xml_declaration=True)
                files += 1
                strings += count
    os.sync()
    print(f"{(time.perf_counter() - start) * 1000:.1f} {files} {strings}")


if __name__ == "__main__":
    main()
