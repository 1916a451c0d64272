#!/usr/bin/env python3
"""Checks that every library folder includes only folders it links.

Every library gets the whole source tree as include path, so an include
that runs against the layering (vorn/index including vorn/core, one peko
program including another's headers) would still compile. This check reads
the libraries of the build (written by the build configuration: one line
per library, "<folder> <target> <linked target>...") and scans the quoted
#include lines of every C and C++ file in each library folder (tests and
headers too). An include that resolves to a file of another library folder
must name the folder of the library itself or of a library it links,
directly or through other libraries.

    check_include_layers.py SOURCE_ROOT LIBRARIES_FILE

Exit status 0 when every include follows the links, 1 otherwise (each
offending line is printed).
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
# Libraries every test program links besides the library it tests (the
# shared test helpers): files under a folder's tests/ may include them.
TEST_LIBRARIES = ("toolkit_test_support",)


def read_libraries(path):
    folders = {}  # target -> folder
    links = {}  # target -> linked targets
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) < 2:
                continue
            folder, target = fields[0], fields[1]
            folders[target] = folder
            links[target] = fields[2:]
    return folders, links


def linked_closure(target, links, folders):
    seen = set()
    pending = [target]
    while pending:
        t = pending.pop()
        if t in seen or t not in folders:
            continue
        seen.add(t)
        pending.extend(links.get(t, []))
    return seen


def allowed_folders(folders, links):
    """Folder -> the folders its libraries may include, and the libraries."""
    allowed = {}
    owners = {}
    for target, folder in folders.items():
        owners.setdefault(folder, []).append(target)
        reach = allowed.setdefault(folder, {folder})
        reach.update(folders[t] for t in linked_closure(target, links, folders))
    return allowed, owners


def owning_folder(path, library_folders):
    """The deepest library folder that holds path (relative to the root)."""
    best = None
    for folder in library_folders:
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def resolve(root, including_file, name):
    """The file an include names, relative to root: beside the including
    file first, then from the root (the include path every library has)."""
    for base in (os.path.dirname(including_file), root):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, root)
    return None


def check(root, libraries_file):
    folders, links = read_libraries(libraries_file)
    allowed, owners = allowed_folders(folders, links)
    library_folders = list(allowed)
    test_folders = set()
    for target in TEST_LIBRARIES:
        test_folders.update(folders[t] for t in linked_closure(target, links, folders))
    faults = []
    for folder in sorted(library_folders):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for filename in sorted(filenames):
                if not filename.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, filename)
                relative = os.path.relpath(path, root)
                if owning_folder(relative, library_folders) != folder:
                    continue  # a nested library folder is checked on its own
                in_tests = "tests" in os.path.relpath(relative, folder).split(os.sep)[:-1]
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = resolve(root, path, match.group(1))
                        if target is None or target.startswith(".."):
                            continue
                        target_folder = owning_folder(target, library_folders)
                        if target_folder is None or target_folder in allowed[folder]:
                            continue
                        if in_tests and target_folder in test_folders:
                            continue
                        faults.append(
                            f'{relative}:{number}: includes "{match.group(1)}" of {target_folder}, '
                            f"but {folder} ({' '.join(sorted(owners[folder]))}) does not link "
                            f"{' '.join(sorted(owners[target_folder]))}")
    return faults


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: check_include_layers.py SOURCE_ROOT LIBRARIES_FILE\n")
        return 2
    faults = check(os.path.abspath(argv[1]), argv[2])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the library layering")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
